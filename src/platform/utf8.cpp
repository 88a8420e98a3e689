/*
 * Checks, repairs and splits UTF-8 text around one byte checker, valid_sequence_at. Validation,
 * lossy repair and code-point decoding all use it, so they agree on what is valid. The white-space
 * helpers decode one code point forward (ws_at) or probe backward from an end (ws_before), then
 * test it against a fixed list of White_Space code points. Bytes that fail decoding are never
 * white space. trim_ws, split_ws and split_lines return views into the caller's text, which must
 * outlive them.
 */
#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

namespace tavrin {
namespace {

// Length of the valid sequence at `i`, or 0 when the bytes there do not start one; `maximal`
// gets the length of the maximal invalid subpart in that case (at least 1).
size_t valid_sequence_at(std::string_view s, size_t i, size_t& maximal) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  maximal = 1;
  if (c < 0x80) return 1;
  size_t need;
  // lo and hi bound only the first continuation byte. They narrow it for lead bytes that would
  // otherwise allow overlong forms, surrogates or code points past U+10FFFF: E0 needs A0–BF, and
  // F4 needs 80–8F.
  uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms, so they fall to the rejecting branch together with
  // 80–BF and F5–FF.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end of the text is invalid, but maximal still counts the bytes
    // checked so far: E2 82 at the end gives 0 with maximal 2.
    if (i + k >= s.size()) return 0;
    const uint8_t d = b(i + k);
    const uint8_t l = k == 1 ? lo : 0x80;
    const uint8_t h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) return 0;
    // Each accepted continuation byte grows the invalid subpart, so a bad byte at position k
    // reports the k bytes before it as one unit to skip.
    maximal = k + 1;
  }
  return need + 1;
}

// Decodes one code point of valid UTF-8 at i; returns its length (0 when invalid).
size_t decode_at(std::string_view s, size_t i, uint32_t& cp) {
  size_t maximal;
  const size_t len = valid_sequence_at(s, i, maximal);
  if (len == 0) return 0;
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[k])); };
  switch (len) {
    case 1: cp = b(i); break;
    // The masks drop the marker bits. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    case 2: cp = ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F); break;
    case 3: cp = ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F); break;
    default:
      cp = ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
           (b(i + 3) & 0x3F);
  }
  return len;
}

bool is_ws(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Length of the white-space code point at i, or 0.
size_t ws_at(std::string_view s, size_t i) {
  uint32_t cp = 0;
  const size_t len = decode_at(s, i, cp);
  return len != 0 && is_ws(cp) ? len : 0;
}

// Length of the white-space code point ending at `end` (exclusive), or 0.
size_t ws_before(std::string_view s, size_t end) {
  // No code point in this white-space set is longer than three bytes (U+3000 is E3 80 80). Trying
  // 1, 2 and 3 bytes back and asking ws_at for an exact length match finds the code point that
  // ends at end.
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    if (ws_at(s, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

size_t white_space_length_at(std::string_view text, size_t i) { return i < text.size() ? ws_at(text, i) : 0; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII, the bulk of every journal and reply, pass eight bytes at a time.
    constexpr uint64_t HIGH_BITS = 0x8080808080808080ull;
    // Only whole eight-byte words are tested here. A shorter tail, or a word holding a high bit,
    // goes through the byte checker below.
    while (i + sizeof(uint64_t) <= bytes.size()) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & HIGH_BITS) != 0) break;
      i += sizeof word;
    }
    if (i >= bytes.size()) break;
    size_t maximal;
    const size_t len = valid_sequence_at(bytes, i, maximal);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t maximal;
    const size_t len = valid_sequence_at(bytes, i, maximal);
    if (len == 0) {
      // The maximal subpart is skipped at once, so a cut-off E2 82 yields one U+FFFD, not two.
      out.append("\xEF\xBF\xBD");
      i += maximal;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string_view trim_ws(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t len = ws_at(text, start);
    if (len == 0) break;
    start += len;
  }
  size_t end = text.size();
  while (end > start) {
    const size_t len = ws_before(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> split_ws(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  // npos means no piece is open. A piece opens at the first non-white byte and closes at the next
  // white-space code point or at the end.
  size_t piece = std::string_view::npos;
  while (i < text.size()) {
    const size_t len = ws_at(text, i);
    if (len != 0) {
      if (piece != std::string_view::npos) out.push_back(text.substr(piece, i - piece));
      piece = std::string_view::npos;
      i += len;
    } else {
      if (piece == std::string_view::npos) piece = i;
      ++i;
    }
  }
  if (piece != std::string_view::npos) out.push_back(text.substr(piece));
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    const bool has_nl = nl != std::string_view::npos;
    if (!has_nl) nl = text.size();
    size_t end = nl;
    // Only one carriage return directly before the line feed, or before the end, is removed, so
    // "\r\n" gives one empty line.
    if (end > start && text[end - 1] == '\r') --end;
    out.push_back(text.substr(start, end - start));
    // After a final line feed, start reaches the size and the loop ends, so no empty trailing line
    // is added. Empty text yields no lines at all.
    start = has_nl ? nl + 1 : text.size();
  }
  return out;
}

}  // namespace tavrin
