/*
 * Normalises UUID text in four accepted shapes to one hyphenated lower-case form. parse_uuid_text
 * picks the shape by length and wrapper. from_hyphenated checks the hyphen positions and strips
 * them, and from_hex32 checks all 32 digits and puts hyphens back after digits 8, 12, 16 and 20.
 * Any other input yields nullopt.
 */
#include "platform/uuid_parse.h"

#include <cctype>

namespace tavrin {
namespace {

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::optional<std::string> from_hex32(std::string_view digits) {
  if (digits.size() != 32) return std::nullopt;
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 32; ++i) {
    if (!is_hex(digits[i])) return std::nullopt;
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(digits[i]))));
  }
  return out;
}

std::optional<std::string> from_hyphenated(std::string_view t) {
  if (t.size() != 36) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < 36; ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    // A hyphen is required exactly at 8, 13, 18 and 23 and rejected anywhere else, so 32 digits
    // reach from_hex32.
    if (hyphen_place != (t[i] == '-')) return std::nullopt;
    if (!hyphen_place) digits.push_back(t[i]);
  }
  return from_hex32(digits);
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Only the text side is lowered, so the prefix must already be lower case.
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> parse_uuid_text(std::string_view t) {
  if (t.size() == 32) return from_hex32(t);
  if (t.size() == 36) return from_hyphenated(t);
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') {
    return from_hyphenated(t.substr(1, 36));
  }
  constexpr std::string_view URN = "urn:uuid:";
  if (t.size() == URN.size() + 36 && starts_with_nocase(t, URN)) {
    return from_hyphenated(t.substr(URN.size()));
  }
  return std::nullopt;
}

}  // namespace tavrin
