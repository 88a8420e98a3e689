// Target frame rate and the running 1% low.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "recording/frame_rate.h"

namespace tavrin {
namespace {

// The pairs expect a rate to rise to a common target at or above it (37.5 to 45, 143 to 144, 10 to
// 24); rates already on one, and 250, come back unchanged.
TEST(SnapTargetFps, Table) {
  const std::vector<std::pair<double, double>> cases = {
      {58.5, 60}, {55, 60}, {100, 120}, {37.5, 45}, {200, 240}, {10, 24}, {250, 250}, {60, 60}, {143, 144},
  };
  for (auto [in, want] : cases) EXPECT_EQ(snap_target_fps(in), want) << in;
}

TEST(EstimateTargetFps, RefreshRateUntilFiveValuesThenPercentile) {
  TargetFpsWindow w;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(estimate_target_fps(w, 60, 120), 120);
  EXPECT_EQ(estimate_target_fps(w, 60, 0), 60);  // fourth value, refresh unknown
  // A NaN refresh rate also falls back to the measured 60, and this fifth value fills the window.
  EXPECT_EQ(estimate_target_fps(w, 60, std::nan("")), 60);
  EXPECT_EQ(w.values.size(), 5u);

  TargetFpsWindow v;
  for (double d : {59.0, 60.0, 60.0, 60.0}) estimate_target_fps(v, d, 120);
  EXPECT_EQ(estimate_target_fps(v, 61, 120), 60);  // index 3 of 5 sorted values
  // Implausible rates stay out of the window but the target still comes from it.
  EXPECT_EQ(estimate_target_fps(v, 5, 120), 60);
  EXPECT_EQ(estimate_target_fps(v, 1500, 120), 60);
  EXPECT_EQ(estimate_target_fps(v, std::nan(""), 120), 60);
  // 5, 1500 and NaN were all kept out, so the window still holds the five earlier values.
  EXPECT_EQ(v.values.size(), 5u);
}

TEST(EstimateTargetFps, WindowKeepsSixtyNewestValues) {
  TargetFpsWindow w;
  // One 30 and sixty 90s make 61 values; only the newest 60 remain, so the 30 is dropped.
  estimate_target_fps(w, 30, 60);
  for (int i = 0; i < 60; ++i) estimate_target_fps(w, 90, 60);
  EXPECT_EQ(w.values.size(), TARGET_FPS_WINDOW_SIZE);
  EXPECT_EQ(w.values.front(), 90);
}

TEST(FrameTimeKey, RoundsAndSaturates) {
  // 16.6667 ms is 16666.7 µs, rounded to 16667; 0.0005 ms is 0.5 µs, rounded up to 1.
  EXPECT_EQ(frame_time_key(16.6667), 16667u);
  EXPECT_EQ(frame_time_key(0.0005), 1u);
  EXPECT_EQ(frame_time_key(-3), 0u);
  EXPECT_EQ(frame_time_key(1e300), UINT64_MAX);
}

TEST(RunningOnePercentLow, HistogramOfSlowestFrames) {
  FpsLowAccumulator acc;
  std::vector<double> frames(247, 16.0);
  frames.push_back(50);
  frames.push_back(40);
  frames.push_back(33.333);
  // 1% of 250 frames is 2.5, and the expected k of 3 takes the 50, 40 and 33.333 ms frames.
  const double low = update_running_one_percent_low(acc, frames, 60);
  EXPECT_EQ(acc.total_frames, 250u);
  // k = 3: (50000 + 40000 + 33333) / 3 = 41111 µs.
  EXPECT_NEAR(low, 1e6 / (123333.0 / 3), 1e-9);
  EXPECT_NEAR(low, 24.32, 0.01);
  // Later samples without frame times keep the histogram's figure.
  EXPECT_EQ(update_running_one_percent_low(acc, {}, 10), low);
  EXPECT_TRUE(acc.fps_values.empty());
}

TEST(RunningOnePercentLow, TwoSlowestOf150) {
  FpsLowAccumulator acc;
  std::vector<double> frames(148, 10.0);
  frames.push_back(20);
  frames.push_back(30);
  // 1% of 150 is 1.5, so the two slowest count: (20 + 30) / 2 = 25 ms, or 40 fps.
  EXPECT_NEAR(update_running_one_percent_low(acc, frames, 0), 1e6 / 25000.0, 1e-9);
}

TEST(RunningOnePercentLow, SampleRatesWithoutFrameTimes) {
  FpsLowAccumulator acc;
  double low = 0;
  // Each call files its own rate, 50 up to 149; one value in a hundred is the slowest, 50.
  for (int i = 0; i < 100; ++i) low = update_running_one_percent_low(acc, {}, 50.0 + i);
  EXPECT_EQ(low, 50);
  low = update_running_one_percent_low(acc, std::vector<double>{std::nan(""), -1, 0}, 40);
  EXPECT_EQ(low, 45);  // 101 values: mean of 40 and 50
  acc.reset();
  EXPECT_EQ(acc.total_frames, 0u);
  EXPECT_TRUE(acc.fps_values.empty());
}

}  // namespace
}  // namespace tavrin
