#pragma once
// Eight bytes at a time: the word tests shared by the JSON reader and writer. A word holds the
// bytes in text order from its low end (little-endian machines; elsewhere the callers keep to
// their byte-by-byte paths).
#include <bit>
#include <cstdint>
#include <cstring>

namespace tavrin::json_words {

inline constexpr bool ENABLED = std::endian::native == std::endian::little;
inline constexpr std::uint64_t BYTE_ONES = 0x0101010101010101ULL;
inline constexpr std::uint64_t BYTE_HIGHS = 0x8080808080808080ULL;

inline std::uint64_t load_word(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The high bit of each byte that is a quote, a backslash or a control character: the bytes that
// end a plain run of a string. Only the first marked byte is exact (later marks may be false),
// which is all a caller asks.
inline std::uint64_t string_stops(std::uint64_t w) {
  const std::uint64_t quote = w ^ (BYTE_ONES * '"');
  const std::uint64_t backslash = w ^ (BYTE_ONES * '\\');
  return (((quote - BYTE_ONES) & ~quote) | ((backslash - BYTE_ONES) & ~backslash) | ((w - BYTE_ONES * 0x20) & ~w)) &
         BYTE_HIGHS;
}

// The number of bytes before the first marked one (8 when none is).
inline int first_marked(std::uint64_t marks) { return marks ? std::countr_zero(marks) >> 3 : 8; }

}  // namespace tavrin::json_words
