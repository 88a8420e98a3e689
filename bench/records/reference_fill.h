/*
 * Fills our TestSession records from simdjson (DOM or On-Demand) and nlohmann documents, and
 * builds nlohmann documents from the records. A trait template per field type (SimdFill,
 * NlohmannFill) is specialised for strings, bools, doubles, range-checked integers, optionals,
 * vectors, TextMap, U64CountMap and whole records. A record is filled by walking its object's
 * members: each key is mapped to a field id through record_detail::Table, then dispatched through
 * a compile-time array of function pointers (SimdTable, NlohmannTable) that fills the matching
 * member. A 64-bit mask of seen ids decides at the end whether a required field is missing. For
 * simdjson, DomApi and OnDemandApi adapt how a value is stepped through, so one template serves
 * both interfaces.
 */
#pragma once
// The reference parsers doing our reader's work: their documents fill our records, driven by the
// same field tables and the same key lookup, into the same compact forms (lists at their exact
// size, maps settled). Only the parse differs, so a row beside ours compares parsers, not fillers.
// Like our reader they refuse a wrong type, an integer out of its range and a missing required key,
// and they take a record's keys and a map's keys in the order last seen before looking them up.
#include <array>
#include <charconv>
#include <limits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/record_reader.h"
#include "records/test_session.h"

#if TAVRIN_REFERENCE_SIMDJSON
#include <simdjson.h>
#endif
#if TAVRIN_REFERENCE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace tavrin::reference {

template <class T>
bool fits(std::uint64_t u, T& out) {
  // The value is compared in the unsigned 64-bit domain before narrowing. For T = std::uint8_t,
  // 300 fails and 255 is stored.
  if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
  out = static_cast<T>(u);
  return true;
}
template <class T>
bool fits_signed(std::int64_t i, T& out) {
  // For T = std::int8_t, -129 and 128 fail, while -128 and 127 are stored unchanged.
  if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
    return false;
  out = static_cast<T>(i);
  return true;
}

inline bool histogram_key(std::string_view text, std::uint64_t& key) {
  // The whole key must be consumed. "12" gives 12, but "12x" stops before the x and fails.
  // Unsigned from_chars takes no sign, so "-1" fails as well.
  auto r = std::from_chars(text.data(), text.data() + text.size(), key);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

#if TAVRIN_REFERENCE_SIMDJSON

// One filler for both simdjson interfaces: `Api` says how to step through a value.
struct DomApi {
  using Value = simdjson::dom::element;
  static bool is_null(Value& v) { return v.is_null(); }
  template <class F>
  static bool each_member(Value& v, F&& f) {
    simdjson::dom::object o;
    if (v.get_object().get(o)) return false;
    for (auto [key, value] : o)
      if (!f(key, value)) return false;
    return true;
  }
  template <class F>
  static bool each_element(Value& v, F&& f) {
    simdjson::dom::array a;
    if (v.get_array().get(a)) return false;
    for (Value e : a)
      if (!f(e)) return false;
    return true;
  }
};

struct OnDemandApi {
  using Value = simdjson::ondemand::value;
  // This yields true only when the query succeeded and reported null. An error counts as not null,
  // so the optional's inner filler then runs and refuses the value.
  static bool is_null(Value& v) {
    bool null = false;
    return !v.is_null().get(null) && null;
  }
  template <class F>
  static bool each_member(Value& v, F&& f) {
    simdjson::ondemand::object o;
    if (v.get_object().get(o)) return false;
    for (auto member : o) {
      simdjson::ondemand::field field;
      std::string_view key;
      // The key is unescaped before it is compared, so an escaped key still matches the table's
      // plain text.
      if (std::move(member).get(field) || field.unescaped_key().get(key)) return false;
      if (!f(key, field.value())) return false;
    }
    return true;
  }
  template <class F>
  static bool each_element(Value& v, F&& f) {
    simdjson::ondemand::array a;
    if (v.get_array().get(a)) return false;
    for (auto element : a) {
      Value e;
      if (std::move(element).get(e) || !f(e)) return false;
    }
    return true;
  }
};

template <class Api, class T>
struct SimdFill;

// Field fillers of a record by field number, as our reader's table holds them.
template <class Api, class R>
struct SimdTable {
  using Fn = bool (*)(typename Api::Value&, R&);
  // The ids are 0..N-1 in the order of RecordTraits<R>::fields. The mask in simd_fill_record gives
  // one bit to each id, so it only covers ids below 64.
  static constexpr std::size_t N = record_field_count<R>;
  template <std::size_t I>
  static bool at(typename Api::Value& v, R& r) {
    // The member pointer in the field descriptor selects which member of the record this entry
    // writes.
    constexpr auto& fd = std::get<I>(RecordTraits<R>::fields);
    using T = typename std::remove_cvref_t<decltype(fd)>::value_type;
    return SimdFill<Api, T>::fill(v, r.*(fd.member));
  }
  template <std::size_t... I>
  static constexpr std::array<Fn, N> make(std::index_sequence<I...>) {
    return {&at<I>...};
  }
  // The array is built once at compile time, so a field id turns into a single indirect call with
  // no per-key switch.
  static constexpr std::array<Fn, N> fns = make(std::make_index_sequence<N>{});
};

template <class Api, class R>
bool simd_fill_record(typename Api::Value& v, R& out) {
  using Tb = record_detail::Table<R>;
  std::uint64_t seen = 0;
  std::size_t expected = 0;
  bool ok = Api::each_member(v, [&](std::string_view key, typename Api::Value& value) {
    // The key at the position after the last matched field is tried first, with one compare. When
    // keys arrive in table order, every member avoids a full lookup. If key 3 matches, position 4
    // is guessed next. An unknown key pushes the guess to N or past it, which sends the following
    // key to lookup.
    const std::size_t id = expected < Tb::N && same_text(Tb::keys[expected], key) ? expected : Tb::lookup(key);
    expected = id + 1;
    // A key that is not in the table is skipped, not refused.
    if (id >= Tb::N) return true;
    // A repeated field fails the record: with id 5 already seen, seen >> 5 & 1 is 1.
    if (seen >> id & 1) return false;
    seen |= std::uint64_t{1} << id;
    return SimdTable<Api, R>::fns[id](value, out);
  });
  // The record is accepted only if first_missing, scanning from field 0, reports no missing field
  // by returning N.
  return ok && Tb::first_missing(seen, 0) == Tb::N;
}

template <class Api>
struct SimdFill<Api, std::string> {
  static bool fill(typename Api::Value& v, std::string& out) {
    std::string_view s;
    if (v.get_string().get(s)) return false;
    out.assign(s);
    return true;
  }
};
template <class Api>
struct SimdFill<Api, bool> {
  static bool fill(typename Api::Value& v, bool& out) { return !v.get_bool().get(out); }
};
template <class Api>
struct SimdFill<Api, double> {
  static bool fill(typename Api::Value& v, double& out) { return !v.get_double().get(out); }
};
template <class Api, class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
struct SimdFill<Api, T> {
  static bool fill(typename Api::Value& v, T& out) {
    if constexpr (std::is_signed_v<T>) {
      std::int64_t i = 0;
      return !v.get_int64().get(i) && fits_signed(i, out);
    } else {
      std::uint64_t u = 0;
      return !v.get_uint64().get(u) && fits(u, out);
    }
  }
};
template <class Api, class T>
struct SimdFill<Api, std::optional<T>> {
  static bool fill(typename Api::Value& v, std::optional<T>& out) {
    if (Api::is_null(v)) {
      out.reset();
      return true;
    }
    out.emplace();
    return SimdFill<Api, T>::fill(v, *out);
  }
};
template <class Api, class T>
struct SimdFill<Api, std::vector<T>> {
  static bool fill(typename Api::Value& v, std::vector<T>& out) {
    out.clear();
    // Numbers are gathered in a thread-local scratch that keeps its capacity across calls. The
    // output is then assigned once at its exact length, with no growth slack.
    if constexpr (std::is_arithmetic_v<T>) {
      thread_local std::vector<T> scratch;
      scratch.clear();
      bool ok = Api::each_element(v, [&](typename Api::Value& e) {
        scratch.emplace_back();
        return SimdFill<Api, T>::fill(e, scratch.back());
      });
      out.assign(scratch.begin(), scratch.end());
      return ok;
    } else {
      // Elements of other types are built in place in the output, since each may own heap blocks
      // of its own.
      return Api::each_element(v, [&](typename Api::Value& e) {
        out.emplace_back();
        return SimdFill<Api, T>::fill(e, out.back());
      });
    }
  }
};
template <class Api, class V>
struct SimdFill<Api, TextMap<V>> {
  static bool fill(typename Api::Value& v, TextMap<V>& out) {
    out.clear();
    // Both scratch buffers are per thread and per V instantiation. expected_keys holds the keys of
    // the last map this thread filled.
    thread_local std::vector<std::pair<MetricKey, V>> scratch;
    thread_local std::vector<MetricKey> expected_keys;  // as our reader keeps them
    scratch.clear();
    bool as_expected = true;
    bool ok = Api::each_member(v, [&](std::string_view key, typename Api::Value& value) {
      MetricKey k;
      const std::size_t at = scratch.size();
      // A key that matches the stored key at the same position reuses that stored MetricKey
      // instead of building one from the text. Filling {"a":1,"b":2} twice builds keys only the
      // first time.
      if (at < expected_keys.size() && same_text(expected_keys[at].view(), key)) {
        k = expected_keys[at];
      } else {
        as_expected = false;
        k = MetricKey(key);
      }
      V item{};
      if (!SimdFill<Api, V>::fill(value, item)) return false;
      scratch.emplace_back(std::move(k), std::move(item));
      return true;
    });
    // The key list is rebuilt only when this map differed from the stored list by position or by
    // count. Otherwise the stored list is left untouched.
    if (!as_expected || scratch.size() != expected_keys.size()) {
      expected_keys.clear();
      for (const auto& e : scratch) {
        // Storing stops at the first key that would exceed EXPECTED_KEYS_MAX entries or
        // EXPECTED_KEY_MAX_BYTES, or that is not written_as_itself. Later keys of such a map
        // always take the MetricKey(key) path.
        if (expected_keys.size() == EXPECTED_KEYS_MAX || e.first.view().size() > EXPECTED_KEY_MAX_BYTES ||
            !record_detail::written_as_itself(e.first.view()))
          break;
        expected_keys.push_back(e.first);
      }
    }
    out.assign(scratch);
    scratch.clear();
    return ok;
  }
};
template <class Api>
struct SimdFill<Api, U64CountMap> {
  static bool fill(typename Api::Value& v, U64CountMap& out) {
    out.clear();
    thread_local std::vector<std::pair<std::uint64_t, std::uint64_t>> scratch;
    scratch.clear();
    bool ok = Api::each_member(v, [&](std::string_view key, typename Api::Value& value) {
      std::uint64_t k = 0, n = 0;
      // Each key must be a whole decimal unsigned 64-bit integer, and each count an unsigned
      // 64-bit value.
      if (!histogram_key(key, k) || value.get_uint64().get(n)) return false;
      scratch.emplace_back(k, n);
      return true;
    });
    out.assign(scratch);
    return ok;
  }
};
template <class Api, JsonRecord R>
struct SimdFill<Api, R> {
  static bool fill(typename Api::Value& v, R& out) { return simd_fill_record<Api>(v, out); }
};

// simdjson's DOM: the whole document parsed, then walked.
inline bool fill_from_simdjson_dom(simdjson::dom::parser& parser, const simdjson::padded_string& text, TestSession& out) {
  simdjson::dom::element doc;
  // The DOM parse reads the whole document before any field is filled. Any parse error fails the
  // fill.
  if (parser.parse(text).get(doc)) return false;
  return SimdFill<DomApi, TestSession>::fill(doc, out);
}

// simdjson's On-Demand: parsed as the walk asks for each value.
inline bool fill_from_simdjson_on_demand(simdjson::ondemand::parser& parser, const simdjson::padded_string& text,
                                         TestSession& out) {
  simdjson::ondemand::document doc;
  simdjson::ondemand::value root;
  // The fillers take a value, so the document's root value is taken out first. iterate does only
  // light indexing, and later parse errors surface inside the fillers.
  if (parser.iterate(text).get(doc) || doc.get_value().get(root)) return false;
  return SimdFill<OnDemandApi, TestSession>::fill(root, out);
}

#endif  // TAVRIN_REFERENCE_SIMDJSON

#if TAVRIN_REFERENCE_NLOHMANN

template <class T>
struct NlohmannFill;

template <class R>
bool nlohmann_fill_record(const nlohmann::json& v, R& out);

template <>
struct NlohmannFill<std::string> {
  static bool fill(const nlohmann::json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get_ref<const std::string&>();
    return true;
  }
  static nlohmann::json make(const std::string& v) { return v; }
};
template <>
struct NlohmannFill<bool> {
  static bool fill(const nlohmann::json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  }
  static nlohmann::json make(bool v) { return v; }
};
template <>
struct NlohmannFill<double> {
  static bool fill(const nlohmann::json& v, double& out) {
    // Every JSON number is accepted here, integers included, and converted to double.
    if (!v.is_number()) return false;
    out = v.get<double>();
    return true;
  }
  static nlohmann::json make(double v) { return v; }
};
template <class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
struct NlohmannFill<T> {
  static bool fill(const nlohmann::json& v, T& out) {
    // Any non-negative integer is checked against T's maximum. A signed T also accepts negative
    // integers through fits_signed. Floating-point numbers match neither branch and are refused.
    if (v.is_number_unsigned()) return fits(v.get<std::uint64_t>(), out);
    if constexpr (std::is_signed_v<T>) {
      if (v.is_number_integer()) return fits_signed(v.get<std::int64_t>(), out);
    }
    return false;
  }
  static nlohmann::json make(T v) { return v; }
};
template <class T>
struct NlohmannFill<std::optional<T>> {
  static bool fill(const nlohmann::json& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    out.emplace();
    return NlohmannFill<T>::fill(v, *out);
  }
  // An empty optional becomes a default-constructed json, which is null.
  static nlohmann::json make(const std::optional<T>& v) { return v ? NlohmannFill<T>::make(*v) : nlohmann::json(); }
};
template <class T>
struct NlohmannFill<std::vector<T>> {
  static bool fill(const nlohmann::json& v, std::vector<T>& out) {
    out.clear();
    if (!v.is_array()) return false;
    // Reserving the array's own size makes the list end at its exact length.
    out.reserve(v.size());
    for (const auto& e : v) {
      out.emplace_back();
      if (!NlohmannFill<T>::fill(e, out.back())) return false;
    }
    return true;
  }
  static nlohmann::json make(const std::vector<T>& v) {
    nlohmann::json a = nlohmann::json::array();
    for (const T& e : v) a.push_back(NlohmannFill<T>::make(e));
    return a;
  }
};
template <class V>
struct NlohmannFill<TextMap<V>> {
  static bool fill(const nlohmann::json& v, TextMap<V>& out) {
    out.clear();
    if (!v.is_object()) return false;
    std::vector<std::pair<MetricKey, V>> entries;
    entries.reserve(v.size());
    for (const auto& [key, value] : v.items()) {
      V item{};
      if (!NlohmannFill<V>::fill(value, item)) return false;
      entries.emplace_back(MetricKey(key), std::move(item));
    }
    out.assign(entries);
    return true;
  }
  static nlohmann::json make(const TextMap<V>& m) {
    nlohmann::json o = nlohmann::json::object();
    // MetricKey::str() gives the object key; fill turns each key back with MetricKey(key).
    for (const auto& [k, v] : m) o[k.str()] = NlohmannFill<V>::make(v);
    return o;
  }
};
template <>
struct NlohmannFill<U64CountMap> {
  static bool fill(const nlohmann::json& v, U64CountMap& out) {
    out.clear();
    if (!v.is_object()) return false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
    entries.reserve(v.size());
    for (const auto& [key, value] : v.items()) {
      std::uint64_t k = 0;
      if (!histogram_key(key, k) || !value.is_number_unsigned()) return false;
      entries.emplace_back(k, value.get<std::uint64_t>());
    }
    out.assign(entries);
    return true;
  }
  static nlohmann::json make(const U64CountMap& m) {
    nlohmann::json o = nlohmann::json::object();
    // Keys are written in decimal with std::to_string, the form histogram_key parses back.
    for (auto [k, v] : m) o[std::to_string(k)] = v;
    return o;
  }
};
template <JsonRecord R>
struct NlohmannFill<R> {
  static bool fill(const nlohmann::json& v, R& out) { return nlohmann_fill_record(v, out); }
  // The record as nlohmann's document: the input of its writer row.
  static nlohmann::json make(const R& r) {
    nlohmann::json o = nlohmann::json::object();
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& fd) {
            // Read-only fields are left out of the built document, so it holds only the fields our
            // writer emits.
            if (fd.rule == FieldRule::read_only) return;
            using T = typename std::remove_cvref_t<decltype(fd)>::value_type;
            o[std::string(fd.key)] = NlohmannFill<T>::make(r.*(fd.member));
          };
          (one(f), ...);
        },
        RecordTraits<R>::fields);
    return o;
  }
};

template <class R>
struct NlohmannTable {
  using Fn = bool (*)(const nlohmann::json&, R&);
  static constexpr std::size_t N = record_field_count<R>;
  template <std::size_t I>
  static bool at(const nlohmann::json& v, R& r) {
    constexpr auto& fd = std::get<I>(RecordTraits<R>::fields);
    using T = typename std::remove_cvref_t<decltype(fd)>::value_type;
    return NlohmannFill<T>::fill(v, r.*(fd.member));
  }
  template <std::size_t... I>
  static constexpr std::array<Fn, N> make(std::index_sequence<I...>) {
    return {&at<I>...};
  }
  static constexpr std::array<Fn, N> fns = make(std::make_index_sequence<N>{});
};

template <class R>
bool nlohmann_fill_record(const nlohmann::json& v, R& out) {
  using Tb = record_detail::Table<R>;
  if (!v.is_object()) return false;
  std::uint64_t seen = 0;
  // nlohmann::json keeps object members in a std::map, so items() yields keys in sorted order
  // rather than document order. Each key therefore goes through a full lookup, with no positional
  // guess.
  for (const auto& [key, value] : v.items()) {
    const std::size_t id = Tb::lookup(key);
    // As in the simdjson path, keys that are not in the table are skipped.
    if (id >= Tb::N) continue;
    seen |= std::uint64_t{1} << id;
    if (!NlohmannTable<R>::fns[id](value, out)) return false;
  }
  // As in simd_fill_record, the record fails if first_missing reports a missing field, meaning it
  // returns something other than N.
  return Tb::first_missing(seen, 0) == Tb::N;
}

#endif  // TAVRIN_REFERENCE_NLOHMANN

}  // namespace tavrin::reference
