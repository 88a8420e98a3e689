#pragma once
#include <string>
#include <string_view>

namespace tavrin {

// The display name of a package: the built-in name of a well-known app (exact, case-sensitive
// match), else the last segment that is longer than one byte and not a generic word such as
// "com" or "android" (any letter case), else the last segment as written.
std::string app_display_name(std::string_view package);

}  // namespace tavrin
