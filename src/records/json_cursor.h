#pragma once
// The byte cursor under every text and stream reader: a tight pointer pair over
// the text, or over one 8192-byte buffer refilled from a file (never past a
// bounded stream's limit). Tracks line and column for error texts and the one
// nesting budget of a read. The first error wins; later failures are no-ops.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/json.h"

namespace tavrin {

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

  struct Number {
    enum class Kind : std::uint8_t { unsigned_int, negative_int, real } kind = Kind::unsigned_int;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0.0;
  };
  // At a peeked '-' or digit. With syntax_only the number is only checked for its form, not
  // converted: a skipped value such as 1e400 is correct JSON although no real can hold it.
  bool parse_number(Number& n, bool syntax_only = false);
  // At a peeked first letter of true/false/null: consumes it and checks the rest.
  bool parse_ident(const char* rest);

  // Sequence and object stepping. 1: an element/key follows (at its first byte);
  // 0: at the closing bracket (not consumed); -1: failed.
  int seq_next(bool& first);
  int map_next(bool& first);
  // After a key: consumes ':'.
  bool colon();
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
