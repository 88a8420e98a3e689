#pragma once
// Declaring a record: a field table per record drives one generic writer, one
// generic JSON-value builder and (inside src/records) one generic reader.
//
//   struct RunningApp { std::string package_name; std::uint32_t pid = 0; };
//   template <> struct RecordTraits<RunningApp> {
//     static constexpr std::string_view expecting = "struct RunningApp";
//     static constexpr std::string_view short_array = "";   // "" when no array form length error
//     static constexpr auto fields = std::make_tuple(
//         field("package_name", &RunningApp::package_name),
//         field("pid", &RunningApp::pid));
//   };
//   write_record(out, app);            // {"package_name":"..","pid":7}
//   record_to_json_value(app);         // the same, keys sorted
//
// Keys are written in the table's order. Field rules say what a reader does when
// a key is absent; read_only fields are read but never written.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/json.h"
#include "records/maps.h"

namespace tavrin {

enum class FieldRule : std::uint8_t {
  defaulted,  // absent key keeps the struct's default value
  required,   // absent key fails with "missing field `key`"
  read_only,  // like defaulted, but never written
};

template <class R, class T>
struct FieldDesc {
  using record_type = R;
  using value_type = T;
  std::string_view key;
  T R::*member;
  FieldRule rule;
};

template <class R, class T>
constexpr FieldDesc<R, T> field(std::string_view key, T R::*member, FieldRule rule = FieldRule::defaulted) {
  return FieldDesc<R, T>{key, member, rule};
}

// Specialise for each record (see the top of this file).
template <class R>
struct RecordTraits;

template <class R>
concept JsonRecord = requires { RecordTraits<R>::fields; RecordTraits<R>::expecting; };

template <class R>
inline constexpr std::size_t record_field_count = std::tuple_size_v<std::remove_cv_t<decltype(RecordTraits<R>::fields)>>;

// ---- Field types: how each is written and what it is expected to be ----

template <class T>
struct JsonFieldType;

// Each field type writes through a JsonStage (stage); write() is the same into a text.
template <class T>
void write_staged(std::string& out, const T& v) {
  JsonStage stage(out);
  JsonFieldType<T>::stage(stage, v);
}

template <>
struct JsonFieldType<std::string> {
  static constexpr std::string_view expecting = "a string";
  static void stage(JsonStage& st, const std::string& v) { stage_json_string(st, v); }
  static void write(std::string& out, const std::string& v) { write_json_string(out, v); }
  static JsonValue to_value(const std::string& v) { return JsonValue(v); }
};
template <>
struct JsonFieldType<bool> {
  static constexpr std::string_view expecting = "a boolean";
  static void stage(JsonStage& st, bool v) { st.put(v ? std::string_view("true") : std::string_view("false")); }
  static void write(std::string& out, bool v) { write_json_bool(out, v); }
  static JsonValue to_value(bool v) { return JsonValue(v); }
};
template <>
struct JsonFieldType<double> {
  static constexpr std::string_view expecting = JSON_F64;
  static void stage(JsonStage& st, double v) { st.commit(format_json_real(st.room(JSON_NUMBER_MAX_BYTES), v)); }
  static void write(std::string& out, double v) { write_json_real(out, v); }
  static JsonValue to_value(double v) { return std::isfinite(v) ? JsonValue(v) : JsonValue(); }
};

template <class T, std::string_view const& Name>
struct JsonIntegerType {
  static constexpr std::string_view expecting = Name;
  static void stage(JsonStage& st, T v) {
    char* p = st.room(JSON_NUMBER_MAX_BYTES);
    if constexpr (std::is_signed_v<T>) {
      st.commit(format_json_i64(p, static_cast<std::int64_t>(v)));
    } else {
      st.commit(format_json_u64(p, static_cast<std::uint64_t>(v)));
    }
  }
  static void write(std::string& out, T v) {
    if constexpr (std::is_signed_v<T>) {
      write_json_i64(out, static_cast<std::int64_t>(v));
    } else {
      write_json_u64(out, static_cast<std::uint64_t>(v));
    }
  }
  static JsonValue to_value(T v) {
    if constexpr (std::is_signed_v<T>) {
      return JsonValue(static_cast<std::int64_t>(v));
    } else {
      return JsonValue(static_cast<std::uint64_t>(v));
    }
  }
};
template <>
struct JsonFieldType<std::uint64_t> : JsonIntegerType<std::uint64_t, JSON_U64> {};
template <>
struct JsonFieldType<std::uint32_t> : JsonIntegerType<std::uint32_t, JSON_U32> {};
template <>
struct JsonFieldType<std::uint16_t> : JsonIntegerType<std::uint16_t, JSON_U16> {};
template <>
struct JsonFieldType<std::int64_t> : JsonIntegerType<std::int64_t, JSON_I64> {};
template <>
struct JsonFieldType<std::int32_t> : JsonIntegerType<std::int32_t, JSON_I32> {};

template <class T>
struct JsonFieldType<std::optional<T>> {
  static constexpr std::string_view expecting = JsonFieldType<T>::expecting;
  static void stage(JsonStage& st, const std::optional<T>& v) {
    if (v) {
      JsonFieldType<T>::stage(st, *v);
    } else {
      st.put("null");
    }
  }
  static void write(std::string& out, const std::optional<T>& v) { write_staged(out, v); }
  static JsonValue to_value(const std::optional<T>& v) { return v ? JsonFieldType<T>::to_value(*v) : JsonValue(); }
};

template <class T>
struct JsonFieldType<std::vector<T>> {
  static constexpr std::string_view expecting = "a sequence";
  static void stage(JsonStage& st, const std::vector<T>& v) {
    st.put('[');
    bool first = true;
    for (const T& e : v) {
      if (!first) st.put(',');
      first = false;
      JsonFieldType<T>::stage(st, e);
    }
    st.put(']');
  }
  static void write(std::string& out, const std::vector<T>& v) { write_staged(out, v); }
  static JsonValue to_value(const std::vector<T>& v) {
    JsonArray a;
    a.reserve(v.size());
    for (const T& e : v) a.push_back(JsonFieldType<T>::to_value(e));
    return JsonValue(std::move(a));
  }
};

template <class V>
struct JsonFieldType<TextMap<V>> {
  static constexpr std::string_view expecting = "a map";
  static void stage(JsonStage& st, const TextMap<V>& m) {
    st.put('{');
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) st.put(',');
      first = false;
      stage_json_string(st, k.view());
      st.put(':');
      JsonFieldType<V>::stage(st, v);
    }
    st.put('}');
  }
  static void write(std::string& out, const TextMap<V>& m) { write_staged(out, m); }
  static JsonValue to_value(const TextMap<V>& m) {
    std::vector<JsonMember> members;
    members.reserve(m.size());
    for (const auto& [k, v] : m) members.push_back(JsonMember{k.str(), JsonFieldType<V>::to_value(v)});
    return make_object(std::move(members));
  }
};

template <>
struct JsonFieldType<U64CountMap> {
  static constexpr std::string_view expecting = "a map";
  static void stage(JsonStage& st, const U64CountMap& m) {
    st.put('{');
    bool first = true;
    for (auto [k, v] : m) {
      char* p = st.room(2 * JSON_NUMBER_MAX_BYTES + 4);
      if (!first) *p++ = ',';
      first = false;
      *p++ = '"';
      p = format_json_u64(p, k);
      *p++ = '"';
      *p++ = ':';
      st.commit(format_json_u64(p, v));
    }
    st.put('}');
  }
  static void write(std::string& out, const U64CountMap& m) { write_staged(out, m); }
  static JsonValue to_value(const U64CountMap& m) {
    // Keyed by the decimal texts, then ordered as text ("100" before "16").
    std::vector<JsonMember> members;
    members.reserve(m.size());
    for (auto [k, v] : m) members.push_back(JsonMember{std::to_string(k), JsonValue(v)});
    return make_object(std::move(members));
  }
};

template <class R>
void write_record(std::string& out, const R& record);
template <class R>
void stage_record(JsonStage& st, const R& record);
template <class R>
JsonValue record_to_json_value(const R& record);

template <JsonRecord R>
struct JsonFieldType<R> {
  static constexpr std::string_view expecting = RecordTraits<R>::expecting;
  static void stage(JsonStage& st, const R& v) { stage_record(st, v); }
  static void write(std::string& out, const R& v) { write_record(out, v); }
  static JsonValue to_value(const R& v) { return record_to_json_value(v); }
};

// ---- Generic writer and value builder ----

template <class R>
void stage_record(JsonStage& st, const R& record) {
  st.put('{');
  bool first = true;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          if (fd.rule == FieldRule::read_only) return;
          char* p = st.room(fd.key.size() + 4);
          if (!first) *p++ = ',';
          first = false;
          *p++ = '"';
          std::memcpy(p, fd.key.data(), fd.key.size());  // declared keys need no escaping
          p += fd.key.size();
          *p++ = '"';
          *p++ = ':';
          st.commit(p);
          using T = typename std::remove_cvref_t<decltype(fd)>::value_type;
          JsonFieldType<T>::stage(st, record.*(fd.member));
        };
        (one(f), ...);
      },
      RecordTraits<R>::fields);
  st.put('}');
}

template <class R>
void write_record(std::string& out, const R& record) {
  JsonStage st(out);
  stage_record(st, record);
}

template <class R>
JsonValue record_to_json_value(const R& record) {
  std::vector<JsonMember> members;
  members.reserve(record_field_count<R>);
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          if (fd.rule == FieldRule::read_only) return;
          using T = typename std::remove_cvref_t<decltype(fd)>::value_type;
          members.push_back(JsonMember{std::string(fd.key), JsonFieldType<T>::to_value(record.*(fd.member))});
        };
        (one(f), ...);
      },
      RecordTraits<R>::fields);
  return make_object(std::move(members));
}

// A list of records as a JSON array.
template <class R>
void write_record_list(std::string& out, const std::vector<R>& list) {
  JsonFieldType<std::vector<R>>::write(out, list);
}

// The keys of a record in declared order.
template <class R>
constexpr std::array<std::string_view, record_field_count<R>> record_keys() {
  return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
                    RecordTraits<R>::fields);
}

// Field number of a key (0-based, declared order), or the field count for any other key.
// Byte-for-byte comparison; case matters.
template <class R>
std::size_t record_field_id(std::string_view key) {
  static constexpr auto keys = record_keys<R>();
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return i;
  return keys.size();
}

}  // namespace tavrin
