/*
 * Implements the JSON value type and its text writer. Objects are member vectors kept sorted by
 * key, so set and find use binary search, and make_object sorts its input and drops duplicate
 * keys. Integers are split into unsigned and negative kinds, and equality compares kinds first.
 * The writer escapes strings byte by byte and lays out reals from their shortest round-trip digits
 * in a fixed form. A staged path for short strings can copy eight bytes at a time.
 * JsonObjectWriter, error text and value descriptions are built on these writers.
 */
#include "records/json.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "records/json_words.h"

namespace tavrin {

void JsonValue::set_integer(std::int64_t i) {
  // Non-negative values always take the unsigned kind, so 5 set here compares equal to an unsigned
  // 5; only negatives use negative_int.
  if (i >= 0) {
    v_ = static_cast<std::uint64_t>(i);
  } else {
    v_ = i;
  }
}

JsonValue::JsonValue(JsonArray a) : v_(std::move(a)) {}
JsonValue::JsonValue(JsonObject o) : v_(std::move(o)) {}

bool JsonValue::is_number() const {
  auto k = kind();
  return k == Kind::unsigned_int || k == Kind::negative_int || k == Kind::real;
}

double JsonValue::number_as_real() const {
  switch (kind()) {
    case Kind::unsigned_int:
      // Values above 2^53 may round: 2^53 + 1 comes back as 2^53.
      return static_cast<double>(as_unsigned());
    case Kind::negative_int:
      return static_cast<double>(as_negative());
    case Kind::real:
      return as_real();
    default:
      return 0.0;
  }
}

namespace {
JsonObject::iterator lower_member(JsonObject& o, std::string_view key) {
  // lower_bound needs the members sorted by key; make_object and set both keep that order.
  return std::lower_bound(o.begin(), o.end(), key, [](const JsonMember& m, std::string_view k) { return m.key < k; });
}
JsonObject::const_iterator lower_member(const JsonObject& o, std::string_view key) {
  return std::lower_bound(o.begin(), o.end(), key, [](const JsonMember& m, std::string_view k) { return m.key < k; });
}
}  // namespace

void JsonValue::set(std::string_view key, JsonValue value) {
  auto& o = as_object();
  auto it = lower_member(o, key);
  if (it != o.end() && it->key == key) {
    it->value = std::move(value);
  } else {
    // Inserting at the lower bound keeps the order, at the cost of shifting every later member.
    o.insert(it, JsonMember{std::string(key), std::move(value)});
  }
}

const JsonValue* JsonValue::find(std::string_view key) const {
  const auto& o = as_object();
  auto it = lower_member(o, key);
  return it != o.end() && it->key == key ? &it->value : nullptr;
}

JsonValue* JsonValue::find(std::string_view key) {
  auto& o = as_object();
  auto it = lower_member(o, key);
  return it != o.end() && it->key == key ? &it->value : nullptr;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.kind() != b.kind()) return false;
  // Kinds are compared first, so an unsigned 1 and the real 1.0 differ; comparing bits also makes
  // two NaNs with the same bits equal.
  if (a.kind() == JsonValue::Kind::real) {
    // Bit-identical, so that -0.0 and 0.0 differ.
    double x = a.as_real(), y = b.as_real();
    return std::memcmp(&x, &y, sizeof x) == 0;
  }
  return a.v_ == b.v_;
}

JsonValue make_object(std::vector<JsonMember> members) {
  // stable_sort keeps equal keys in input order, so the loop keeps the last of each run: "a":1
  // then "a":2 gives "a":2.
  std::stable_sort(members.begin(), members.end(), [](const JsonMember& x, const JsonMember& y) { return x.key < y.key; });
  JsonObject o;
  o.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;  // the later one wins
    o.push_back(std::move(members[i]));
  }
  return JsonValue(std::move(o));
}

// ---- Writer ----

namespace {

// Whole reals below this are written without the general shortest-digits conversion.
constexpr double WHOLE_REAL_FAST_LIMIT = 1e15;

// The escape of a byte that cannot stand in a string as itself.
char* escape_json_byte(char* p, unsigned char c) {
  static constexpr char HEX[] = "0123456789abcdef";
  *p++ = '\\';
  switch (c) {
    case '"':
      *p++ = '"';
      break;
    case '\\':
      *p++ = '\\';
      break;
    case '\b':
      *p++ = 'b';
      break;
    case '\t':
      *p++ = 't';
      break;
    case '\n':
      *p++ = 'n';
      break;
    case '\f':
      *p++ = 'f';
      break;
    case '\r':
      *p++ = 'r';
      break;
    default:
      *p++ = 'u';
      *p++ = '0';
      *p++ = '0';
      *p++ = HEX[c >> 4];
      *p++ = HEX[c & 15];
  }
  return p;
}

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // Bytes from 0x20 up, other than a quote or backslash, are copied unchanged in runs, including
    // 0x7f and every byte of multi-byte UTF-8.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, static_cast<std::size_t>(p - run));
    run = p + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 15]};
        out.append(esc, 6);
      }
    }
  }
  // Appends the run after the last escape, or the whole text when nothing needed escaping.
  out.append(run, static_cast<std::size_t>(end - run));
  out += '"';
}

char* format_json_real(char* p, double value) {
  // NaN and infinities have no JSON form and become null.
  if (!std::isfinite(value)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  if (value == 0.0) {
    // Zero keeps its sign: -0.0 is written as "-0.0".
    if (std::signbit(value)) *p++ = '-';
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  // A whole number below 10^15 is its own shortest round-trip digits (every integer up to 2^53
  // is a double of its own), laid out as the general path below lays it out: digits, ".0".
  if (value > -WHOLE_REAL_FAST_LIMIT && value < WHOLE_REAL_FAST_LIMIT) {
    const auto whole = static_cast<std::int64_t>(value);
    if (static_cast<double>(whole) == value) {
      // 42.0 is written as "42.0", the same layout the general path gives a whole number.
      p = std::to_chars(p, p + 24, whole).ptr;
      std::memcpy(p, ".0", 2);
      return p + 2;
    }
  }
  // Shortest round-trip digits, then laid out by our own rules.
  char buf[64];
  // The scientific form gives the shortest round-trip digits; 1.5 gives "1.5e+00", which is read
  // below as digits "15" and exponent 0.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* q = buf;
  const char* end = r.ptr;
  bool negative = false;
  if (*q == '-') {
    negative = true;
    ++q;
  }
  char digits[32];
  int n = 0;
  while (q < end && *q != 'e') {
    if (*q != '.') digits[n++] = *q;
    ++q;
  }
  int exponent = 0;
  if (q < end) {
    ++q;  // 'e'
    bool eneg = false;
    if (*q == '-' || *q == '+') eneg = *q++ == '-';
    std::from_chars(q, end, exponent);
    if (eneg) exponent = -exponent;
  }
  char* t = p;
  if (negative) *t++ = '-';
  // Exponents from -5 to 15 are written positionally. 0.00012 (digits "12", exponent -4) becomes
  // "0.00012", 123.25 stays "123.25", and 1e15 becomes "1000000000000000.0".
  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= 0) {
      // Pads with zeros when there are fewer digits than exponent + 1, then always adds at least
      // one digit after the point.
      for (int i = 0; i <= exponent; ++i) *t++ = i < n ? digits[i] : '0';
      *t++ = '.';
      if (n > exponent + 1) {
        for (int i = exponent + 1; i < n; ++i) *t++ = digits[i];
      } else {
        *t++ = '0';
      }
    } else {
      *t++ = '0';
      *t++ = '.';
      for (int i = 0; i < -exponent - 1; ++i) *t++ = '0';
      for (int i = 0; i < n; ++i) *t++ = digits[i];
    }
  } else {
    *t++ = digits[0];
    if (n > 1) {
      *t++ = '.';
      for (int i = 1; i < n; ++i) *t++ = digits[i];
    }
    *t++ = 'e';
    *t++ = exponent < 0 ? '-' : '+';
    t = std::to_chars(t, t + 8, exponent < 0 ? -exponent : exponent).ptr;
  }
  return t;
}

char* format_json_u64(char* p, std::uint64_t value) { return std::to_chars(p, p + 24, value).ptr; }
char* format_json_i64(char* p, std::int64_t value) { return std::to_chars(p, p + 24, value).ptr; }

void write_json_real(std::string& out, double value) {
  char buf[JSON_NUMBER_MAX_BYTES];
  out.append(buf, static_cast<std::size_t>(format_json_real(buf, value) - buf));
}

void write_json_u64(std::string& out, std::uint64_t value) {
  char buf[JSON_NUMBER_MAX_BYTES];
  out.append(buf, static_cast<std::size_t>(format_json_u64(buf, value) - buf));
}

void write_json_i64(std::string& out, std::int64_t value) {
  char buf[JSON_NUMBER_MAX_BYTES];
  out.append(buf, static_cast<std::size_t>(format_json_i64(buf, value) - buf));
}

void stage_json_string(JsonStage& stage, std::string_view text) {
  // Six bytes at most for one byte of text (\u00XX); a longer text goes to the text itself.
  if (text.size() > (JsonStage::BYTES - 2) / 6) {
    write_json_string(stage.flushed(), text);
    return;
  }
  char* p = stage.room(text.size() * 6 + 2);
  *p++ = '"';
  const char* s = text.data();
  const char* end = s + text.size();
  for (;;) {
    if constexpr (json_words::ENABLED) {
      while (end - s >= 8) {
        const std::uint64_t w = json_words::load_word(s);
        const int plain = json_words::first_marked(json_words::string_stops(w));
        // p and s advance only past the plain bytes, so any bytes copied after a stop are
        // rewritten by the escape and the next copy.
        std::memcpy(p, s, 8);  // the bytes past a stop are overwritten below
        p += plain;
        s += plain;
        if (plain < 8) break;
      }
    }
    while (s < end && static_cast<unsigned char>(*s) >= 0x20 && *s != '"' && *s != '\\') *p++ = *s++;
    if (s == end) break;
    p = escape_json_byte(p, static_cast<unsigned char>(*s++));
  }
  *p++ = '"';
  stage.commit(p);
}

void write_json_value(std::string& out, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::null:
      out += "null";
      break;
    case JsonValue::Kind::boolean:
      write_json_bool(out, value.as_bool());
      break;
    case JsonValue::Kind::unsigned_int:
      write_json_u64(out, value.as_unsigned());
      break;
    case JsonValue::Kind::negative_int:
      write_json_i64(out, value.as_negative());
      break;
    case JsonValue::Kind::real:
      write_json_real(out, value.as_real());
      break;
    case JsonValue::Kind::string:
      write_json_string(out, value.as_string());
      break;
    case JsonValue::Kind::array: {
      out += '[';
      bool first = true;
      // Arrays and objects recurse, so stack use grows with nesting depth.
      for (const auto& e : value.as_array()) {
        if (!first) out += ',';
        first = false;
        write_json_value(out, e);
      }
      out += ']';
      break;
    }
    case JsonValue::Kind::object: {
      out += '{';
      bool first = true;
      for (const auto& m : value.as_object()) {
        if (!first) out += ',';
        first = false;
        // Keys are written in stored order, which is ascending for objects built by make_object or
        // set.
        write_json_string(out, m.key);
        out += ':';
        write_json_value(out, m.value);
      }
      out += '}';
      break;
    }
  }
}

std::string json_value_to_text(const JsonValue& value) {
  std::string out;
  write_json_value(out, value);
  return out;
}

std::string& JsonObjectWriter::key(std::string_view key) {
  // Writes a comma before every key but the first; the caller writes the value into the returned
  // string right after the colon.
  if (!first_) out_ += ',';
  first_ = false;
  write_json_string(out_, key);
  out_ += ':';
  return out_;
}

std::string JsonReadError::text() const {
  if (!has_position) return message;
  std::string t = message;
  t += " at line ";
  write_json_u64(t, line);
  t += " column ";
  write_json_u64(t, column);
  return t;
}

std::string describe_json_value(const JsonValue& value) {
  std::string d;
  switch (value.kind()) {
    case JsonValue::Kind::null:
      return "null";
    case JsonValue::Kind::boolean:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::unsigned_int:
      d = "integer `";
      write_json_u64(d, value.as_unsigned());
      break;
    case JsonValue::Kind::negative_int:
      d = "integer `";
      write_json_i64(d, value.as_negative());
      break;
    case JsonValue::Kind::real:
      d = "floating point `";
      write_json_real(d, value.as_real());
      break;
    case JsonValue::Kind::string:
      // Strings are quoted and escaped instead of wrapped in backticks, so they return early;
      // other scalars are closed with a backtick below, as in "integer `5`" or "floating point
      // `1.5`".
      d = "string ";
      write_json_string(d, value.as_string());
      return d;
    case JsonValue::Kind::array:
      return "sequence";
    case JsonValue::Kind::object:
      return "map";
  }
  d += '`';
  return d;
}

}  // namespace tavrin
