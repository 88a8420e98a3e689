/*
 * Tests for the per-sample validity rules of metric_is_valid. A name with no map entry gets a
 * default: readings such as temperatures, power and GPU figures must be finite and non-zero, power
 * also needs a battery voltage and unplugged power, and a "presentation" basis hides the
 * source-derived fps metrics. Some rules run before the map and cannot be overridden by a true
 * entry. counted_metric_validity packs the same answers into a bitmask, and
 * sanitize_performance_metrics zeroes non-finite reals.
 */
#include "recording/summary/metric_validity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavrin {
namespace {

PerformanceMetrics plain_sample() {
  // A "legacy" basis keeps the source-derived metrics at their default of valid.
  PerformanceMetrics s;
  s.fps_basis = "legacy";
  return s;
}

TEST(MetricIsValid, EmptyMapUsesDefaultsPerName) {
  PerformanceMetrics s = plain_sample();
  // Names without a reading rule default to valid, including unknown and wrong-case names.
  for (const char* name : {"fps", "render_fps", "source_fps", "source_frame_time",
                           "wasted_render_rate", "app_mem", "cpu_usage", "FPS", "anything"}) {
    EXPECT_TRUE(metric_is_valid(s, name)) << name;
  }
  // Readings at 0 fail their plausibility defaults.
  for (const char* name : {"power_mw", "cpu_temp", "gpu_temp", "board_temp", "gpu_usage",
                           "gpu_clock"}) {
    EXPECT_FALSE(metric_is_valid(s, name)) << name;
  }
  s.cpu_temp = 41;
  s.gpu_temp = 39;
  s.board_temp = 35;
  s.gpu_usage = 20;
  s.gpu_clock = 600;
  s.power_mw = 1500;
  // A non-zero battery voltage is needed for power to pass its default; see the zero-voltage case
  // further down.
  s.bat_voltage = 3900;
  for (const char* name : {"power_mw", "cpu_temp", "gpu_temp", "board_temp", "gpu_usage",
                           "gpu_clock"}) {
    EXPECT_TRUE(metric_is_valid(s, name)) << name;
  }
  s.cpu_temp = std::nan("");
  EXPECT_FALSE(metric_is_valid(s, "cpu_temp"));
}

TEST(MetricIsValid, PresentationBasisNeedsOwnEntry) {
  PerformanceMetrics s = plain_sample();
  // Under the exact "presentation" basis, the three source-derived metrics need their own true
  // entry, while render_fps keeps its default.
  s.fps_basis = "presentation";
  EXPECT_FALSE(metric_is_valid(s, "source_fps"));
  EXPECT_FALSE(metric_is_valid(s, "source_frame_time"));
  EXPECT_FALSE(metric_is_valid(s, "wasted_render_rate"));
  EXPECT_TRUE(metric_is_valid(s, "render_fps"));
  s.metric_validity.set("source_fps", true);
  EXPECT_TRUE(metric_is_valid(s, "source_fps"));
  s.fps_basis = "Presentation";  // only the exact text counts
  // With "Presentation", wasted_render_rate is valid without any entry, as it is under any other
  // basis.
  EXPECT_TRUE(metric_is_valid(s, "wasted_render_rate"));
}

TEST(MetricIsValid, EarlyRulesCannotBeRescuedByTrueEntry) {
  PerformanceMetrics s = plain_sample();
  // A false "fps" entry also makes render_fps invalid, even though render_fps has its own true
  // entry.
  s.metric_validity.set("fps", false);
  s.metric_validity.set("render_fps", true);
  EXPECT_FALSE(metric_is_valid(s, "render_fps"));
  EXPECT_FALSE(metric_is_valid(s, "fps"));
  // Not gated by this function.
  EXPECT_TRUE(metric_is_valid(s, "display_fps"));
  EXPECT_TRUE(metric_is_valid(s, "jank"));

  PerformanceMetrics p = plain_sample();
  p.metric_validity.set("power_mw", true);
  p.power_mw = 1500;
  // Plugged power is refused even with a true entry, as are negative and infinite readings below.
  p.plugged = true;
  EXPECT_FALSE(metric_is_valid(p, "power_mw"));
  p.plugged = false;
  p.power_mw = -1;
  EXPECT_FALSE(metric_is_valid(p, "power_mw"));
  p.power_mw = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(metric_is_valid(p, "power_mw"));
  // -0.0 is not below zero, so the reading rule lets it through.
  p.power_mw = -0.0;  // passes the reading rule, then the entry decides
  EXPECT_TRUE(metric_is_valid(p, "power_mw"));
  p.metric_validity.erase("power_mw");
  // Without the entry, the default rejects a reading equal to zero.
  EXPECT_FALSE(metric_is_valid(p, "power_mw"));
  p.power_mw = 1500;
  p.bat_voltage = 0;
  // A zero battery voltage fails the default, but the true entry set next overrides it.
  EXPECT_FALSE(metric_is_valid(p, "power_mw"));
  p.metric_validity.set("power_mw", true);
  EXPECT_TRUE(metric_is_valid(p, "power_mw"));
}

// The summary asks all nine counted metrics at once; every answer must be the one the
// single-name rule gives, whatever the map holds (owned keys, repeated rules, odd readings).
TEST(CountedMetricValidity, AgreesWithTheSingleNameRule) {
  const char* const keys[] = {"fps",      "source_fps", "source_frame_time", "render_fps",
                              "wasted_render_rate", "app_cpu_usage", "app_mem", "cpu_temp",
                              "power_mw", "gpu_temp",   "a",                  "zz_not_a_field"};
  const double readings[] = {0.0, -0.0, 41.0, -1.0, std::nan(""),
                             std::numeric_limits<double>::infinity()};
  const char* const bases[] = {"presentation", "legacy", "Presentation", ""};
  // A fixed seed makes the 3000 pseudo-random rounds repeatable; next(n) returns a value in [0,
  // n).
  std::uint64_t state = 7;
  auto next = [&](std::uint64_t n) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return (state >> 33) % n;
  };
  for (int round = 0; round < 3000; ++round) {
    PerformanceMetrics s;
    s.fps_basis = bases[next(4)];
    // Up to six entries, with keys that may repeat and values chosen at random.
    for (auto k = next(7); k > 0; --k) s.metric_validity.set(keys[next(12)], next(2) == 1);
    s.cpu_temp = readings[next(6)];
    s.power_mw = readings[next(6)];
    s.bat_voltage = next(2) == 0 ? 0 : 3900;
    s.plugged = next(4) == 0;
    const std::uint32_t bits = counted_metric_validity(s);
    // Bit m of the mask answers for COUNTED_METRIC_NAMES[m].
    for (unsigned m = 0; m < COUNTED_METRIC_COUNT; ++m) {
      ASSERT_EQ((bits >> m) & 1u, metric_is_valid(s, COUNTED_METRIC_NAMES[m]) ? 1u : 0u)
          << COUNTED_METRIC_NAMES[m] << " in round " << round;
    }
  }
}

TEST(SanitizeMetrics, NonFiniteRealsBecomeZeroAndPowerStaysInvalid) {
  PerformanceMetrics s = plain_sample();
  s.fps = std::nan("");
  s.cpu_temp = -std::numeric_limits<double>::infinity();
  s.cpu_core_usages = {1.0, std::nan("")};
  s.power_mw = std::nan("");
  s.bat_voltage = 4000;
  s.metric_validity.set("power_mw", true);
  // NaN and infinities become 0.0, inside the core-usage vector too.
  sanitize_performance_metrics(s);
  EXPECT_EQ(s.fps, 0.0);
  EXPECT_EQ(s.cpu_temp, 0.0);
  EXPECT_EQ(s.cpu_core_usages, (std::vector<double>{1.0, 0.0}));
  EXPECT_EQ(s.power_mw, 0.0);
  // Although its entry is true and the battery voltage is set, the power that was NaN is not valid
  // after sanitizing, unlike the -0.0 reading in the earlier test.
  EXPECT_FALSE(metric_is_valid(s, "power_mw"));
}

}  // namespace
}  // namespace tavrin
