/*
 * Checks the JSON writer's text against exact expected bytes and against its own parser. Reals are
 * checked three ways: layout, bit-exact read-back, and shortest digits against std::to_chars.
 * Strings are checked for escapes and for matching output between the staged vector writer and the
 * plain string writer. Value objects, the object writer's separators and finite_or_zero's effect
 * on saved samples are covered too.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "records/json.h"
#include "records/performance_metrics.h"
#include "records/schema.h"

namespace tavrin {
namespace {

// Each call writes into a fresh string, so the result holds only the real's own text.
std::string real_text(double v) {
  std::string s;
  write_json_real(s, v);
  return s;
}

// The table fixes the layout: whole values keep a ".0", and values from 0.00001 up to 1e15 are
// written plainly. Smaller or larger values switch to exponent form, so 0.0000099 becomes "9.9e-6"
// and 1e16 becomes "1e+16". NaN and both infinities become null.
TEST(JsonWriter, RealLayout) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {60.0, "60.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {16.67, "16.67"},
      {-2.5, "-2.5"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {0.0000099, "9.9e-6"},
      {1e-7, "1e-7"},
      {1.234e-6, "1.234e-6"},
      {1000000000000000.0, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {-1.5e16, "-1.5e+16"},
      {123456789012345.6, "123456789012345.6"},
      {999999999999999.0, "999999999999999.0"},
      {-999999999999999.0, "-999999999999999.0"},
      {100000000000000.0, "100000000000000.0"},
      {4503599627370497.0, "4503599627370497.0"},
      {1804800.0, "1804800.0"},
      {-7.0, "-7.0"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(real_text(c.value), c.text) << c.text;
}

TEST(JsonWriter, RealsReadBackBitIdentical) {
  for (double v : {-0.0, 0.1, 1.0 / 3.0, 1e-300, 5e-324, 2.2250738585072014e-308, 1e22, 9007199254740993.0,
                   std::numeric_limits<double>::max(), -123.456e-7}) {
    auto parsed = parse_json_text(real_text(v));
    ASSERT_TRUE(parsed.ok()) << real_text(v);
    ASSERT_EQ(parsed->kind(), JsonValue::Kind::real) << real_text(v);
    double back = parsed->as_real();
    // Bytes are compared rather than values, so -0.0 must come back negative, which == would not
    // tell apart from 0.0.
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << real_text(v);
  }
}

// The digits of a real's text without sign, point, exponent, or zeros at either end.
std::string significant_digits(std::string_view text) {
  std::string d;
  // With no exponent, find_first_of returns npos and substr keeps the whole text.
  for (char c : text.substr(0, text.find_first_of("eE"))) {
    if (c >= '0' && c <= '9') d += c;
  }
  // Leading zeros go first: "0.00001" gives digits "000001", which leaves "1".
  d.erase(0, d.find_first_not_of('0'));
  // Trailing zeros go next: "1000000000000000.0" leaves "1", so the plain and exponent forms of
  // one value compare equal.
  d.erase(d.find_last_not_of('0') + 1);
  return d;
}

// Whole reals take a shortcut past the general shortest-digits conversion: every written real,
// whole or not, must still carry exactly the shortest round-trip digits and read back as itself.
TEST(JsonWriter, RealsCarryTheShortestDigits) {
  // A fixed seed keeps the 40000 rounds the same on every run.
  std::mt19937_64 random(1214);
  std::vector<double> values;
  for (int i = 0; i < 40000; ++i) {
    // Raw bit patterns reach every exponent; NaN and infinity are dropped since they are written
    // as null.
    const std::uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
    // Shifting right by 11 to 50 bits leaves at most 53 bits, so each of these whole values
    // converts to double exactly; the sign is random.
    values.push_back(static_cast<double>(static_cast<std::int64_t>(random() >> (11 + random() % 40))) *
                     (random() % 2 ? 1 : -1));
    // Values with two decimals below 1000 cover common non-whole cases such as 16.67.
    values.push_back(static_cast<double>(random() % 100000) / 100.0);
  }
  for (double v : values) {
    if (v == 0) continue;
    const std::string text = real_text(v);
    char shortest[64];
    // Scientific to_chars without a precision gives the shortest round-trip digits, which serve as
    // the reference.
    const auto r = std::to_chars(shortest, shortest + sizeof shortest, v, std::chars_format::scientific);
    // Only the digits are compared, so the writer is free to choose plain or exponent layout.
    ASSERT_EQ(significant_digits(text), significant_digits(std::string_view(shortest, r.ptr - shortest))) << text;
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
  }
}

// Texts written through the staging buffer: each escape at every place, non-ASCII text, and texts
// longer than the buffer, exactly as the plain string writer writes them.
TEST(JsonWriter, StagedStringsEqualPlainOnes) {
  std::vector<std::string> texts;
  // The lengths sit on both sides of 8, 16 and 170, and 2000 goes far past them, so escapes land
  // across every boundary the staging may have.
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                             std::size_t{16}, std::size_t{17}, std::size_t{169}, std::size_t{170}, std::size_t{171},
                             std::size_t{2000}}) {
    texts.push_back(std::string(length, 'x'));
    for (const char* odd : {"\"", "\\", "\n", "\x01", "\x1f", "\x7f", "中"}) {
      // Each odd text goes at the start, middle and end; for length 0 all three places are 0.
      for (std::size_t at : {std::size_t{0}, length / 2, length > 0 ? length - 1 : 0}) {
        std::string t(length, 'x');
        texts.push_back(t.insert(at, odd));
      }
    }
  }
  std::string expected = "[";
  for (const auto& t : texts) {
    // A size above 1 means a text already follows the opening bracket, so a comma is needed.
    if (expected.size() > 1) expected += ',';
    write_json_string(expected, t);
  }
  expected += ']';
  std::string staged;
  JsonFieldType<std::vector<std::string>>::write(staged, texts);
  EXPECT_EQ(staged, expected);
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"中断恢复的跑次", "\"中断恢复的跑次\""},
  };
  for (const auto& c : cases) {
    std::string s;
    write_json_string(s, c.in);
    EXPECT_EQ(s, c.out);
    auto back = parse_json_text(s);
    ASSERT_TRUE(back.ok()) << s;
    EXPECT_EQ(back->as_string(), c.in);
  }
}

// Members are written in byte order, so "B" (0x42) comes before "a" (0x61), and a second set on a
// key replaces its value.
TEST(JsonWriter, ValueObjectsKeepOneMemberPerKeyInByteOrder) {
  JsonValue v = JsonValue::object();
  v.set("b", JsonValue(std::uint64_t{1}));
  v.set("a", JsonValue(true));
  v.set("B", JsonValue("x"));
  v.set("b", JsonValue(std::int64_t{-2}));  // replaces
  EXPECT_EQ(json_value_to_text(v), R"({"B":"x","a":true,"b":-2})");

  // When the parser meets a repeated key, the later value is kept.
  auto parsed = parse_json_text(R"({"k":1,"j":[null,1.5,"s"],"k":2})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(json_value_to_text(*parsed), R"({"j":[null,1.5,"s"],"k":2})");
}

TEST(JsonWriter, ObjectWriterSeparatesMembers) {
  std::string out;
  JsonObjectWriter w(out);
  // key writes any separator and the quoted key, then hands back the output for the value to be
  // appended.
  write_json_u64(w.key("a"), 1);
  write_json_string(w.key("b\""), "x");
  w.finish();
  EXPECT_EQ(out, R"({"a":1,"b\"":"x"})");
}

TEST(JsonWriter, FiniteOrZeroKeepsSavedSamplesReadable) {
  // A NaN written raw becomes null and the sample no longer reads back; through the
  // boundary helper it is stored as 0 and the sample survives.
  PerformanceMetrics raw;
  raw.fps = std::nan("");
  std::string text;
  serialize_performance_metrics(text, raw);
  // A NaN is written as null, and the reader rejects null for a real field.
  EXPECT_NE(text.find("\"fps\":null"), std::string::npos);
  EXPECT_FALSE(read_performance_metrics_text(text).ok());

  PerformanceMetrics guarded;
  guarded.fps = finite_or_zero(std::nan(""));
  guarded.power_mw = finite_or_zero(std::numeric_limits<double>::infinity());
  guarded.cpu_usage = finite_or_zero(42.5);
  text.clear();
  serialize_performance_metrics(text, guarded);
  auto back = read_performance_metrics_text(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->fps, 0.0);
  EXPECT_EQ(back->power_mw, 0.0);
  EXPECT_EQ(back->cpu_usage, 42.5);
}

}  // namespace
}  // namespace tavrin
