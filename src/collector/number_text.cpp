/*
 * Strict text-to-number parsers for collector fields. Signs are stripped here, the digits go to
 * the platform's unsigned parser or to std::from_chars, and the result is checked against the
 * wanted range. The signed forms share one bounded path; the 32-bit form narrows only after the
 * bounds check.
 */
#include "collector/number_text.h"

#include "platform/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tavrin {

namespace {
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

std::string_view trim_blank(std::string_view t) {
  while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_blank(t.back())) t.remove_suffix(1);
  return t;
}

std::optional<std::uint64_t> parse_unsigned_text(std::string_view t) { return parse_unsigned<std::uint64_t>(t); }

std::optional<std::int64_t> parse_signed_text(std::string_view t, std::int64_t min, std::int64_t max) {
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  auto magnitude = parse_unsigned_text(t);
  // A second sign, as in "-+5", is refused here, because the unsigned parse may take a leading '+'
  // itself.
  if (!magnitude || (!t.empty() && t.front() == '+')) return std::nullopt;
  if (negative) {
    // The magnitude of min is found without overflow. For the 64-bit minimum, -(min + 1) is
    // 9223372036854775807, and the +1 is done in unsigned, giving 9223372036854775808.
    const auto limit = static_cast<std::uint64_t>(-(min + 1)) + 1;
    if (*magnitude > limit) return std::nullopt;
    // Exactly the minimum is returned as is, because negating 2^63 as a signed 64-bit value would
    // overflow.
    if (*magnitude == limit) return min;
    return -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > static_cast<std::uint64_t>(max)) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

std::optional<std::int64_t> parse_i64_text(std::string_view t) {
  return parse_signed_text(t, std::numeric_limits<std::int64_t>::min(),
                           std::numeric_limits<std::int64_t>::max());
}

std::optional<std::int32_t> parse_i32_text(std::string_view t) {
  auto v = parse_signed_text(t, std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max());
  if (!v) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

std::optional<double> parse_decimal_text(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  // from_chars takes a '-' itself, so a doubled sign must be refused here; otherwise "--5" would
  // parse as -(-5), which is 5.
  if (t.empty() || t.front() == '+' || t.front() == '-') return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  // from_chars accepts "inf" and "nan" words, so a non-finite result is refused here.
  if (!std::isfinite(v)) return std::nullopt;
  return negative ? -v : v;
}

}  // namespace tavrin
