/*
 * Reads JSON text into JsonValue trees, or checks and skips values without building them, either
 * from a whole string in memory or streamed from a file descriptor through a fixed buffer. A
 * JsonCursor keeps a window buf_..end_ with cur_ at the next byte, base_ counting the bytes of
 * earlier windows, and the current line and line start for error positions; refill() swaps in the
 * next window when a streaming cursor runs dry. Every step returns false after recording only the
 * first error, so callers simply unwind. Fast paths scan eight bytes at a time when
 * json_words::ENABLED and otherwise fall back to byte-by-byte code, which also words the errors.
 */
#include "records/json_cursor.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#include "records/json_words.h"

namespace tavrin {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is not a hex digit; parse_hex4 treats any negative as a bad escape.
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point as 1 to 4 UTF-8 bytes, e.g. U+00E9: 0xC0|(0xE9>>6)=0xC3, then
// 0x80|(0xE9&0x3F)=0xA9. Callers pass no surrogate, since parse_escape rejects or combines them
// first.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* e = p + s.size();
  while (p < e) {
    unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int n;
    std::uint32_t cp;
    // Lead bytes C0 and C1 could only start overlong two-byte forms, so the two-byte range starts
    // at C2; F5 and above would exceed U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Fewer than n+1 bytes remain, so the sequence would run past the end.
    if (e - p <= n) return false;
    for (int i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Rejects overlong three- and four-byte forms, values above U+10FFFF, and surrogates; e.g. ED
    // A0 80 decodes to 0xD800 and fails.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    p += n + 1;
  }
  return true;
}

// The decimal exponent of a number text's leading digit, saturated (for telling
// underflow from overflow when the conversion is out of range).
long long leading_exponent(std::string_view t) {
  // Examples: "123.4e5" gives 3 integer digits, lead 2, exponent 5, result 7; "0.004e-3" gives 2
  // leading fraction zeros, lead -3, result -6, matching 4e-6.
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  long long int_digits = 0;
  bool seen_nonzero = false;
  long long frac_zeros = 0;
  for (; i < t.size() && is_digit(t[i]); ++i) {
    if (t[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_digits;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    for (; i < t.size() && is_digit(t[i]); ++i) {
      if (!seen_nonzero) {
        if (t[i] == '0') {
          ++frac_zeros;
        } else {
          seen_nonzero = true;
        }
      }
    }
  }
  long long exp = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    for (; i < t.size() && is_digit(t[i]); ++i) {
      // The exponent stops growing once it reaches 1e9, so an endless exponent cannot overflow
      // long long.
      if (exp < 1000000000LL) exp = exp * 10 + (t[i] - '0');
    }
    if (neg) exp = -exp;
  }
  long long lead = int_digits > 0 ? int_digits - 1 : -(frac_zeros + 1);
  return lead + exp;
}

}  // namespace

// The whole text is the window and eof_ is already set, so refill() never reads and no descriptor
// is used.
JsonCursor::JsonCursor(std::string_view text)
    : buf_(text.data()), cur_(text.data()), end_(text.data() + text.size()), eof_(true) {}

// The window starts empty, so the first peek reads; a limit caps the total bytes taken from fd
// across all reads.
JsonCursor::JsonCursor(int fd, std::optional<std::uint64_t> limit)
    : own_(new char[STREAM_BUFFER_BYTES]), fd_(fd), bounded_(limit.has_value()), remaining_(limit.value_or(0)) {
  buf_ = cur_ = end_ = own_;
}

JsonCursor::~JsonCursor() { delete[] own_; }

// Replaces the window with the next read and returns false at end of input or after a failure. The
// old window's bytes are gone afterwards, so any view into it, such as a key from parse_key, must
// be copied before the next read.
bool JsonCursor::refill() {
  if (eof_ || failed_) return false;
  std::size_t want = STREAM_BUFFER_BYTES;
  if (bounded_) {
    if (remaining_ == 0) {
      eof_ = true;
      return false;
    }
    // A bounded cursor asks for no more than what remains, so it stops exactly at the limit even
    // when the file holds more.
    if (remaining_ < want) want = static_cast<std::size_t>(remaining_);
  }
  ssize_t n;
  do {
    n = ::read(fd_, own_, want);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // A read error has no meaningful position, so it is recorded without one.
    fail_plain(::strerror(errno));
    return false;
  }
  // base_ grows by the whole old window, so offsets built on base_ keep rising across refills.
  base_ += static_cast<std::uint64_t>(end_ - buf_);
  buf_ = cur_ = own_;
  end_ = own_ + n;
  // A zero-byte read is end of input; eof_ also stops every later refill.
  if (n == 0) {
    eof_ = true;
    return false;
  }
  if (bounded_) remaining_ -= static_cast<std::uint64_t>(n);
  return true;
}

// Gives the next non-white byte as 0..255 without consuming it, or END. A newline moves
// line_start_ past itself, so a column is pos() minus line_start_.
int JsonCursor::skip_ws_slow() {
  for (;;) {
    if (cur_ == end_ && !refill()) return END;
    while (cur_ < end_) {
      char c = *cur_;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++cur_;
      } else if (c == '\n') {
        ++cur_;
        ++line_;
        line_start_ = pos();
      } else {
        return static_cast<unsigned char>(c);
      }
    }
  }
}

// Only the first failure is kept; a later one leaves the recorded error as it was. Always false,
// so callers can return it directly.
bool JsonCursor::fail_at(std::string message, std::uint64_t column) {
  if (failed_) return false;
  failed_ = true;
  error_.message = std::move(message);
  error_.has_position = true;
  error_.line = line_;
  error_.column = column;
  return false;
}

// Points at the byte about to be read: bytes consumed on the line plus one. E.g. in {"a" 1} the
// peeked 1 sits after five consumed bytes, so the column is 6. At END no byte follows, so no one
// is added.
bool JsonCursor::fail_peek(std::string message) {
  if (failed_) return false;
  int c = peek();
  // The peek may refill and hit a read error, which is then the recorded error instead.
  if (failed_) return false;
  return fail_at(std::move(message), pos() - line_start_ + (c == END ? 0 : 1));
}

// The column of the last consumed byte; callers bump the offending byte first so it is the one
// named.
bool JsonCursor::fail_here(std::string message) {
  return fail_at(std::move(message), pos() - line_start_);
}

bool JsonCursor::fail_plain(std::string message) {
  if (failed_) return false;
  failed_ = true;
  error_.message = std::move(message);
  error_.has_position = false;
  return false;
}

// depth_left_ counts the levels still allowed; on failure the decrement is undone and the error
// points at the bracket itself, which is consumed only on success.
bool JsonCursor::enter() {
  if (--depth_left_ == 0) {
    ++depth_left_;
    return fail_peek("recursion limit exceeded");
  }
  bump();
  return true;
}

bool JsonCursor::skip_string() {
  bump();  // the opening quote
  scratch_.clear();
  return parse_string_body(scratch_, false, /*decode=*/false);
}

bool JsonCursor::parse_string(std::string& out) {
  bump();  // the opening quote
  out.clear();
  return parse_string_body(out, false);
}

namespace {

constexpr bool LITTLE_ENDIAN_WORDS = json_words::ENABLED;
using json_words::BYTE_HIGHS;
using json_words::load_word;
using json_words::string_stops;

// Bytes that end the plain run of a key: the quote, a backslash, control
// characters and non-ASCII (which needs checking).
struct KeyStops {
  bool stop[256] = {};
  constexpr KeyStops() {
    for (int c = 0; c < 0x20; ++c) stop[c] = true;
    for (int c = 0x80; c < 256; ++c) stop[c] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr KeyStops KEY_STOPS;
}  // namespace

// A plain ASCII key lying wholly in the window comes back as a view into the window, valid only
// until the next read or key; anything else is built in key_buf_.
bool JsonCursor::parse_key(std::string_view& key) {
  bump();
  // Usual case: a plain ASCII key wholly inside the buffer needs no copy.
  const char* p = cur_;
  if constexpr (LITTLE_ENDIAN_WORDS) {
    while (end_ - p >= 8) {
      const std::uint64_t w = load_word(p);
      // Marks the first quote, backslash, control or high-bit byte; the bytes sit in text order
      // from the low end, so countr_zero/8 is its index.
      const std::uint64_t stops = string_stops(w) | (w & BYTE_HIGHS);
      if (stops) {
        p += std::countr_zero(stops) >> 3;
        break;
      }
      p += 8;
    }
  }
  while (p < end_ && !KEY_STOPS.stop[static_cast<unsigned char>(*p)]) ++p;
  // The scan stopped on the closing quote, so the key is the bytes in between and the quote is
  // consumed.
  if (p < end_ && *p == '"') {
    key = std::string_view(cur_, static_cast<std::size_t>(p - cur_));
    cur_ = p + 1;
    return true;
  }
  // The ASCII prefix is copied and parse_string_body finishes the key, handling escapes, non-ASCII
  // checking and a key cut by the window's end.
  key_buf_.assign(cur_, static_cast<std::size_t>(p - cur_));
  cur_ = p;
  if (!parse_string_body(key_buf_, false)) return false;
  key = key_buf_;
  return true;
}

// Appends the string's content to out up to the closing quote, which it consumes. Plain runs are
// copied in bulk; UTF-8 is checked only when a high-bit byte appeared, and then over the whole of
// out, so a character split across two windows is checked whole.
bool JsonCursor::parse_string_body(std::string& out, bool non_ascii, bool decode) {
  for (;;) {
    if (cur_ == end_ && !refill()) return fail_here("EOF while parsing a string");
    const char* p = cur_;
    const char* e = end_;
    unsigned char high = 0;
    if constexpr (LITTLE_ENDIAN_WORDS) {
      std::uint64_t high_bits = 0;
      while (e - p >= 8) {
        const std::uint64_t w = load_word(p);
        const std::uint64_t stops = string_stops(w);
        if (stops) {
          const int n = std::countr_zero(stops) >> 3;
          // Only the n bytes before the stop count toward high_bits, so the stop byte and those
          // after it are excluded; n of 0 needs the explicit 0 because a 64-bit shift is
          // undefined.
          high_bits |= w & (n ? ~std::uint64_t{0} >> (64 - 8 * n) : 0) & BYTE_HIGHS;
          p += n;
          break;
        }
        high_bits |= w & BYTE_HIGHS;
        p += 8;
      }
      if (high_bits) high = 0x80;
    }
    while (p < e) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20) break;
      high |= c;
      ++p;
    }
    if (high & 0x80) non_ascii = true;
    out.append(cur_, static_cast<std::size_t>(p - cur_));
    cur_ = p;
    // The window ran out inside the string; the loop refills and keeps appending to out.
    if (p == e) continue;
    char c = *p;
    bump();
    if (c == '"') {
      if (non_ascii && !valid_utf8(out)) return fail_here("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      if (!parse_escape(out, decode)) return false;
      continue;
    }
    // Any other stop is a raw byte below 0x20.
    return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// Reads exactly four hex digits, consuming each before checking it, so an error names the bad
// digit; e.g. "00e9" gives 0xE9.
bool JsonCursor::parse_hex4(std::uint32_t& v) {
  v = 0;
  for (int i = 0; i < 4; ++i) {
    int c = peek();
    if (c == END) return fail_here("EOF while parsing a string");
    bump();
    int h = hex_value(c);
    if (h < 0) return fail_here("unexpected end of hex escape");
    v = (v << 4) | static_cast<std::uint32_t>(h);
  }
  return true;
}

bool JsonCursor::parse_escape(std::string& out, bool decode) {
  int c = peek();
  if (c == END) return fail_here("EOF while parsing a string");
  bump();
  switch (c) {
    case '"':
      out += '"';
      return true;
    case '\\':
      out += '\\';
      return true;
    case '/':
      out += '/';
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail_here("invalid escape");
  }
  std::uint32_t n;
  if (!parse_hex4(n)) return false;
  if (!decode) {
    // Whether the escape names a character matters only to a string that is kept. The
    // stand-in byte keeps the raw bytes on either side from joining into one character.
    out += '?';
    return true;
  }
  // A trailing surrogate cannot start a pair.
  if (n >= 0xDC00 && n <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  if (n >= 0xD800 && n <= 0xDBFF) {
    for (char want : {'\\', 'u'}) {
      int d = peek();
      if (d == END) return fail_here("EOF while parsing a string");
      bump();
      if (d != want) return fail_here("unexpected end of hex escape");
    }
    std::uint32_t n2;
    if (!parse_hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    n = 0x10000 + ((n - 0xD800) << 10) + (n2 - 0xDC00);
  }
  append_utf8(out, n);
  return true;
}

namespace {

// ---- Digits eight at a time ----
// Where the buffer holds eight more bytes, a run of digits is found and converted as one
// 64-bit word (the bytes in text order from the low end) instead of byte by byte.

// How many of the word's bytes, from the first, are ASCII digits (0..8). Only the first
// byte that is not a digit is found exactly, which is all that is asked.
int leading_digit_count(std::uint64_t word) {
  // XOR maps digit bytes to 0..9; a byte is a digit only when its high nibble is then 0 and adding
  // 6 does not carry into bit 4, e.g. '5' gives 0x05+6=0x0B but ':' gives 0x0A+6=0x10.
  const std::uint64_t t = word ^ 0x3030303030303030ULL;
  const std::uint64_t not_digit = (t & 0xF0F0F0F0F0F0F0F0ULL) | ((t + 0x0606060606060606ULL) & 0x1010101010101010ULL);
  return not_digit ? std::countr_zero(not_digit) >> 3 : 8;
}

// The value of the word's first `count` bytes (1..8, all digits).
std::uint64_t leading_digits_value(std::uint64_t word, int count) {
  // The shift moves the digits to the high bytes with zeros below. The next step leaves a digit
  // pair's two-digit value in each even byte; the multiply weights those four pairs by 1000000,
  // 10000, 100 and 1 into the upper half. E.g. "123": bytes 4 and 6 hold 1 and 23, giving 123.
  std::uint64_t t = (word ^ 0x3030303030303030ULL) << (8 * (8 - count));  // leading zero digits
  t = t * 10 + (t >> 8);
  t = (((t & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
       (((t >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
      32;
  return t;
}

// Indexed by a digit count of 0 to 8, to shift the value left by that many digits.
constexpr std::uint64_t POW10_U64[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
// Every power of ten a double holds exactly.
constexpr double POW10_EXACT[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Reads a run of digits at q, adding them to `value` (exact while 19 digits or fewer have been
// added in all); gives the end of the run.
[[gnu::always_inline]] inline const char* read_digits(const char* q, const char* e, std::uint64_t& value) {
  if constexpr (LITTLE_ENDIAN_WORDS) {
    while (e - q >= 8) {
      const std::uint64_t w = load_word(q);
      const int n = leading_digit_count(w);
      if (n == 0) return q;
      value = value * POW10_U64[n] + leading_digits_value(w, n);
      q += n;
      // Fewer than eight digits means the run ended inside this word.
      if (n < 8) return q;
    }
  }
  while (q < e && static_cast<unsigned>(*q - '0') < 10) {
    value = value * 10 + static_cast<unsigned>(*q - '0');
    ++q;
  }
  return q;
}

}  // namespace

// Usual case: a well-formed number that ends inside the buffer, read in place.
// Anything else (a number cut by the buffer's end, a malformed one) takes the
// byte-by-byte path, which also words the errors.
inline bool JsonCursor::parse_number_in_place(Number& n) {
  // Returns false without consuming anything or recording an error when it cannot decide, so
  // parse_number starts over from the same cur_; cur_ moves only on success.
  const char* p = cur_;
  const char* e = end_;
  const char* q = p;
  bool neg = false;
  if (q < e && *q == '-') {
    neg = true;
    ++q;
  }
  const char* int_start = q;
  std::uint64_t mag = 0;  // exact while there are at most 19 digits
  // A leading zero takes only itself; a digit after it is caught below and left to the slow path,
  // which reports it.
  if (q < e && *q == '0') {
    ++q;
  } else {
    q = read_digits(q, e, mag);
  }
  // No digit after an optional minus, e.g. "-x".
  if (q == int_start) return false;
  const std::size_t int_digits = static_cast<std::size_t>(q - int_start);
  bool integral = true;
  std::uint64_t mantissa = mag;  // all digits, without the point, while they number 19 or fewer
  std::size_t frac_digits = 0;
  if (q < e && *q == '.') {
    integral = false;
    const char* f = ++q;
    q = read_digits(q, e, mantissa);
    frac_digits = static_cast<std::size_t>(q - f);
    if (frac_digits == 0) return false;
  }
  bool exact_exponent = true;
  int exponent = 0;
  if (q < e && (*q == 'e' || *q == 'E')) {
    integral = false;
    ++q;
    bool exp_neg = false;
    if (q < e && (*q == '+' || *q == '-')) exp_neg = *q++ == '-';
    const char* f = q;
    while (q < e && is_digit(*q)) {
      // The exponent saturates; at 10000 or more, only the full conversion is trusted.
      if (exponent < 10000) exponent = exponent * 10 + (*q - '0');
      ++q;
    }
    if (q == f) return false;
    if (exponent >= 10000) exact_exponent = false;
    if (exp_neg) exponent = -exponent;
  }
  // A number touching the window's end might continue in the next window, so the slow path reads
  // it.
  if (q == e || is_digit(*q)) return false;
  // Twenty digits may still fit 64 bits (up to 18446744073709551615): the byte-by-byte path
  // tells those from real overflow.
  if (integral && int_digits > 19) return false;
  if (integral) {
    if (!neg) {
      n.kind = Number::Kind::unsigned_int;
      n.u = mag;
      cur_ = q;
      return true;
    }
    // -0 has magnitude 0 and becomes the real -0.0 below; 2^63 is special-cased because it cannot
    // be negated as an int64.
    if (mag != 0 && mag <= (std::uint64_t{1} << 63)) {
      n.kind = Number::Kind::negative_int;
      n.i = mag == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
      cur_ = q;
      return true;
    }
  }
  // A mantissa of at most 2^53 and a power of ten a double holds exactly: one correctly rounded
  // multiplication or division gives the nearest double, the same as the full conversion.
  const long long scale = static_cast<long long>(exponent) - static_cast<long long>(frac_digits);
  // E.g. "1.25": mantissa 125, 2 fraction digits, scale -2, so 125 / 100 = 1.25. The 19-digit
  // bound keeps the mantissa exact.
  if (exact_exponent && int_digits + frac_digits <= 19 && mantissa <= (std::uint64_t{1} << 53) && scale >= -22 &&
      scale <= 22) {
    double d = static_cast<double>(mantissa);
    d = scale >= 0 ? d * POW10_EXACT[scale] : d / POW10_EXACT[-scale];
    n.kind = Number::Kind::real;
    n.d = neg ? -d : d;
    cur_ = q;
    return true;
  }
  double d = 0.0;
  auto r = std::from_chars(p, q, d);
  // Out-of-range results go to the slow path, which tells overflow from underflow.
  if (r.ec != std::errc() || r.ptr != q || !std::isfinite(d)) return false;
  n.kind = Number::Kind::real;
  n.d = d;
  cur_ = q;
  return true;
}

// Reads a non-negative integer of at most max with no fraction or exponent, in place; false
// consumes nothing and records no error. The first byte is taken as a digit without a check.
bool JsonCursor::parse_plain_unsigned(std::uint64_t& value, std::uint64_t max) {
  const char* p = cur_;
  std::uint64_t v = 0;
  const char* q;
  if (end_ - p >= 2 && !is_digit(p[1])) {
    v = static_cast<unsigned>(*p - '0');  // one digit: counts in the histogram, mostly
    q = p + 1;
  } else {
    q = *p == '0' ? p + 1 : read_digits(p, end_, v);
  }
  // A run touching the window's end may continue, and over 19 digits may have wrapped.
  if (q == p || q == end_ || q - p > 19) return false;
  const char c = *q;
  if (is_digit(c) || c == '.' || c == 'e' || c == 'E' || v > max) return false;
  value = v;
  cur_ = q;
  return true;
}

// Byte-by-byte path: copies the number into num_ while consuming it, so errors get exact columns
// and numbers cut by the window's end are read across refills. syntax_only stops after the syntax
// checks.
bool JsonCursor::parse_number(Number& n, bool syntax_only) {
  if (parse_number_in_place(n)) return true;
  num_.clear();
  bool neg = false;
  int c = peek();
  if (c == '-') {
    neg = true;
    num_ += '-';
    bump();
    c = peek();
    if (c == END) return fail_here("EOF while parsing a value");
  }
  std::uint64_t mag = 0;
  bool overflow = false;
  bool integral = true;
  if (c == '0') {
    num_ += '0';
    bump();
    c = peek();
    // A zero followed by a digit; the column points at that digit.
    if (is_digit(c)) return fail_peek("invalid number");
  } else if (is_digit(c)) {
    constexpr std::uint64_t LIMIT = std::numeric_limits<std::uint64_t>::max();
    while (is_digit(c)) {
      unsigned d = static_cast<unsigned>(c - '0');
      if (!overflow) {
        // mag*10+d fits only while mag <= (max-d)/10: at 1844674407370955161, digit 5 gives the
        // maximum 18446744073709551615 but 6 overflows.
        if (mag > (LIMIT - d) / 10) {
          overflow = true;
        } else {
          mag = mag * 10 + d;
        }
      }
      num_ += static_cast<char>(c);
      bump();
      c = peek();
    }
  } else {
    // The bad byte is consumed first so the column names it.
    bump();
    return fail_here("invalid number");
  }
  if (c == '.') {
    integral = false;
    num_ += '.';
    bump();
    c = peek();
    if (!is_digit(c)) return fail_peek(c == END ? "EOF while parsing a value" : "invalid number");
    while (is_digit(c)) {
      num_ += static_cast<char>(c);
      bump();
      c = peek();
    }
  }
  if (c == 'e' || c == 'E') {
    integral = false;
    num_ += 'e';
    bump();
    c = peek();
    if (c == '+' || c == '-') {
      num_ += static_cast<char>(c);
      bump();
      c = peek();
    }
    if (c == END) return fail_here("EOF while parsing a value");
    if (!is_digit(c)) {
      bump();
      return fail_here("invalid number");
    }
    while (is_digit(c)) {
      num_ += static_cast<char>(c);
      bump();
      c = peek();
    }
  }
  // A failure recorded while peeking, such as a read error, ends here.
  if (failed_) return false;
  if (syntax_only) return true;
  if (integral && !overflow) {
    if (!neg) {
      n.kind = Number::Kind::unsigned_int;
      n.u = mag;
      return true;
    }
    if (mag != 0 && mag <= (std::uint64_t{1} << 63)) {
      n.kind = Number::Kind::negative_int;
      n.i = mag == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
      return true;
    }
    // "-0" is the real -0.0; beyond 64 bits an integer literal counts as a real.
  }
  double d = 0.0;
  auto r = std::from_chars(num_.data(), num_.data() + num_.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // A nonnegative leading exponent means overflow, e.g. "1e400" (400); a negative one means
    // underflow, e.g. "1e-400".
    if (leading_exponent(num_) >= 0) {
      if (!overflow_infinite_) return fail_here("number out of range");
      d = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    } else {
      d = neg ? -0.0 : 0.0;  // underflow is zero, not an error
    }
  } else if (r.ec != std::errc() || !std::isfinite(d)) {
    return fail_here("number out of range");
  }
  n.kind = Number::Kind::real;
  n.d = d;
  return true;
}

// The caller has peeked the first letter; it is consumed here and the rest compared, at once when
// it lies in the window, else byte by byte across refills, failing at the first mismatch. What
// follows the word is left to the next step.
bool JsonCursor::parse_ident(const char* rest) {
  bump();
  const std::size_t n = std::strlen(rest);
  if (static_cast<std::size_t>(end_ - cur_) >= n && std::memcmp(cur_, rest, n) == 0) {
    cur_ += n;
    return true;
  }
  for (const char* p = rest; *p; ++p) {
    int c = peek();
    if (c == END) return fail_here("EOF while parsing a value");
    bump();
    if (c != *p) return fail_here("expected ident");
  }
  return true;
}

// Gives 1 when an element follows (not consumed), 0 at ']' (left for the caller to bump) and a
// failure from fail_step otherwise; first is cleared after the first call, and ']' there means an
// empty array.
int JsonCursor::seq_next_slow(bool& first) {
  int c = skip_ws();
  if (c == ']') return 0;
  if (first) {
    first = false;
    if (c == END) return fail_step("EOF while parsing a list");
    return 1;
  }
  if (c == ',') {
    bump();
    c = skip_ws();
    if (c == ']') return fail_step("trailing comma");
    if (c == END) return fail_step("EOF while parsing a value");
    return 1;
  }
  if (c == END) return fail_step("EOF while parsing a list");
  return fail_step("expected `,` or `]`");
}

// As seq_next_slow for objects; on 1 the cursor sits on the key's opening quote, which parse_key
// or skip_string consumes.
int JsonCursor::map_next_slow(bool& first) {
  int c = skip_ws();
  if (c == '}') return 0;
  if (first) {
    first = false;
    if (c == END) return fail_step("EOF while parsing an object");
  } else if (c == ',') {
    bump();
    c = skip_ws();
  } else if (c == END) {
    return fail_step("EOF while parsing an object");
  } else {
    return fail_step("expected `,` or `}`");
  }
  if (c == '"') return 1;
  if (c == '}') return fail_step("trailing comma");
  if (c == END) return fail_step("EOF while parsing a value");
  return fail_step("key must be a string");
}

bool JsonCursor::colon_slow() {
  int c = skip_ws();
  if (c == ':') {
    bump();
    return true;
  }
  if (c == END) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

// Closes an array whose expected elements have all been read: a further element is "trailing
// characters", and a comma before ']' is "trailing comma".
bool JsonCursor::end_fixed_seq() {
  int c = skip_ws();
  if (c == ']') {
    bump();
    return true;
  }
  if (c == ',') {
    bump();
    c = skip_ws();
    return fail_peek(c == ']' ? "trailing comma" : "trailing characters");
  }
  if (c == END) return fail_peek("EOF while parsing a list");
  return fail_peek("trailing characters");
}

bool JsonCursor::skip_value() {
  // strict_skip_ parses the value fully and drops it, so a skipped value faces the same decoding
  // and range checks as a kept one.
  if (strict_skip_) {
    JsonValue dropped;
    return parse_value(dropped);
  }
  int c = skip_ws();
  switch (c) {
    case END:
      return fail_peek("EOF while parsing a value");
    case 'n':
      return parse_ident("ull");
    case 't':
      return parse_ident("rue");
    case 'f':
      return parse_ident("alse");
    case '"':
      return skip_string();
    case '[': {
      if (!enter()) return false;
      bool first = true;
      for (;;) {
        int s = seq_next(first);
        if (s < 0) return false;
        if (s == 0) break;
        if (!skip_value()) return false;
      }
      // Consumes the ']' that seq_next left in place; leave() then balances enter().
      bump();
      leave();
      return true;
    }
    case '{': {
      if (!enter()) return false;
      bool first = true;
      for (;;) {
        int s = map_next(first);
        if (s < 0) return false;
        if (s == 0) break;
        if (!skip_string() || !colon() || !skip_value()) return false;
      }
      bump();
      leave();
      return true;
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        // Without range checks, a number too large for a double is still skipped.
        return parse_number(n, /*syntax_only=*/true);  // a dropped value needs no range
      }
      return fail_peek("expected value");
  }
}

bool JsonCursor::parse_value(JsonValue& out) {
  int c = skip_ws();
  switch (c) {
    case END:
      return fail_peek("EOF while parsing a value");
    case 'n':
      // out is set before the rest of the word is checked; after a failure the caller discards
      // out.
      out = JsonValue();
      return parse_ident("ull");
    case 't':
      out = JsonValue(true);
      return parse_ident("rue");
    case 'f':
      out = JsonValue(false);
      return parse_ident("alse");
    case '"': {
      std::string s;
      if (!parse_string(s)) return false;
      out = JsonValue(std::move(s));
      return true;
    }
    case '[': {
      if (!enter()) return false;
      JsonArray items;
      bool first = true;
      for (;;) {
        int s = seq_next(first);
        if (s < 0) return false;
        if (s == 0) break;
        items.emplace_back();
        if (!parse_value(items.back())) return false;
      }
      bump();
      leave();
      out = JsonValue(std::move(items));
      return true;
    }
    case '{': {
      if (!enter()) return false;
      std::vector<JsonMember> members;
      bool first = true;
      for (;;) {
        int s = map_next(first);
        if (s < 0) return false;
        if (s == 0) break;
        std::string_view key;
        if (!parse_key(key)) return false;
        // The key is copied at once because its view may point into the window or key_buf_, which
        // later reads and nested keys overwrite.
        members.push_back(JsonMember{std::string(key), JsonValue()});
        if (!colon() || !parse_value(members.back().value)) return false;
      }
      bump();
      leave();
      // Members are gathered in text order; make_object sorts them and, for a repeated key, keeps
      // the later one.
      out = make_object(std::move(members));
      return true;
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        if (!parse_number(n)) return false;
        switch (n.kind) {
          case Number::Kind::unsigned_int:
            out = JsonValue(n.u);
            break;
          case Number::Kind::negative_int:
            out = JsonValue(n.i);
            break;
          case Number::Kind::real:
            out = JsonValue(n.d);
            break;
        }
        return true;
      }
      return fail_peek("expected value");
  }
}

// E.g. -5 becomes "integer `-5`".
std::string JsonCursor::describe_number(const Number& n) {
  std::string d;
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      d = "integer `";
      write_json_u64(d, n.u);
      break;
    case Number::Kind::negative_int:
      d = "integer `";
      write_json_i64(d, n.i);
      break;
    case Number::Kind::real:
      d = "floating point `";
      write_json_real(d, n.d);
      break;
  }
  d += '`';
  return d;
}

// Reads only as far as needed to describe the value at the cursor, then records "invalid type:
// found, expected expecting" at the last consumed byte. Arrays and objects are named without
// reading them.
bool JsonCursor::fail_invalid_type(std::string_view expecting) {
  int c = skip_ws();
  std::string found;
  switch (c) {
    case END:
      return fail_peek("EOF while parsing a value");
    case 'n':
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"':
      if (!parse_string(scratch_)) return false;
      found = "string ";
      write_json_string(found, scratch_);
      break;
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        if (!parse_number(n)) return false;
        found = describe_number(n);
        break;
      }
      return fail_peek("expected value");
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expecting;
  return fail_here(std::move(message));
}

// Only white space may follow the value; failed_ is checked again because reaching END may have
// come from a read error.
bool JsonCursor::finish() {
  if (failed_) return false;
  if (skip_ws() != END) return fail_peek("trailing characters");
  return !failed_;
}

// A text cursor never reads, so every error here comes from parsing and carries a position.
Result<JsonValue> parse_json_text(std::string_view text) {
  JsonCursor cur(text);
  JsonValue v;
  if (!cur.parse_value(v) || !cur.finish()) return fail(cur.error().text());
  return v;
}

// overflow_infinite_ changes only the overflow branch of parse_number; all other errors stay the
// same.
Result<JsonValue> parse_json_text_overflow_infinite(std::string_view text) {
  JsonCursor cur(text);
  cur.set_overflow_infinite(true);
  JsonValue v;
  if (!cur.parse_value(v) || !cur.finish()) return fail(cur.error().text());
  return v;
}

}  // namespace tavrin
