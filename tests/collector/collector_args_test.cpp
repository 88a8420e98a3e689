// What the collector paths send to adb and read back from it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "collector/collector.h"
#include "collector/number_text.h"

namespace tavrin {
namespace {

// Every dex command line starts with this prefix, followed by the interval in milliseconds, the
// package or "-", and 28901.
const std::string DEX_PREFIX =
    "ANDROID_DATA=/data/local/tmp app_process -Djava.class.path=/data/local/tmp/tavrin-collector.dex "
    "/data/local/tmp com.tavrin.collector.Collector ";

TEST(DexCommandLine, IntervalTargetAndRoot) {
  // 0.5 s becomes 500 ms, and 10 s becomes 10000.
  EXPECT_EQ(dex_collector_command_line(0.5, std::string("com.example.game"), false),
            DEX_PREFIX + "500 com.example.game 28901");
  EXPECT_EQ(dex_collector_command_line(10, std::nullopt, false), DEX_PREFIX + "10000 - 28901");
  // A package that fails the check never reaches the phone's shell.
  EXPECT_EQ(dex_collector_command_line(0.2, std::string("x; reboot"), false), DEX_PREFIX + "200 - 28901");
  // As root, the whole line, prefix included, is wrapped in single quotes after su -c.
  EXPECT_EQ(dex_collector_command_line(1, std::string("com.a"), true), "su -c '" + DEX_PREFIX + "1000 com.a 28901'");
}

TEST(DexCommandLine, IntervalMillis) {
  // 0.0005 s is 0.5 ms and rounds up to 1; negative and NaN give 0, and values too large saturate
  // at the uint64 maximum.
  EXPECT_EQ(interval_millis(0.0005), 1u);  // halves away from zero
  EXPECT_EQ(interval_millis(-1), 0u);
  EXPECT_EQ(interval_millis(std::nan("")), 0u);
  EXPECT_EQ(interval_millis(1e300), std::numeric_limits<std::uint64_t>::max());
}

TEST(ForwardPort, OnlyADecimalPort) {
  // Surrounding whitespace, a trailing CRLF and a leading "+" are accepted; 65536 is above the
  // uint16 range and is rejected.
  EXPECT_EQ(parse_forward_port("41234\n"), std::optional<std::uint16_t>(41234));
  EXPECT_EQ(parse_forward_port(" +80 \r\n"), std::optional<std::uint16_t>(80));
  for (const char* bad : {"", "\n", "65536", "-1", "12 34", "port 5"}) {
    EXPECT_FALSE(parse_forward_port(bad)) << bad;
  }
}

TEST(ShellCollectorArgs, IntervalTextAndRoot) {
  // Whole numbers print without a fraction, and others in their shortest decimal form.
  EXPECT_EQ(shell_interval_text(1.0), "1");
  EXPECT_EQ(shell_interval_text(0.2), "0.2");
  EXPECT_EQ(shell_interval_text(2.5), "2.5");
  EXPECT_EQ(shell_interval_text(10.0), "10");
  EXPECT_EQ(shell_collector_args(1.0, false),
            (std::vector<std::string>{"sh", "/data/local/tmp/tavrin_collector.sh", "1"}));
  EXPECT_EQ(shell_collector_args(0.5, true),
            (std::vector<std::string>{"su -c 'sh /data/local/tmp/tavrin_collector.sh 0.5'"}));
}

TEST(NumberText, StrictForms) {
  // A sign alone, inner spaces and 2^64 (one past the uint64 range) fail; INT64_MIN parses
  // exactly, but 2^31 is too large for i32.
  EXPECT_EQ(parse_unsigned_text("+12"), std::optional<std::uint64_t>(12));
  EXPECT_FALSE(parse_unsigned_text("+"));
  EXPECT_FALSE(parse_unsigned_text("1 2"));
  EXPECT_FALSE(parse_unsigned_text("18446744073709551616"));
  EXPECT_EQ(parse_i64_text("-9223372036854775808"), std::optional<std::int64_t>(INT64_MIN));
  EXPECT_FALSE(parse_i32_text("2147483648"));
  EXPECT_FALSE(parse_i32_text("-"));
  // Exponents and a fraction with no leading digit are accepted; 1e999 overflows a double, and
  // leading whitespace is rejected here.
  EXPECT_EQ(parse_decimal_text("-1.5e2"), std::optional<double>(-150));
  EXPECT_EQ(parse_decimal_text("+.5"), std::optional<double>(0.5));
  EXPECT_FALSE(parse_decimal_text("1e999"));
  EXPECT_FALSE(parse_decimal_text(" 1"));
  EXPECT_FALSE(parse_decimal_text("+-1"));
}

}  // namespace
}  // namespace tavrin
