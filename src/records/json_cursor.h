#pragma once
// The byte cursor under every text and stream reader: a tight pointer pair over
// the text, or over one 8192-byte buffer refilled from a file (never past a
// bounded stream's limit). Tracks line and column for error texts and the one
// nesting budget of a read. The first error wins; later failures are no-ops.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "records/json.h"

namespace tavrin {

// Byte equality of two short texts (record keys) without a library call for the usual lengths.
inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  auto word = [](const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  if (n >= 8 && n <= 16)
    return word(a.data()) == word(b.data()) && word(a.data() + n - 8) == word(b.data() + n - 8);
  return n == 0 || std::memcmp(a.data(), b.data(), n) == 0;
}

class JsonCursor {
 public:
  static constexpr std::size_t STREAM_BUFFER_BYTES = 8192;
  static constexpr int END = -1;

  // Over text in memory.
  explicit JsonCursor(std::string_view text);
  // Over an open file from its current offset; with a limit, never reads more than that.
  JsonCursor(int fd, std::optional<std::uint64_t> limit);
  JsonCursor(const JsonCursor&) = delete;
  JsonCursor& operator=(const JsonCursor&) = delete;
  ~JsonCursor();

  // The next byte, or END.
  int peek() {
    if (cur_ < end_) return static_cast<unsigned char>(*cur_);
    return refill() ? static_cast<unsigned char>(*cur_) : END;
  }
  // Consumes the byte that peek() gave.
  void bump() { ++cur_; }
  // Skips white space; gives the next byte, or END.
  int skip_ws() {
    if (cur_ < end_ && static_cast<unsigned char>(*cur_) > ' ') return static_cast<unsigned char>(*cur_);
    return skip_ws_slow();
  }

  bool failed() const { return failed_; }
  // A real too large for a double reads as an infinity of its sign instead of failing.
  void set_overflow_infinite(bool on) { overflow_infinite_ = on; }
  // Skipped values are read as fully as parse_value reads them (a number out of range or a lone
  // surrogate fails), so that a typed read accepts exactly the texts a value read accepts.
  void set_strict_skip(bool on) { strict_skip_ = on; }
  const JsonReadError& error() const { return error_; }
  // Fail with the position including the next byte (if any) / up to the last consumed byte.
  bool fail_peek(std::string message);
  bool fail_here(std::string message);
  // Fail without a position (reading errors of the file system).
  bool fail_plain(std::string message);

  // At a peeked '[' or '{': takes one level of the budget and consumes the bracket.
  bool enter();
  void leave() { ++depth_left_; }

  // At a peeked '"': reads the whole string.
  bool parse_string(std::string& out);
  // At a peeked '"': reads a key; the view lives until the cursor moves on.
  bool parse_key(std::string_view& key);
  // At a peeked '"': when the key is exactly `key` as written (no escapes), consumes it with its
  // quotes and gives true; otherwise consumes nothing.
  bool take_key(std::string_view key) {
    const std::size_t n = key.size();
    if (static_cast<std::size_t>(end_ - cur_) < n + 2 || cur_[n + 1] != '"' ||
        !same_text(std::string_view(cur_ + 1, n), key))
      return false;
    cur_ += n + 2;
    return true;
  }

  struct Number {
    enum class Kind : std::uint8_t { unsigned_int, negative_int, real } kind = Kind::unsigned_int;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0.0;
  };
  // At a peeked '-' or digit. With syntax_only the number is only checked for its form, not
  // converted: a skipped value such as 1e400 is correct JSON although no real can hold it.
  bool parse_number(Number& n, bool syntax_only = false);
  // At a peeked digit: an integer of at most 19 digits, without sign, fraction or exponent,
  // ending inside the buffer and not above `max`, is read and consumed. Anything else gives
  // false and consumes nothing (parse_number then reads it, or words its error).
  bool parse_plain_unsigned(std::uint64_t& value, std::uint64_t max);
  // At a peeked first letter of true/false/null: consumes it and checks the rest.
  bool parse_ident(const char* rest);

  // Sequence and object stepping. 1: an element/key follows (at its first byte);
  // 0: at the closing bracket (not consumed); -1: failed. Compact text (no white space) takes
  // the inline steps.
  int seq_next(bool& first) {
    if (!first && end_ - cur_ >= 2 && cur_[0] == ',' && static_cast<unsigned char>(cur_[1]) > ' ' && cur_[1] != ']') {
      ++cur_;
      return 1;
    }
    return seq_next_slow(first);
  }
  int map_next(bool& first) {
    if (end_ - cur_ >= 2) {
      if (!first && cur_[0] == ',' && cur_[1] == '"') {
        ++cur_;
        return 1;
      }
      if (first && cur_[0] == '"') {
        first = false;
        return 1;
      }
    }
    return map_next_slow(first);
  }
  // After a key: consumes ':'.
  bool colon() {
    if (cur_ < end_ && *cur_ == ':') {
      ++cur_;
      return true;
    }
    return colon_slow();
  }
  // After the last field of a fixed array form: expects ']' and consumes it.
  bool end_fixed_seq();

  // Reads any value for correct syntax and drops it.
  bool skip_value();
  // Reads any value into a JSON value.
  bool parse_value(JsonValue& out);
  // Fails with "invalid type: {found}, expected {expecting}" for the value at the cursor.
  bool fail_invalid_type(std::string_view expecting);
  // Only white space may follow: "trailing characters" otherwise.
  bool finish();

  static std::string describe_number(const Number& n);

 private:
  bool refill();
  int seq_next_slow(bool& first);
  int map_next_slow(bool& first);
  bool colon_slow();
  bool parse_number_in_place(Number& n);
  int skip_ws_slow();
  // decode false: a dropped string; its \u escapes are checked for form only.
  bool parse_string_body(std::string& out, bool non_ascii, bool decode = true);
  bool parse_escape(std::string& out, bool decode);
  bool skip_string();
  bool parse_hex4(std::uint32_t& v);
  std::uint64_t pos() const { return base_ + static_cast<std::uint64_t>(cur_ - buf_); }
  bool fail_at(std::string message, std::uint64_t column);
  // A failed step of seq_next / map_next.
  int fail_step(std::string message) {
    fail_peek(std::move(message));
    return -1;
  }

  const char* buf_ = nullptr;
  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  char* own_ = nullptr;  // stream buffer
  std::uint64_t base_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t line_start_ = 0;
  int fd_ = -1;
  bool bounded_ = false;
  bool eof_ = false;
  std::uint64_t remaining_ = 0;
  int depth_left_ = JSON_MAX_DEPTH;
  bool failed_ = false;
  bool overflow_infinite_ = false;
  bool strict_skip_ = false;
  JsonReadError error_;
  std::string key_buf_;
  std::string scratch_;
  std::string num_;
};

}  // namespace tavrin
