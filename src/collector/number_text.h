#pragma once
// Strict number forms of the collector streams: no blanks inside, a lone sign is invalid.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrin {

// Optional "+", then decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_unsigned_text(std::string_view text);
// Optional "+" or "-", then decimal digits only, within the given bounds.
std::optional<std::int64_t> parse_signed_text(std::string_view text, std::int64_t min,
                                              std::int64_t max);
std::optional<std::int64_t> parse_i64_text(std::string_view text);
std::optional<std::int32_t> parse_i32_text(std::string_view text);
// Floating-point text with optional sign, fraction and exponent. A value that is not finite
// (an "inf" or "nan" word, or an overflow) is no reading: samples never carry one.
std::optional<double> parse_decimal_text(std::string_view text);

std::string_view trim_blank(std::string_view text);

}  // namespace tavrin
