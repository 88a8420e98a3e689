// What a start makes of its arguments and of the app's version query.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "recording/monitoring.h"

namespace tavrin {
namespace {

// Intervals are clamped into 0.2 to 10 seconds, with 1.0 when absent. Infinities go to the nearer
// end, and only NaN gives no value.
TEST(StartArguments, IntervalIsClampedNotRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<std::optional<double>, double>> cases = {
      {std::nullopt, 1.0}, {0.05, 0.2}, {30, 10.0}, {0.5, 0.5}, {inf, 10.0}, {-inf, 0.2}, {-3, 0.2}};
  for (auto [in, want] : cases) EXPECT_EQ(clamp_interval(in), std::optional<double>(want));
  EXPECT_FALSE(clamp_interval(std::nan("")));
}

// The first versionName and the first versionCode followed by digits are used: both give v<name>
// (<code>), and a code alone gives code <code>. An output with neither gives an empty string, and
// \r line ends are handled.
TEST(AppVersion, NameAndCodeLines) {
  struct Case {
    const char* out;
    const char* want;
  };
  const Case cases[] = {
      {"    versionCode=45 minSdk=24 targetSdk=34\r\n    versionName=1.2.3\r\n", "v1.2.3 (45)"},
      {"versionCode=45 minSdk=24\n", "code 45"},
      {"versionName=\n", "v"},
      {"versionCode=   \nversionCode=7 x\n", "code 7"},
      {"", ""},
      {"Unable to find package: com.x\n", ""},
      {"versionName=2.0\nversionName=3.0\n", "v2.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_app_version(c.out), c.want) << c.out;
}

}  // namespace
}  // namespace tavrin
