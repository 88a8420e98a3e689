#pragma once
// Reading UUID text given from outside before it names a file.
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// Accepts 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in braces, or as a URN
// ("urn:uuid:" + hyphenated); digits in either case. Returns the hyphenated lower-case text.
std::optional<std::string> parse_uuid_text(std::string_view text);

}  // namespace tavrin
