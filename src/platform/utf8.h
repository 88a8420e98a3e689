#pragma once
// UTF-8 checks, lossy decoding and Unicode white-space handling for text that comes from
// outside (adb and the phone print whatever they like).
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

bool is_valid_utf8(std::string_view bytes);

// Length in bytes of the Unicode white-space character at `i`, or 0 when there is none.
size_t white_space_length_at(std::string_view text, size_t i);

// Every maximal invalid sequence becomes one U+FFFD (the Unicode recommended practice).
std::string utf8_lossy(std::string_view bytes);

// Removes Unicode white space (White_Space property) from both ends. The input is expected
// to be valid UTF-8; invalid bytes are never treated as white space.
std::string_view trim_ws(std::string_view text);
inline std::string trim_ws_copy(std::string_view text) { return std::string(trim_ws(text)); }

// ASCII letters A–Z lowered; every other byte as it is.
std::string ascii_lower(std::string_view text);

// Splits at runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_ws(std::string_view text);

// Lines split at "\n" with one "\r" removed before each line feed (and at the end of a last
// line without "\n"); no empty line is produced after a final "\n".
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace tavrin
