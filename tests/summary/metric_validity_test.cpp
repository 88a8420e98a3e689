#include "recording/summary/metric_validity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavrin {
namespace {

PerformanceMetrics plain_sample() {
  PerformanceMetrics s;
  s.fps_basis = "legacy";
  return s;
}

TEST(MetricIsValid, EmptyMapUsesDefaultsPerName) {
  PerformanceMetrics s = plain_sample();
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
  s.fps_basis = "presentation";
  EXPECT_FALSE(metric_is_valid(s, "source_fps"));
  EXPECT_FALSE(metric_is_valid(s, "source_frame_time"));
  EXPECT_FALSE(metric_is_valid(s, "wasted_render_rate"));
  EXPECT_TRUE(metric_is_valid(s, "render_fps"));
  s.metric_validity.set("source_fps", true);
  EXPECT_TRUE(metric_is_valid(s, "source_fps"));
  s.fps_basis = "Presentation";  // only the exact text counts
  EXPECT_TRUE(metric_is_valid(s, "wasted_render_rate"));
}

TEST(MetricIsValid, EarlyRulesCannotBeRescuedByTrueEntry) {
  PerformanceMetrics s = plain_sample();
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
  p.plugged = true;
  EXPECT_FALSE(metric_is_valid(p, "power_mw"));
  p.plugged = false;
  p.power_mw = -1;
  EXPECT_FALSE(metric_is_valid(p, "power_mw"));
  p.power_mw = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(metric_is_valid(p, "power_mw"));
  p.power_mw = -0.0;  // passes the reading rule, then the entry decides
  EXPECT_TRUE(metric_is_valid(p, "power_mw"));
  p.metric_validity.erase("power_mw");
  EXPECT_FALSE(metric_is_valid(p, "power_mw"));
  p.power_mw = 1500;
  p.bat_voltage = 0;
  EXPECT_FALSE(metric_is_valid(p, "power_mw"));
  p.metric_validity.set("power_mw", true);
  EXPECT_TRUE(metric_is_valid(p, "power_mw"));
}

TEST(SanitizeMetrics, NonFiniteRealsBecomeZeroAndPowerStaysInvalid) {
  PerformanceMetrics s = plain_sample();
  s.fps = std::nan("");
  s.cpu_temp = -std::numeric_limits<double>::infinity();
  s.cpu_core_usages = {1.0, std::nan("")};
  s.power_mw = std::nan("");
  s.bat_voltage = 4000;
  s.metric_validity.set("power_mw", true);
  sanitize_performance_metrics(s);
  EXPECT_EQ(s.fps, 0.0);
  EXPECT_EQ(s.cpu_temp, 0.0);
  EXPECT_EQ(s.cpu_core_usages, (std::vector<double>{1.0, 0.0}));
  EXPECT_EQ(s.power_mw, 0.0);
  EXPECT_FALSE(metric_is_valid(s, "power_mw"));
}

}  // namespace
}  // namespace tavrin
