#include <gtest/gtest.h>

#include <string>

#include "record_test_util.h"
#include "records/json.h"
#include "records/performance_metrics.h"

namespace tavrin {
namespace {

using test::outcome;

TEST(JsonReader, SyntaxMessagesWithPositions) {
  struct Case {
    std::string input;
    const char* expected;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n  ", "EOF while parsing a value at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"+1", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1ex", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[\n1,\n2,\n]", "trailing comma at line 4 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\r\n\t x", "trailing characters at line 2 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12")", "unexpected end of hex escape at line 1 column 6"},
      {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_json_text(c.input)), c.expected) << c.input;
}

TEST(JsonReader, NumberForms) {
  struct Case {
    const char* input;
    JsonValue::Kind kind;
    const char* written;
  } cases[] = {
      {"0", JsonValue::Kind::unsigned_int, "0"},
      {"18446744073709551615", JsonValue::Kind::unsigned_int, "18446744073709551615"},
      {"18446744073709551616", JsonValue::Kind::real, "1.8446744073709552e+19"},
      {"-9223372036854775808", JsonValue::Kind::negative_int, "-9223372036854775808"},
      {"-9223372036854775809", JsonValue::Kind::real, "-9.223372036854776e+18"},
      {"-0", JsonValue::Kind::real, "-0.0"},
      {"1e-400", JsonValue::Kind::real, "0.0"},
      {"-1e-400", JsonValue::Kind::real, "-0.0"},
      {"0.000000000000000000000000000000001e-400", JsonValue::Kind::real, "0.0"},
      {"2.5E+3", JsonValue::Kind::real, "2500.0"},
      {"60", JsonValue::Kind::unsigned_int, "60"},
  };
  for (const auto& c : cases) {
    auto v = parse_json_text(c.input);
    ASSERT_TRUE(v.ok()) << c.input << ": " << v.error();
    EXPECT_EQ(v->kind(), c.kind) << c.input;
    EXPECT_EQ(json_value_to_text(*v), c.written) << c.input;
  }
}

// Inside a container a number is read in place from the buffer; the 64-bit edge must hold there too.
TEST(JsonReader, TwentyDigitIntegersInsideContainers) {
  struct Case {
    const char* input;
    const char* written;
  } cases[] = {
      {"[18446744073709551615]", "[18446744073709551615]"},
      {"[10000000000000000000,1]", "[10000000000000000000,1]"},
      {"{\"from\":18446744073709551615}", "{\"from\":18446744073709551615}"},
      {"[18446744073709551616]", "[1.8446744073709552e+19]"},
      {"[-9223372036854775809]", "[-9.223372036854776e+18]"},
  };
  for (const auto& c : cases) {
    auto v = parse_json_text(c.input);
    ASSERT_TRUE(v.ok()) << c.input << ": " << v.error();
    EXPECT_EQ(json_value_to_text(*v), c.written) << c.input;
  }
}

TEST(JsonReader, SurrogatePairsAndEscapesDecode) {
  auto v = parse_json_text(R"("\uD83D\uDE00 \u4e2d \/ \"")");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->as_string(), "\xF0\x9F\x98\x80 中 / \"");
}

TEST(JsonReader, NestingBudgetIs127Levels) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json_text(nested(127)).ok());
  EXPECT_EQ(outcome(parse_json_text(nested(128))), "recursion limit exceeded at line 1 column 128");
  // Far deeper input stops at the budget rather than recursing with it.
  EXPECT_EQ(outcome(parse_json_text(std::string(100000, '{'))), "key must be a string at line 1 column 2");
  EXPECT_EQ(outcome(parse_json_text(std::string(100000, '['))), "recursion limit exceeded at line 1 column 128");

  // One budget for the whole read: the record itself takes the first level.
  auto sample_with = [](int depth) {
    return R"({"unknown":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(read_performance_metrics_text(sample_with(126)).ok());
  EXPECT_EQ(outcome(read_performance_metrics_text(sample_with(127))),
            "recursion limit exceeded at line 1 column 138");
}

}  // namespace
}  // namespace tavrin
