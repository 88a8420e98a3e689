/*
 * A caller starts at one of the read_json_*_as functions, which wrap text or an fd in a JsonCursor
 * (or take a parsed JsonValue) and hand it to FieldReader<T>, chosen by T's type. Scalars, lists,
 * optionals and maps each have their own reader, and a record type goes to read_record or
 * record_from_value. Those two use Table<R>, which records the required fields in a bit mask,
 * finds each key with a 256-slot hash, and sends each field to its own reader function. On the
 * cursor path an error is kept in the cursor, and on the value path it goes into an err string.
 * Every reader writes into its output as it goes, so after a failure the output may be partly
 * filled. Lists, maps and count maps reuse thread_local scratch buffers, one per element type per
 * thread.
 */
#pragma once
// The generic reader behind every record: one table of field readers per record,
// driven by its RecordTraits, over a cursor (text and stream kinds) or over a
// parsed value (value kind). Used by the record sources of this folder.
#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/json_cursor.h"
#include "records/schema.h"

namespace tavrin {

namespace record_detail {

// Builds e.g. "invalid type: X, expected a map"; used when the JSON kind itself is wrong, as
// opposed to invalid_value for a right kind out of range.
inline std::string invalid_type(std::string_view found, std::string_view expecting) {
  std::string m = "invalid type: ";
  m += found;
  m += ", expected ";
  m += expecting;
  return m;
}

inline std::string invalid_value(std::string_view found, std::string_view expecting) {
  std::string m = "invalid value: ";
  m += found;
  m += ", expected ";
  m += expecting;
  return m;
}

// Example: a MobileCommand array holding only the id gives n = 1 (the index of the first missing
// required field) and "invalid length 1, expected struct MobileCommand with 2 elements".
inline std::string invalid_length(std::size_t n, std::string_view expecting) {
  std::string m = "invalid length ";
  write_json_u64(m, n);
  m += ", expected ";
  m += expecting;
  return m;
}

// Example: ticked("missing field", "id") gives "missing field `id`".
inline std::string ticked(std::string_view what, std::string_view key) {
  std::string m(what);
  m += " `";
  m += key;
  m += '`';
  return m;
}

// Checks a parsed number against an integer type; on failure sets err.
template <class T>
bool check_integer(const JsonCursor::Number& n, T& out, std::string_view expecting, std::string& err) {
  using N = JsonCursor::Number::Kind;
  // An unsigned integer fits if it is at most T's maximum: 5000000000 fits std::uint64_t but for
  // std::uint32_t gives an invalid-value error.
  if (n.kind == N::unsigned_int) {
    if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      out = static_cast<T>(n.u);
      return true;
    }
    err = invalid_value(JsonCursor::describe_number(n), expecting);
    return false;
  }
  // A real is rejected as a wrong type even when it is whole, so 2.0 does not read as 2.
  if (n.kind == N::real) {
    err = invalid_type(JsonCursor::describe_number(n), expecting);
    return false;
  }
  // Only negative integers reach this point. For a signed T they fit if they are at least T's
  // minimum: -5 fits std::int32_t, while -3000000000 does not. For an unsigned T every negative
  // integer falls through to invalid_value.
  if constexpr (std::is_signed_v<T>) {
    if (n.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
      out = static_cast<T>(n.i);
      return true;
    }
  }
  err = invalid_value(JsonCursor::describe_number(n), expecting);
  return false;
}

// Precondition: v is a number. Any kind other than the two integer kinds is taken as real, so
// calling this on a non-number would ask as_real of it.
inline JsonCursor::Number number_of(const JsonValue& v) {
  JsonCursor::Number n;
  switch (v.kind()) {
    case JsonValue::Kind::unsigned_int:
      n.kind = JsonCursor::Number::Kind::unsigned_int;
      n.u = v.as_unsigned();
      break;
    case JsonValue::Kind::negative_int:
      n.kind = JsonCursor::Number::Kind::negative_int;
      n.i = v.as_negative();
      break;
    default:
      n.kind = JsonCursor::Number::Kind::real;
      n.d = v.as_real();
      break;
  }
  return n;
}

// Only '-' or a digit can begin a number, so input such as "+1" or ".5" is reported as a wrong
// type rather than parsed.
inline bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// A text that stands in JSON as itself: no quote, backslash or control character.
inline bool written_as_itself(std::string_view text) {
  // Checks bytes below 0x20 as unsigned, so bytes of 0x80 and above (UTF-8) still count as written
  // as themselves.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return false;
  return true;
}

}  // namespace record_detail

template <class T>
struct FieldReader;

template <class R>
bool read_record(JsonCursor& cur, R& out);
template <class R>
bool record_from_value(JsonValue& value, R& out, std::string& err);

template <>
struct FieldReader<std::string> {
  static bool read(JsonCursor& cur, std::string& out) {
    if (cur.skip_ws() == '"') return cur.parse_string(out);
    return cur.fail_invalid_type(JsonFieldType<std::string>::expecting);
  }
  static bool from_value(JsonValue& v, std::string& out, std::string& err) {
    if (v.is_string()) {
      // Moves the text out of the parsed value instead of copying it, which is why from_value
      // takes a non-const JsonValue; the source string is left moved-from.
      out = std::move(v.as_string());
      return true;
    }
    err = record_detail::invalid_type(describe_json_value(v), JsonFieldType<std::string>::expecting);
    return false;
  }
};

template <>
struct FieldReader<bool> {
  // The first letter picks the value and parse_ident checks the remaining letters, so out is
  // already set when a misspelled literal such as "tru" fails.
  static bool read(JsonCursor& cur, bool& out) {
    int c = cur.skip_ws();
    if (c == 't') {
      out = true;
      return cur.parse_ident("rue");
    }
    if (c == 'f') {
      out = false;
      return cur.parse_ident("alse");
    }
    return cur.fail_invalid_type(JsonFieldType<bool>::expecting);
  }
  static bool from_value(JsonValue& v, bool& out, std::string& err) {
    if (v.is_bool()) {
      out = v.as_bool();
      return true;
    }
    err = record_detail::invalid_type(describe_json_value(v), JsonFieldType<bool>::expecting);
    return false;
  }
};

template <>
struct FieldReader<double> {
  // Integers are converted to double, so a u64 above 2^53 rounds: 9007199254740993 reads as
  // 9007199254740992.
  static bool read(JsonCursor& cur, double& out) {
    if (!record_detail::starts_number(cur.skip_ws())) return cur.fail_invalid_type(JSON_F64);
    JsonCursor::Number n;
    if (!cur.parse_number(n)) return false;
    switch (n.kind) {
      case JsonCursor::Number::Kind::unsigned_int:
        out = static_cast<double>(n.u);
        break;
      case JsonCursor::Number::Kind::negative_int:
        out = static_cast<double>(n.i);
        break;
      case JsonCursor::Number::Kind::real:
        out = n.d;
        break;
    }
    return true;
  }
  static bool from_value(JsonValue& v, double& out, std::string& err) {
    if (v.is_number()) {
      out = v.number_as_real();
      return true;
    }
    err = record_detail::invalid_type(describe_json_value(v), JSON_F64);
    return false;
  }
};

template <class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
struct FieldReader<T> {
  // The fast path takes digits that parse_plain_unsigned accepts within T's maximum. Any other
  // input, such as a negative number, a fraction or an oversized value, goes through the full
  // number parse and check_integer, which pick the precise type or range error.
  static bool read(JsonCursor& cur, T& out) {
    constexpr auto expecting = JsonFieldType<T>::expecting;
    const int c = cur.skip_ws();
    std::uint64_t plain = 0;
    if (c >= '0' && c <= '9' &&
        cur.parse_plain_unsigned(plain, static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
      out = static_cast<T>(plain);
      return true;
    }
    if (!record_detail::starts_number(c)) return cur.fail_invalid_type(expecting);
    JsonCursor::Number n;
    if (!cur.parse_number(n)) return false;
    std::string err;
    if (!record_detail::check_integer(n, out, expecting, err)) return cur.fail_here(std::move(err));
    return true;
  }
  static bool from_value(JsonValue& v, T& out, std::string& err) {
    constexpr auto expecting = JsonFieldType<T>::expecting;
    if (!v.is_number()) {
      err = record_detail::invalid_type(describe_json_value(v), expecting);
      return false;
    }
    return record_detail::check_integer(record_detail::number_of(v), out, expecting, err);
  }
};

template <class T>
struct FieldReader<std::optional<T>> {
  // JSON null, detected by its leading 'n', empties the optional. Any other value first emplaces a
  // default T and then reads into it.
  static bool read(JsonCursor& cur, std::optional<T>& out) {
    if (cur.skip_ws() == 'n') {
      out.reset();
      return cur.parse_ident("ull");
    }
    out.emplace();
    return FieldReader<T>::read(cur, *out);
  }
  static bool from_value(JsonValue& v, std::optional<T>& out, std::string& err) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    out.emplace();
    return FieldReader<T>::from_value(v, *out, err);
  }
};

template <class T>
struct FieldReader<std::vector<T>> {
  // The output is cleared first, so even a failed read never keeps elements from an earlier value.
  static bool read(JsonCursor& cur, std::vector<T>& out) {
    out.clear();
    if (cur.skip_ws() != '[') return cur.fail_invalid_type("a sequence");
    if (!cur.enter()) return false;
    // Lists of numbers gather in a reused buffer and are then stored at their exact
    // size: one allocation, no spare capacity in the live history.
    constexpr bool gather = std::is_arithmetic_v<T>;
    std::vector<T>* into = &out;
    if constexpr (gather) {
      // An arithmetic element never re-enters this reader, so the single scratch per element type
      // is never in use twice at once on a thread.
      thread_local std::vector<T> scratch;
      scratch.clear();
      into = &scratch;
    }
    bool first = true;
    for (;;) {
      // seq_next returns a negative value on error, 0 at the closing bracket, and a positive value
      // when another element follows.
      int s = cur.seq_next(first);
      if (s < 0) return false;
      if (s == 0) break;
      into->emplace_back();
      if (!FieldReader<T>::read(cur, into->back())) return false;
    }
    if constexpr (gather) out.assign(into->begin(), into->end());
    // bump steps past the closing ']' that seq_next stopped on; leave pairs with the enter above.
    cur.bump();
    cur.leave();
    return true;
  }
  static bool from_value(JsonValue& v, std::vector<T>& out, std::string& err) {
    out.clear();
    if (!v.is_array()) {
      err = record_detail::invalid_type(describe_json_value(v), "a sequence");
      return false;
    }
    // The parsed array's size is known, so one reserve gives an exact fit without the scratch
    // buffer.
    out.reserve(v.as_array().size());
    for (auto& e : v.as_array()) {
      out.emplace_back();
      if (!FieldReader<T>::from_value(e, out.back(), err)) return false;
    }
    return true;
  }
};

// What a reader keeps of the keys of the last map it read (a few small texts per thread).
inline constexpr std::size_t EXPECTED_KEYS_MAX = 64;
// Keys longer than this, or any key beyond the 64th, end the remembered list, which bounds
// per-thread memory whatever maps arrive.
inline constexpr std::size_t EXPECTED_KEY_MAX_BYTES = 64;

template <class V>
struct FieldReader<TextMap<V>> {
  static bool read(JsonCursor& cur, TextMap<V>& out) {
    out.clear();
    if (cur.skip_ws() != '{') return cur.fail_invalid_type("a map");
    if (!cur.enter()) return false;
    thread_local std::vector<std::pair<MetricKey, V>> scratch;  // see the lists above
    // The keys of the last map read, in order: the samples of a run repeat them, so a key is
    // usually matched as written and taken without a look-up.
    thread_local std::vector<MetricKey> expected_keys;
    scratch.clear();
    bool first = true;
    bool as_expected = true;
    for (;;) {
      int s = cur.map_next(first);
      if (s < 0) return false;
      if (s == 0) break;
      MetricKey k;
      const std::size_t at = scratch.size();
      // Tries the key remembered at this position first. Example: if the last map had a, b, c and
      // this one has a, x, c, then "b" fails at position 1, x is parsed, and "c" still matches at
      // position 2.
      if (at < expected_keys.size() && cur.take_key(expected_keys[at].view())) {
        k = expected_keys[at];
      } else {
        as_expected = false;
        std::string_view key;
        if (!cur.parse_key(key)) return false;
        k = MetricKey(key);
      }
      if (!cur.colon()) return false;
      V value{};
      if (!FieldReader<V>::read(cur, value)) return false;
      scratch.emplace_back(std::move(k), std::move(value));
    }
    // The remembered keys are rebuilt only when some key missed or the count changed: a map with
    // a, b after one with a, b, c matches every key but is shorter, so the list becomes a, b.
    if (!as_expected || scratch.size() != expected_keys.size()) {
      expected_keys.clear();
      for (const auto& e : scratch) {
        // Only a key written as itself can be matched as written: one that needs escaping never is.
        if (expected_keys.size() == EXPECTED_KEYS_MAX || e.first.view().size() > EXPECTED_KEY_MAX_BYTES ||
            !record_detail::written_as_itself(e.first.view()))
          break;
        expected_keys.push_back(e.first);
      }
    }
    out.assign(scratch);  // a repeated key: the later value replaces the earlier one
    scratch.clear();
    cur.bump();
    cur.leave();
    return true;
  }
  static bool from_value(JsonValue& v, TextMap<V>& out, std::string& err) {
    out.clear();
    if (!v.is_object()) {
      err = record_detail::invalid_type(describe_json_value(v), "a map");
      return false;
    }
    // Unlike the cursor path, this uses a local vector sized from the parsed object, with no
    // thread_local scratch or remembered keys.
    std::vector<std::pair<MetricKey, V>> entries;
    entries.reserve(v.as_object().size());
    for (auto& m : v.as_object()) {
      V value{};
      if (!FieldReader<V>::from_value(m.value, value, err)) return false;
      entries.emplace_back(MetricKey(m.key), std::move(value));
    }
    out.assign(entries);
    return true;
  }
};

inline constexpr std::string_view NUMERIC_KEY_EXPECTED = "invalid value: expected key to be a number in quotes";

template <>
struct FieldReader<U64CountMap> {
  static bool read(JsonCursor& cur, U64CountMap& out) {
    out.clear();
    if (cur.skip_ws() != '{') return cur.fail_invalid_type("a map");
    if (!cur.enter()) return false;
    thread_local std::vector<std::pair<std::uint64_t, std::uint64_t>> scratch;  // see the lists above
    scratch.clear();
    bool first = true;
    for (;;) {
      int s = cur.map_next(first);
      if (s < 0) return false;
      if (s == 0) break;
      cur.bump();  // the key's opening quote
      const int c = cur.peek();
      std::uint64_t key = 0;
      // Keys are numbers inside quotes. When the plain-digit fast path declines, the general parse
      // lets check_integer report the error: "-3" is an invalid value and "1.5" an invalid type.
      if (!(c >= '0' && c <= '9' && cur.parse_plain_unsigned(key, std::numeric_limits<std::uint64_t>::max()))) {
        if (!record_detail::starts_number(c)) return cur.fail_here(std::string(NUMERIC_KEY_EXPECTED));
        JsonCursor::Number n;
        if (!cur.parse_number(n)) return false;
        std::string err;
        if (!record_detail::check_integer(n, key, JSON_U64, err)) return cur.fail_here(std::move(err));
      }
      // The number must fill the whole quoted key, so "12ms" fails here at the 'm'.
      if (cur.peek() != '"') return cur.fail_peek("expected `\"`");
      cur.bump();
      if (!cur.colon()) return false;
      std::uint64_t value = 0;
      if (!FieldReader<std::uint64_t>::read(cur, value)) return false;
      scratch.emplace_back(key, value);
    }
    out.assign(scratch);  // a repeated key: the later value replaces the earlier one
    cur.bump();
    cur.leave();
    return true;
  }
  static bool from_value(JsonValue& v, U64CountMap& out, std::string& err) {
    out.clear();
    if (!v.is_object()) {
      err = record_detail::invalid_type(describe_json_value(v), "a map");
      return false;
    }
    for (auto& m : v.as_object()) {
      // The key text is parsed by a cursor of its own and must be consumed entirely: "12a" stops
      // at 'a', which is not END, and is rejected.
      if (m.key.empty() || !record_detail::starts_number(static_cast<unsigned char>(m.key[0]))) {
        err = NUMERIC_KEY_EXPECTED;
        return false;
      }
      JsonCursor kc(m.key);
      JsonCursor::Number n;
      if (!kc.parse_number(n)) {
        err = kc.error().message;
        return false;
      }
      if (kc.peek() != JsonCursor::END) {
        err = NUMERIC_KEY_EXPECTED;
        return false;
      }
      std::uint64_t key = 0;
      if (!record_detail::check_integer(n, key, JSON_U64, err)) return false;
      std::uint64_t value = 0;
      if (!FieldReader<std::uint64_t>::from_value(m.value, value, err)) return false;
      out.append_unsorted(key, value);
    }
    out.settle();  // numeric order differs from the text order of the object
    return true;
  }
};

// A member that is itself a record, with its own RecordTraits, is read by the same generic record
// readers, one nesting level down.
template <JsonRecord R>
struct FieldReader<R> {
  static bool read(JsonCursor& cur, R& out) { return read_record(cur, out); }
  static bool from_value(JsonValue& v, R& out, std::string& err) { return record_from_value(v, out, err); }
};

// ---- The per-record tables ----

namespace record_detail {

template <class R>
struct Table {
  static constexpr std::size_t N = record_field_count<R>;
  // Each field owns one bit of a std::uint64_t for the seen and required masks, and the byte slot
  // table holds field numbers, so N must stay at most 64.
  static_assert(N <= 64, "a record of more than 64 fields needs a wider seen-mask");

  using CursorFn = bool (*)(JsonCursor&, R&);
  using ValueFn = bool (*)(JsonValue&, R&, std::string&);

  template <std::size_t I>
  static bool read_at(JsonCursor& cur, R& r) {
    constexpr auto& fd = std::get<I>(RecordTraits<R>::fields);
    using T = typename std::remove_cvref_t<decltype(fd)>::value_type;
    return FieldReader<T>::read(cur, r.*(fd.member));
  }
  template <std::size_t I>
  static bool value_at(JsonValue& v, R& r, std::string& err) {
    constexpr auto& fd = std::get<I>(RecordTraits<R>::fields);
    using T = typename std::remove_cvref_t<decltype(fd)>::value_type;
    return FieldReader<T>::from_value(v, r.*(fd.member), err);
  }
  template <std::size_t... I>
  static constexpr std::array<CursorFn, N> make_cursor_fns(std::index_sequence<I...>) {
    return {&read_at<I>...};
  }
  template <std::size_t... I>
  static constexpr std::array<ValueFn, N> make_value_fns(std::index_sequence<I...>) {
    return {&value_at<I>...};
  }
  // Arrays indexed by field number, so read_record can dispatch on a run-time index to a reader
  // chosen at compile time.
  static constexpr std::array<CursorFn, N> cursor_fns = make_cursor_fns(std::make_index_sequence<N>{});
  static constexpr std::array<ValueFn, N> value_fns = make_value_fns(std::make_index_sequence<N>{});

  static constexpr std::array<std::string_view, N> keys = record_keys<R>();

  // Bit i is set when field i is required; MobileCommand, with both fields required, gives 0b11 =
  // 3.
  static constexpr std::uint64_t required_mask() {
    std::uint64_t m = 0;
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((m |= (f.rule == FieldRule::required ? std::uint64_t{1} << i : 0), ++i), ...); },
               RecordTraits<R>::fields);
    return m;
  }
  static constexpr std::uint64_t required = required_mask();

  // Key lookup: an open-addressing table over a cheap hash of length and three
  // bytes, so that a known key costs one comparison.
  static constexpr std::size_t SLOTS = 256;
  // Field numbers run 0..63, so 0xFF never clashes with one. With at most 64 keys in 256 slots an
  // empty slot always remains, which makes every probe end.
  static constexpr std::uint8_t EMPTY = 0xFF;
  // Mixes the length with the first, last and middle bytes. Masking with SLOTS - 1 works only
  // because 256 is a power of two. An empty key hashes to slot 0.
  static constexpr std::size_t slot_of(std::string_view k) {
    std::size_t h = k.size() * 0x9E3779B1u;
    if (!k.empty()) {
      h ^= static_cast<unsigned char>(k[0]) * 131u;
      h ^= static_cast<unsigned char>(k[k.size() - 1]) * 8191u;
      h ^= static_cast<unsigned char>(k[k.size() / 2]) * 524287u;
    }
    return (h ^ (h >> 7) ^ (h >> 15)) & (SLOTS - 1);
  }
  // Linear probing in field order: a key whose slot is taken goes to the next free slot, wrapping
  // at 256.
  static constexpr std::array<std::uint8_t, SLOTS> make_slots() {
    std::array<std::uint8_t, SLOTS> slots{};
    for (auto& s : slots) s = EMPTY;
    for (std::size_t i = 0; i < N; ++i) {
      std::size_t at = slot_of(keys[i]);
      while (slots[at] != EMPTY) at = (at + 1) & (SLOTS - 1);
      slots[at] = static_cast<std::uint8_t>(i);
    }
    return slots;
  }
  static constexpr std::array<std::uint8_t, SLOTS> slots = make_slots();

  // Field number of a key, or N.
  static std::size_t lookup(std::string_view key) {
    // Probes from the key's slot until a same_text match or an empty slot; an unknown key costs
    // comparisons up to that empty slot.
    for (std::size_t at = slot_of(key);; at = (at + 1) & (SLOTS - 1)) {
      std::uint8_t i = slots[at];
      if (i == EMPTY) return N;
      if (same_text(keys[i], key)) return i;
    }
  }
  // The first required field at or after position `from` that is missing from `seen`.
  static std::size_t first_missing(std::uint64_t seen, std::size_t from) {
    // Scanning from `from` lets the array form skip fields it has already filled by position.
    for (std::size_t i = from; i < N; ++i)
      if ((required >> i & 1) && !(seen >> i & 1)) return i;
    return N;
  }
};

}  // namespace record_detail

template <class R>
bool read_record(JsonCursor& cur, R& out) {
  using Tb = record_detail::Table<R>;
  int c = cur.skip_ws();
  if (c == '{') {
    if (!cur.enter()) return false;
    std::uint64_t seen = 0;
    std::size_t expected = 0;
    bool first = true;
    for (;;) {
      int s = cur.map_next(first);
      if (s < 0) return false;
      if (s == 0) break;
      std::string_view key;
      std::size_t id;
      // expected = id + 1 means input written in table order matches every key with take_key and
      // needs no hashing. After an unknown key, id = N, so expected is N + 1 and the next key goes
      // to lookup.
      if (expected < Tb::N && cur.take_key(Tb::keys[expected])) {
        key = Tb::keys[expected];
        id = expected;
      } else {
        if (!cur.parse_key(key)) return false;
        id = Tb::lookup(key);
      }
      expected = id + 1;
      if (id < Tb::N) {
        // Repeats are rejected here on the cursor path, while record_from_value reads a repeated
        // key again.
        if (seen >> id & 1) return cur.fail_here(record_detail::ticked("duplicate field", key));
        seen |= std::uint64_t{1} << id;
        if (!cur.colon() || !Tb::cursor_fns[id](cur, out)) return false;
      } else {
        // An unknown key's value is skipped whole, whatever its shape.
        if (!cur.colon() || !cur.skip_value()) return false;
      }
    }
    // Absent keys are settled once the closing brace has been read, so the error's
    // position counts that brace.
    cur.bump();
    std::size_t missing = Tb::first_missing(seen, 0);
    if (missing < Tb::N) return cur.fail_here(record_detail::ticked("missing field", Tb::keys[missing]));
    cur.leave();
    return true;
  }
  if (c == '[') {
    if (!cur.enter()) return false;
    bool first = true;
    std::size_t i = 0;
    // The array form fills fields by position, from 0 upward, and stops at N elements or at the
    // closing bracket.
    for (; i < Tb::N; ++i) {
      int s = cur.seq_next(first);
      if (s < 0) return false;
      if (s == 0) break;
      if (!Tb::cursor_fns[i](cur, out)) return false;
    }
    // A short array is accepted when none of the fields it did not reach is required, as with
    // every PerfSummary or PerformanceMetrics field.
    if (i < Tb::N) {
      cur.bump();  // the array has ended: its "]" counts in the position of a length error
      std::size_t missing = Tb::first_missing(0, i);
      if (missing < Tb::N)
        return cur.fail_here(record_detail::invalid_length(missing, RecordTraits<R>::short_array));
    } else if (!cur.end_fixed_seq()) {
      return false;
    }
    cur.leave();
    return true;
  }
  return cur.fail_invalid_type(RecordTraits<R>::expecting);
}

// Builds a record from an already parsed value. Unknown keys are ignored, and a key present twice
// is simply read again, so the later value is the one that remains.
template <class R>
bool record_from_value(JsonValue& value, R& out, std::string& err) {
  using Tb = record_detail::Table<R>;
  if (value.is_object()) {
    std::uint64_t seen = 0;
    for (auto& m : value.as_object()) {
      std::size_t id = Tb::lookup(m.key);
      if (id >= Tb::N) continue;
      seen |= std::uint64_t{1} << id;
      if (!Tb::value_fns[id](m.value, out, err)) return false;
    }
    std::size_t missing = Tb::first_missing(seen, 0);
    if (missing < Tb::N) {
      err = record_detail::ticked("missing field", Tb::keys[missing]);
      return false;
    }
    return true;
  }
  if (value.is_array()) {
    auto& items = value.as_array();
    // The first N elements are read before a long array is rejected. A MobileCommand array of 3
    // gives "invalid length 3, expected fewer elements in array".
    std::size_t n = std::min(items.size(), Tb::N);
    for (std::size_t i = 0; i < n; ++i)
      if (!Tb::value_fns[i](items[i], out, err)) return false;
    if (items.size() < Tb::N) {
      std::size_t missing = Tb::first_missing(0, items.size());
      if (missing < Tb::N) {
        err = record_detail::invalid_length(missing, RecordTraits<R>::short_array);
        return false;
      }
    } else if (items.size() > Tb::N) {
      err = record_detail::invalid_length(items.size(), "fewer elements in array");
      return false;
    }
    return true;
  }
  err = record_detail::invalid_type(describe_json_value(value), RecordTraits<R>::expecting);
  return false;
}

// ---- Whole-input readers of any field type (a record, a list, ...) ----

template <class T>
Result<T> read_json_value_as(JsonValue value) {
  // Starts from a value-initialised T, so fields the input leaves out keep their default values.
  T out{};
  std::string err;
  if (!FieldReader<T>::from_value(value, out, err)) return fail(std::move(err));
  return out;
}

template <class T>
Result<T> read_json_cursor_as(JsonCursor& cur) {
  T out{};
  // The value must read and finish() must then succeed; the error text comes from the cursor in
  // either case.
  if (!FieldReader<T>::read(cur, out) || !cur.finish()) return fail(cur.error().text());
  return out;
}

template <class T>
Result<T> read_json_text_as(std::string_view text) {
  JsonCursor cur(text);
  return read_json_cursor_as<T>(cur);
}

template <class T>
Result<T> read_json_file_as(int fd) {
  // nullopt sets no byte limit, where the bounded form passes its limit.
  JsonCursor cur(fd, std::nullopt);
  return read_json_cursor_as<T>(cur);
}

template <class T>
Result<T> read_json_bounded_as(int fd, std::uint64_t limit) {
  JsonCursor cur(fd, limit);
  return read_json_cursor_as<T>(cur);
}

}  // namespace tavrin
