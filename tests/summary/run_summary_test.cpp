/*
 * Tests for the run summary built from recorded samples. summarize_metrics skips warmup samples.
 * It gates fps, jank and stutter figures on each sample's fps validity but averages other readings
 * over every sample, and it merges per-sample frame-time histograms to compute the 1% low. When no
 * histogram exists it falls back to the last sample's running 1% low (whole runs only) or to the
 * per-sample fps values. samples_in_window summarizes an inclusive timestamp range, and
 * one_percent_low is the plain helper over a list of values.
 */
#include "recording/summary/run_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace tavrin {
namespace {

PerformanceMetrics sample(double fps, std::uint64_t ts = 0) {
  // Each sample uses the "legacy" basis and carries the given fps and timestamp.
  PerformanceMetrics s;
  s.fps = fps;
  s.fps_basis = "legacy";
  s.timestamp = ts;
  return s;
}

TEST(RunSummary, NothingFormalGivesTheEmptySummary) {
  std::vector<PerformanceMetrics> none;
  std::vector<PerformanceMetrics> warm{sample(60), sample(30)};
  for (auto& s : warm) s.warmup = true;
  // An empty list and a list of only warmup samples both yield the zeroed summary, with empty
  // basis and method strings.
  for (const auto* list : {&none, &warm}) {
    PerfSummary p = summarize_metrics(*list, false);
    EXPECT_EQ(p.samples, 0u);
    EXPECT_TRUE(p.metric_samples.empty());
    EXPECT_EQ(p.fps_basis, "");
    EXPECT_EQ(p.fps_low_method, "");
    EXPECT_EQ(p.fps_avg, 0.0);
  }
}

TEST(RunSummary, FrameInvalidSamplesCountOnlyInUngatedFigures) {
  std::vector<PerformanceMetrics> v{sample(50), sample(70)};
  for (auto& s : v) {
    // With fps invalid everywhere, the samples still count, but every fps-gated figure stays at
    // zero.
    s.metric_validity.set("fps", false);
    s.cpu_usage = 40;
    s.net_rx_speed = 10;
    s.jank = 4;
  }
  PerfSummary p = summarize_metrics(v, false);
  EXPECT_EQ(p.samples, 2u);
  EXPECT_EQ(p.fps_basis, "presentation");
  EXPECT_EQ(p.fps_avg, 0.0);
  EXPECT_EQ(p.fps_min, 0.0);
  EXPECT_EQ(p.stutter, 0.0);
  EXPECT_EQ(p.jank_total, 0u);
  EXPECT_EQ(p.fps_1pct_low, 0.0);
  EXPECT_EQ(p.fps_low_method, "sample");
  EXPECT_EQ(p.metric_samples.get_or("fps", 99), 0u);
  // metric_samples lists all nine counted metrics even when one of them has zero valid samples.
  EXPECT_EQ(p.metric_samples.size(), 9u);
  EXPECT_EQ(p.cpu_avg, 40.0);
  EXPECT_EQ(p.net_rx_avg, 10.0);
}

TEST(RunSummary, JankStutterBasisAndMeans) {
  std::vector<PerformanceMetrics> v{sample(60), sample(30), sample(90)};
  v[0].jank = 0;
  v[1].jank = 3;
  v[1].fps_basis = "presentation";
  v[1].metric_validity.set("source_fps", true);
  v[2].jank = 5;
  v[2].metric_validity.set("fps", false);
  for (auto& s : v) s.cpu_usage = -5;
  PerfSummary p = summarize_metrics(v, false);
  // v[2] has jank 5 but invalid fps, so only v[1]'s 3 counts; one of the two frame-valid samples
  // has jank, giving a stutter of 50%.
  EXPECT_EQ(p.jank_total, 3u);
  EXPECT_DOUBLE_EQ(p.stutter, 50.0);
  // The frame-valid samples have "legacy" and "presentation" bases, so the summary reports
  // "mixed"; fps average (60+30)/2 = 45 and minimum 30.
  EXPECT_EQ(p.fps_basis, "mixed");
  EXPECT_DOUBLE_EQ(p.fps_avg, 45.0);
  EXPECT_EQ(p.fps_min, 30.0);
  // With every reading at -5, cpu_max stays 0 while cpu_avg keeps the negative mean.
  EXPECT_EQ(p.cpu_max, 0.0);
  EXPECT_DOUBLE_EQ(p.cpu_avg, -5.0);
}

TEST(RunSummary, PowerCoverage) {
  std::vector<PerformanceMetrics> v(10, sample(60));
  for (int i = 0; i < 4; ++i) {
    v[i].power_mw = 1000 + i;
    v[i].bat_voltage = 3800;
  }
  PerfSummary p = summarize_metrics(v, false);
  // Four of ten samples carry power with a battery voltage: coverage 4/10 = 40%, average
  // (1000+1001+1002+1003)/4 = 1001.5.
  EXPECT_EQ(p.power_valid_samples, 4u);
  EXPECT_EQ(p.metric_samples.get_or("power_mw", 0), 4u);
  EXPECT_DOUBLE_EQ(p.power_coverage, 40.0);
  EXPECT_DOUBLE_EQ(p.power_avg, 1001.5);
}

TEST(RunSummary, OnePercentLowFromMergedHistogram) {
  std::vector<PerformanceMetrics> v{sample(60), sample(60)};
  v[0].frame_time_counts.set(16667, 150);
  v[0].frame_time_counts.set(50000, 1);
  v[1].frame_time_counts.set(16667, 50);
  v[1].frame_time_counts.set(33333, 49);
  PerfSummary p = summarize_metrics(v, false);
  // The merged counts are 200 at 16667, 49 at 33333 and 1 at 50000, 250 frames in all. Taking 1%
  // gives 2.5, so the three slowest frames are used: 50000+33333+33333 = 116666 µs, and the result
  // is 3,000,000 / 116666 fps.
  EXPECT_DOUBLE_EQ(p.fps_1pct_low, 3'000'000.0 / 116666.0);
  EXPECT_EQ(p.fps_low_method, "frame");
  for (auto& s : v) s.fps_basis = "presentation";
  // The same histograms under a "presentation" basis report the method "present_frame".
  EXPECT_EQ(summarize_metrics(v, false).fps_low_method, "present_frame");
}

// Thousands of samples, each bringing a frame time no other sample has, plus a shared slow
// bucket: the totals must hold every key once, whatever order the samples come in.
TEST(RunSummary, OnePercentLowOverManyDistinctFrameTimes) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  std::vector<PerformanceMetrics> v;
  for (std::uint64_t i = 0; i < 2000; ++i) {
    PerformanceMetrics s = sample(60);
    s.frame_time_counts.set(10000 + i, 99);
    s.frame_time_counts.set(40000 + i % 2, 1);
    if (i % 3 == 0) s.frame_time_counts.set(MAX, 0);  // an empty bucket weighs nothing
    v.push_back(std::move(s));
  }
  // 200,000 frames: the slowest 2,000 are 1,000 at 40001 µs and 1,000 at 40000 µs.
  const double expected = 2000.0 * 1'000'000.0 / (1000.0 * 40001.0 + 1000.0 * 40000.0);
  // Reversing the sample order must give the same figure.
  EXPECT_DOUBLE_EQ(summarize_metrics(v, false).fps_1pct_low, expected);
  std::reverse(v.begin(), v.end());
  EXPECT_DOUBLE_EQ(summarize_metrics(v, false).fps_1pct_low, expected);

  std::vector<PerformanceMetrics> huge{sample(60), sample(60)};
  for (auto& s : huge) s.frame_time_counts.set(20000, MAX);  // the totals saturate
  huge[1].frame_time_counts.set(5000, 3);
  // Two MAX counts in one bucket saturate instead of wrapping, so the slowest 1% all sit at 20000
  // µs, 1,000,000 / 20000 = 50 fps; the three faster frames at 5000 µs do not reach the slowest
  // 1%.
  EXPECT_NEAR(summarize_metrics(huge, false).fps_1pct_low, 50.0, 1e-9);
}

TEST(RunSummary, OnePercentLowFallbacks) {
  std::vector<PerformanceMetrics> v{sample(60, 1000), sample(20, 2000), sample(50, 3000)};
  v.back().fps_1pct_low = 42.5;
  PerfSummary whole = summarize_metrics(v, false);
  // Without histograms, a whole-run summary takes the last sample's running 1% low as it stands.
  EXPECT_EQ(whole.fps_1pct_low, 42.5);
  EXPECT_EQ(whole.fps_low_method, "legacy");

  PerfSummary windowed = samples_in_window(v, 1000, 3000);
  // A windowed summary ignores that value and takes the lowest 1% of the sample fps values 60, 20
  // and 50, which is 20.
  EXPECT_EQ(windowed.fps_1pct_low, 20.0);
  EXPECT_EQ(windowed.fps_low_method, "sample");

  v.back().metric_validity.set("fps", false);
  PerfSummary invalid_last = summarize_metrics(v, false);
  // When the last sample's fps is invalid, its running value is not used, and the valid samples 60
  // and 20 give 20.
  EXPECT_EQ(invalid_last.fps_low_method, "sample");
  EXPECT_EQ(invalid_last.fps_1pct_low, 20.0);
}

TEST(RunSummary, WindowBoundsAreInclusiveAndOpenWhenAbsent) {
  std::vector<PerformanceMetrics> v{sample(10, 999), sample(20, 1000), sample(30, 2000),
                                    sample(40, 2001)};
  // Both bounds are inclusive: 1000 and 2000 are kept, 999 and 2001 are not.
  EXPECT_EQ(samples_in_window(v, 1000, 2000).samples, 2u);
  EXPECT_EQ(samples_in_window(v, std::nullopt, 2000).samples, 3u);
  EXPECT_EQ(samples_in_window(v, 1000, std::nullopt).samples, 3u);
  // A lower bound above the upper one matches nothing.
  EXPECT_EQ(samples_in_window(v, 1, 0).samples, 0u);
  EXPECT_EQ(samples_in_window(v, 5000, std::nullopt).fps_basis, "");
  // No bound: a whole-run summary (the running 1% low may be used).
  v.back().fps_1pct_low = 7;
  EXPECT_EQ(samples_in_window(v, std::nullopt, std::nullopt).fps_low_method, "legacy");
}

TEST(RunSummary, ResultIsAlwaysFinite) {
  std::vector<PerformanceMetrics> v{sample(60)};
  // The zero-length bucket and the NaN cpu reading must not leak into the summary as infinity or
  // NaN.
  v[0].frame_time_counts.set(0, 10);  // a zero frame time would divide by zero
  v[0].cpu_usage = std::nan("");
  PerfSummary p = summarize_metrics(v, false);
  EXPECT_TRUE(std::isfinite(p.fps_1pct_low));
  EXPECT_TRUE(std::isfinite(p.cpu_avg));
}

TEST(OnePercentLow, LowestOnePercentOfFiniteValues) {
  std::vector<double> hundred(100, 60.0);
  hundred[7] = 12;
  // One value in 100 is a single value, so the lowest is returned.
  EXPECT_EQ(one_percent_low(hundred), 12.0);
  std::vector<double> more = hundred;
  more.push_back(14);
  // With 101 values, 1% rounds up to two, and the mean of the two lowest, 12 and 14, is 13.
  EXPECT_EQ(one_percent_low(more), 13.0);
  EXPECT_EQ(one_percent_low(std::vector<double>{}), 0.0);
  // NaN values are ignored, so an all-NaN list behaves like an empty one and gives 0.
  EXPECT_EQ(one_percent_low(std::vector<double>{std::nan(""), std::nan("")}), 0.0);
}

}  // namespace
}  // namespace tavrin
