/*
 * Tests the JSON text parser's error texts and its fast paths. Every syntax error carries a line
 * and a column, compared exactly. Numbers are sorted by range into unsigned, negative and real
 * kinds and written back as text. Randomized and exhaustive inputs check that the in-place readers
 * of reals, integers and strings give the general path's result wherever the value ends. The last
 * test fixes one nesting budget of 127 levels, shared by a metrics record and its contents.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <random>
#include <string>

#include "record_test_util.h"
#include "records/json.h"
#include "records/performance_metrics.h"

namespace tavrin {
namespace {

using test::outcome;

// Columns count the bytes read on the current line. EOF after the four bytes of [1,2 is column 4,
// and a newline starts the next line at column 0.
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

// Integers above the unsigned 64-bit maximum or below the signed minimum become reals. -0 and
// underflowing exponents stay reals with their sign and are printed with .0.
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
  // Writing the parsed array back must give the same digits. A 20-digit value up to
  // 18446744073709551615 stays an integer, and one past it becomes a real.
  for (const auto& c : cases) {
    auto v = parse_json_text(c.input);
    ASSERT_TRUE(v.ok()) << c.input << ": " << v.error();
    EXPECT_EQ(json_value_to_text(*v), c.written) << c.input;
  }
}

// Reals in the text are read in place, most without the general conversion: every one must come
// out as the very double the general conversion gives, sign of zero included. Digits of every
// count around the eight-at-a-time steps, points anywhere, exponents near the exact range's edges.
TEST(JsonReader, RealsReadInPlaceEqualTheGeneralConversion) {
  // A fixed seed makes any failing input repeat on the next run.
  std::mt19937_64 random(20261214);
  auto draw = [&](int below) { return static_cast<int>(random() % static_cast<std::uint64_t>(below)); };
  for (int i = 0; i < 200000; ++i) {
    std::string digits;
    const int count = 1 + draw(24);
    for (int k = 0; k < count; ++k) digits += static_cast<char>('0' + draw(10));
    // One draw in four forces a leading zero, which then stands alone before the point because
    // JSON forbids leading zeros.
    if (draw(4) == 0) digits[0] = '0';
    std::string text = draw(3) == 0 ? "-" : "";
    const int point = 1 + draw(count);
    text += digits.substr(0, 1);
    // The fraction always starts at `point`, so digits 0473 with point 3 give 0.3, while 5073 with
    // point 3 gives 507.3.
    if (digits[0] != '0' || point == 1) {
      text += digits.substr(1, static_cast<std::size_t>(point - 1));
    }
    const std::string fraction = digits.substr(static_cast<std::size_t>(point));
    text += '.';
    // An empty fraction becomes 0 because the parser needs a digit after the point.
    text += fraction.empty() ? "0" : fraction;
    if (draw(3) == 0) {
      text += draw(2) ? 'e' : 'E';
      // Exponents run from -30 to 29, and positive ones sometimes get an explicit plus sign.
      const int exponent = draw(60) - 30;
      text += exponent < 0 ? "-" : (draw(2) ? "+" : "");
      text += std::to_string(exponent < 0 ? -exponent : exponent);
    }
    double expected = 0;
    // from_chars gives the reference double for the same text, exponent included.
    std::from_chars(text.data(), text.data() + text.size(), expected);
    // Alone, the real ends at the closing bracket; followed by eight more elements, the buffer
    // runs well past it. Both cases are covered.
    for (const std::string& input : {"[" + text + "]", "[" + text + ",0,0,0,0,0,0,0,0]"}) {
      auto v = parse_json_text(input);
      ASSERT_TRUE(v.ok()) << input << ": " << v.error();
      const double got = v->as_array()[0].as_real();
      // Compares bytes so that -0.0 and 0.0 count as different.
      ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << text;
    }
  }
}

// Integers of every length read eight digits at a time where the buffer allows.
TEST(JsonReader, IntegersOfEveryLengthReadExactly) {
  // Builds 1, 12, 123 and so on up to 20 digits. length % 10 cycles the digits through 1..9 and 0,
  // so length 10 gives 1234567890.
  std::uint64_t value = 0;
  for (int length = 1; length <= 20; ++length) {
    value = value * 10 + static_cast<std::uint64_t>(length % 10);
    const std::string text = std::to_string(value);
    for (const std::string& input : {"[" + text + "]", "[" + text + ",1,2,3,4,5,6,7,8]", "[-" + text + "]"}) {
      auto v = parse_json_text(input);
      ASSERT_TRUE(v.ok()) << input;
      const JsonValue& first = v->as_array()[0];
      if (input[1] == '-') {
        // Only negatives down to -2^63 have an exact integer text, so the 20-digit value is
        // skipped for the negative form.
        if (value <= (std::uint64_t{1} << 63)) {
          EXPECT_EQ(json_value_to_text(first), "-" + text) << input;
        }
      } else {
        ASSERT_EQ(first.kind(), JsonValue::Kind::unsigned_int) << input;
        EXPECT_EQ(first.as_unsigned(), value) << input;
      }
    }
  }
  // A digit run ended by any byte that is not a digit.
  for (const char* end : {"]", " ]", "\t]", ".5]", "e2]", "x]", "/]", ":]"}) {
    // Eight spaces of padding after the input must not change the outcome, error text included,
    // whatever byte ends the digit run.
    const std::string input = std::string("[12345678901") + end;
    EXPECT_EQ(outcome(parse_json_text(input)), outcome(parse_json_text(input + "        ")));
  }
}

// Keys and strings are scanned eight bytes at a time: a quote, a backslash, a control
// character or a non-ASCII byte at any place must still be seen where it is.
TEST(JsonReader, StringStopsAtEveryPlace) {
  // Every length from 0 to 20 and every position within it gets one special byte, both in an array
  // element and in an object key.
  for (int length = 0; length <= 20; ++length) {
    for (int at = 0; at < length; ++at) {
      auto with = [&](std::string_view what) {
        std::string s(static_cast<std::size_t>(length), 'a');
        return s.substr(0, static_cast<std::size_t>(at)) + std::string(what) + s.substr(static_cast<std::size_t>(at) + 1);
      };
      // The byte at index `at` sits at column at + 3, after the opening bracket or brace and the
      // quote. A control character is reported there, while a bad byte is reported at the closing
      // quote, column length + 3, wherever it sits.
      const std::string column = std::to_string(at + 3);
      for (const std::string& wrap : {std::string("[\"%\"]"), std::string("{\"%\":1}")}) {
        auto in = [&](const std::string& body) {
          std::string t = wrap;
          return t.replace(t.find('%'), 1, body);
        };
        // The escape \n in place of one byte must decode to a newline at that same place.
        auto escaped = parse_json_text(in(with("\\n")));
        ASSERT_TRUE(escaped.ok()) << in(with("\\n"));
        // Takes the array element or the first object key, whichever form was parsed.
        const JsonValue& e = escaped->is_array() ? escaped->as_array()[0] : JsonValue(escaped->as_object()[0].key);
        EXPECT_EQ(e.as_string(), with("\n"));
        auto accented = parse_json_text(in(with("\xC3\xA9")));
        ASSERT_TRUE(accented.ok()) << in(with("\xC3\xA9"));
        EXPECT_EQ(outcome(parse_json_text(in(with("\xFF")))), "invalid unicode code point at line 1 column " +
                                                                   std::to_string(length + 3))
            << length << " " << at;
        EXPECT_EQ(outcome(parse_json_text(in(with("\x01")))),
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column)
            << length << " " << at;
        // An inner quote ends the string early and leaves an error. Padding must not change which
        // error is reported.
        EXPECT_EQ(outcome(parse_json_text(in(with("\"")))), outcome(parse_json_text(in(with("\"")) + "        ")));
      }
    }
  }
}

TEST(JsonReader, SurrogatePairsAndEscapesDecode) {
  auto v = parse_json_text(R"("\uD83D\uDE00 \u4e2d \/ \"")");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->as_string(), "\xF0\x9F\x98\x80 中 / \"");
}

TEST(JsonReader, NestingBudgetIs127Levels) {
  // 127 nested arrays parse, while 128 fail at column 128, the bracket that exceeds the budget.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json_text(nested(127)).ok());
  EXPECT_EQ(outcome(parse_json_text(nested(128))), "recursion limit exceeded at line 1 column 128");
  // Far deeper input stops at the budget rather than recursing with it.
  EXPECT_EQ(outcome(parse_json_text(std::string(100000, '{'))), "key must be a string at line 1 column 2");
  EXPECT_EQ(outcome(parse_json_text(std::string(100000, '['))), "recursion limit exceeded at line 1 column 128");

  // One budget for the whole read: the record itself takes the first level.
  auto sample_with = [](int depth) {
    // Wraps the arrays in an unknown key of a record whose own object takes one level, so 126
    // arrays fit. With 127 the last bracket sits at column 11 + 127 = 138.
    return R"({"unknown":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(read_performance_metrics_text(sample_with(126)).ok());
  EXPECT_EQ(outcome(read_performance_metrics_text(sample_with(127))),
            "recursion limit exceeded at line 1 column 138");
}

}  // namespace
}  // namespace tavrin
