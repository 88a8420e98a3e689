#pragma once
// The JSON value, the compact writer and the parse of text into a value.
// Every record of the system travels through these; the texts of their errors
// reach the tester unchanged, so they are fixed and must not be reworded.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace tavrin {

// One nesting budget for a whole read: entering the 128th level fails.
inline constexpr int JSON_MAX_DEPTH = 128;

// Short names of the number types; they are the "expected" part of reading errors.
inline constexpr std::string_view JSON_F64 = "f64";
inline constexpr std::string_view JSON_U64 = "u64";
inline constexpr std::string_view JSON_U32 = "u32";
inline constexpr std::string_view JSON_U16 = "u16";
inline constexpr std::string_view JSON_I64 = "i64";
inline constexpr std::string_view JSON_I32 = "i32";

// Records hold only finite reals: a non-finite one is written as null, and null is
// refused for a real on reading, so one NaN would make a whole saved run unreadable.
// Every producer passes its computed reals through this at the boundary.
inline double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

class JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;
// Members kept in ascending byte order of their keys, one per key.
using JsonObject = std::vector<JsonMember>;

class JsonValue {
 public:
  enum class Kind : std::uint8_t { null, boolean, unsigned_int, negative_int, real, string, array, object };

  // Defined below, once JsonMember is complete.
  JsonValue();  // null
  JsonValue(std::nullptr_t);
  JsonValue(bool b);
  // Any integer type: non-negative values are held unsigned, negative ones signed.
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  JsonValue(I i);
  JsonValue(double d);
  JsonValue(std::string s);
  JsonValue(std::string_view s);
  JsonValue(const char* s);
  JsonValue(JsonArray a);
  JsonValue(JsonObject o);  // must already be sorted and unique; see make_object
  JsonValue(const JsonValue&);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(const JsonValue&);
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();

  static JsonValue object();
  static JsonValue array();

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_number() const;
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  bool as_bool() const { return std::get<1>(v_); }
  std::uint64_t as_unsigned() const { return std::get<2>(v_); }
  std::int64_t as_negative() const { return std::get<3>(v_); }
  double as_real() const { return std::get<4>(v_); }
  // Any number as a real (integers converted).
  double number_as_real() const;
  const std::string& as_string() const { return std::get<5>(v_); }
  std::string& as_string() { return std::get<5>(v_); }
  const JsonArray& as_array() const { return std::get<6>(v_); }
  JsonArray& as_array() { return std::get<6>(v_); }
  const JsonObject& as_object() const { return std::get<7>(v_); }
  JsonObject& as_object() { return std::get<7>(v_); }

  // Object access. set() puts a member under its key, replacing an earlier value.
  void set(std::string_view key, JsonValue value);
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  // Array access.
  void push_back(JsonValue value) { as_array().push_back(std::move(value)); }

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  void set_integer(std::int64_t i);
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray, JsonObject> v_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
  friend bool operator==(const JsonMember& a, const JsonMember& b) { return a.key == b.key && a.value == b.value; }
};

inline JsonValue::JsonValue() = default;
inline JsonValue::JsonValue(std::nullptr_t) {}
inline JsonValue::JsonValue(bool b) : v_(b) {}
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
JsonValue::JsonValue(I i) {
  if constexpr (std::is_signed_v<I>) {
    set_integer(static_cast<std::int64_t>(i));
  } else {
    v_ = static_cast<std::uint64_t>(i);
  }
}
inline JsonValue::JsonValue(double d) : v_(d) {}
inline JsonValue::JsonValue(std::string s) : v_(std::move(s)) {}
inline JsonValue::JsonValue(std::string_view s) : v_(std::string(s)) {}
inline JsonValue::JsonValue(const char* s) : v_(std::string(s)) {}
inline JsonValue::JsonValue(const JsonValue&) = default;
inline JsonValue::JsonValue(JsonValue&&) noexcept = default;
inline JsonValue& JsonValue::operator=(const JsonValue&) = default;
inline JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
inline JsonValue::~JsonValue() = default;
inline JsonValue JsonValue::object() { return JsonValue(JsonObject{}); }
inline JsonValue JsonValue::array() { return JsonValue(JsonArray{}); }

// Sorts members by key; a later member replaces an earlier one with the same key.
JsonValue make_object(std::vector<JsonMember> members);

// ---- Compact writer: appends to a growing buffer, no white space anywhere ----

void write_json_string(std::string& out, std::string_view text);
void write_json_real(std::string& out, double value);  // null when not finite
void write_json_u64(std::string& out, std::uint64_t value);
void write_json_i64(std::string& out, std::int64_t value);
inline void write_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }
inline void write_json_null(std::string& out) { out += "null"; }
// The same texts into a buffer of at least JSON_NUMBER_MAX_BYTES; each gives the end it wrote.
inline constexpr std::size_t JSON_NUMBER_MAX_BYTES = 32;
char* format_json_real(char* p, double value);
char* format_json_u64(char* p, std::uint64_t value);
char* format_json_i64(char* p, std::int64_t value);
// A value: each object's members in its key order.
void write_json_value(std::string& out, const JsonValue& value);
std::string json_value_to_text(const JsonValue& value);

// Appends to a text through a small buffer of its own: the many short pieces of a record (keys,
// numbers, separators) gather here and reach the text a kilobyte at a time instead of one
// append each. Whatever is gathered reaches the text on flush() and on destruction.
class JsonStage {
 public:
  static constexpr std::size_t BYTES = 1024;

  explicit JsonStage(std::string& out) : out_(out) {}
  JsonStage(const JsonStage&) = delete;
  JsonStage& operator=(const JsonStage&) = delete;
  // A failed append (no memory) reaches the caller as it would without the stage; a stage left by
  // an exception leaves what it gathered.
  ~JsonStage() noexcept(false) {
    if (std::uncaught_exceptions() == exceptions_) flush();
  }

  // Room for n more bytes (n at most BYTES): write them at the pointer, then commit the end.
  char* room(std::size_t n) {
    if (BYTES - used_ < n) flush();
    return buf_ + used_;
  }
  void commit(char* end) { used_ = static_cast<std::size_t>(end - buf_); }
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  void put(std::string_view text) {
    if (text.size() > BYTES) {
      flush();
      out_.append(text);
      return;
    }
    std::memcpy(room(text.size()), text.data(), text.size());
    used_ += text.size();
  }
  // The text itself, with everything gathered so far in it (for pieces too large to gather).
  std::string& flushed() {
    flush();
    return out_;
  }
  void flush() {
    out_.append(buf_, used_);
    used_ = 0;
  }

 private:
  std::string& out_;
  const int exceptions_ = std::uncaught_exceptions();
  std::size_t used_ = 0;
  char buf_[BYTES];
};

// A string, quoted and escaped as write_json_string writes it.
void stage_json_string(JsonStage& stage, std::string_view text);

// Writes one object member by member: "{" on construction, "," before every member
// but the first, "}" on finish(). Entry writers of enclosing objects take it.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  // Writes the separator, the quoted key and ":"; the caller then writes the value into out().
  std::string& key(std::string_view key);
  std::string& out() { return out_; }
  void finish() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

// ---- Reading ----

// A reading error: the message and, for the text and stream readers, where reading stopped.
struct JsonReadError {
  std::string message;
  bool has_position = false;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  // The message, with " at line {} column {}" when a position is held.
  std::string text() const;
};

// Where a reader takes its input from.
enum class JsonReaderKind : std::uint8_t { value, text, file, bounded };

// Parses one JSON text (only white space may follow) into a value; an integer
// literal too large for 64 bits becomes a real. Errors carry their position.
Result<JsonValue> parse_json_text(std::string_view text);
// As parse_json_text, except that a real too large for a double is read as an infinity of its
// sign (command arguments read any JSON number as a real and clamp it themselves).
Result<JsonValue> parse_json_text_overflow_infinite(std::string_view text);

// The description of a value in "invalid type" / "invalid value" errors.
std::string describe_json_value(const JsonValue& value);

}  // namespace tavrin
