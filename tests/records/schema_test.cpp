// A record declared outside the records library needs only its field table.
#include <gtest/gtest.h>

#include <cmath>

#include "records/schema.h"

namespace tavrin {
namespace {
// A record unrelated to the records library, covering a string, unsigned and real numbers, an
// optional integer, a list and a boolean.
struct AppEntry {
  std::string package_name;
  std::uint32_t pid = 0;
  double cpu_usage = 0.0;
  std::optional<std::int64_t> delta;
  std::vector<std::string> hints;
  bool is_system = false;
};
}  // namespace

template <>
struct RecordTraits<AppEntry> {
  static constexpr std::string_view expecting = "struct AppEntry";
  static constexpr std::string_view short_array = "";
  // Table order sets both the written key order and the field ids; hints is marked read_only.
  static constexpr auto fields = std::make_tuple(
      field("package_name", &AppEntry::package_name), field("pid", &AppEntry::pid),
      field("cpu_usage", &AppEntry::cpu_usage), field("delta", &AppEntry::delta),
      field("hints", &AppEntry::hints, FieldRule::read_only), field("is_system", &AppEntry::is_system));
};

namespace {

TEST(RecordSchema, RecordDeclaredElsewhereWritesInTableOrder) {
  AppEntry a{"com.a\"b", 42, 3.5, std::nullopt, {"never written"}, true};
  std::string out;
  write_record(out, a);
  // hints, being read_only, is left out of the output, and an empty optional is written as null.
  EXPECT_EQ(out, R"({"package_name":"com.a\"b","pid":42,"cpu_usage":3.5,"delta":null,"is_system":true})");
  a.delta = -7;
  a.cpu_usage = std::nan("");
  // A NaN real is written as null, and the value form sorts keys.
  EXPECT_EQ(json_value_to_text(record_to_json_value(a)),
            R"({"cpu_usage":null,"delta":-7,"is_system":true,"package_name":"com.a\"b","pid":42})");
  out.clear();
  write_record_list(out, std::vector<AppEntry>{});
  EXPECT_EQ(out, "[]");
  // read_only fields still take an id: hints is 4 and is_system 5, and an unknown name gets 6, the
  // table size.
  EXPECT_EQ(record_field_id<AppEntry>("is_system"), 5u);
  EXPECT_EQ(record_field_id<AppEntry>("nope"), 6u);
}

}  // namespace
}  // namespace tavrin
