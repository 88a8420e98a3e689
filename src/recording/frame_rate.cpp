/*
 * Derives the run-level frame-rate figures. estimate_target_fps takes the 90th percentile of a
 * window of displayed rates, and snap_target_fps maps it to a standard rate.
 * update_running_one_percent_low counts frame times in whole microseconds in a histogram, so the
 * 1% low is recomputed from the slowest frames without storing every frame. The window and the
 * accumulator are caller-owned state kept across samples.
 */
#include "recording/frame_rate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "recording/summary/run_summary.h"

namespace tavrin {

namespace {

constexpr double SNAP_TOLERANCE = 0.03;
constexpr double HIGHER_RATE_TOLERANCE = 0.2;
constexpr double TARGET_PERCENTILE = 0.9;
constexpr double DEFAULT_REFRESH_HZ = 60.0;

// The 1% low from the slowest k frames of a histogram (largest keys first).
double histogram_low(const std::map<std::uint64_t, std::uint64_t>& histogram, std::uint64_t total) {
  // k is one percent of the frames, rounded up and at least 1. For 250 frames k is 3: the three
  // longest times are averaged and inverted, so an average of 50000 µs gives 20 fps.
  const std::uint64_t k = total / 100 + (total % 100 != 0 ? 1 : 0);
  std::uint64_t wanted = std::max<std::uint64_t>(k, 1);
  const std::uint64_t taken_total = wanted;
  double sum_us = 0;
  for (auto it = histogram.rbegin(); it != histogram.rend() && wanted > 0; ++it) {
    const std::uint64_t take = std::min(it->second, wanted);
    sum_us += static_cast<double>(it->first) * static_cast<double>(take);
    wanted -= take;
  }
  if (sum_us <= 0) return 0;
  return 1'000'000.0 / (sum_us / static_cast<double>(taken_total));
}

}  // namespace

std::uint64_t frame_time_key(double frame_time_ms) {
  const double us = std::round(frame_time_ms * 1000.0);
  if (!(us > 0)) return 0;  // also NaN
  if (us >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(us);
}

double snap_target_fps(double p) {
  if (p > 240) return p;
  double nearest = STANDARD_FRAME_RATES[0];
  double best = std::fabs(nearest - p);
  for (double rate : STANDARD_FRAME_RATES) {
    const double d = std::fabs(rate - p);
    if (d < best) {
      best = d;
      nearest = rate;
    }
  }
  // Within 3%, the nearest rate wins. Otherwise the first standard rate above within 20% is
  // chosen. For example, 50 is nearest to 45 but 11% off it, while 60 is 16.7% above, so 50 snaps
  // to 60.
  if (std::fabs(nearest - p) / nearest <= SNAP_TOLERANCE) return nearest;
  for (double rate : STANDARD_FRAME_RATES) {
    if (rate > p && (rate - p) / rate <= HIGHER_RATE_TOLERANCE) return rate;
  }
  return nearest;
}

double estimate_target_fps(TargetFpsWindow& window, double display, double refresh) {
  if (std::isfinite(display) && display >= TARGET_FPS_MIN && display <= TARGET_FPS_MAX) {
    window.values.push_back(display);
    while (window.values.size() > TARGET_FPS_WINDOW_SIZE) window.values.pop_front();
  }
  if (window.values.size() < TARGET_FPS_MIN_VALUES) {
    return refresh > 0 ? refresh : DEFAULT_REFRESH_HZ;
  }
  std::vector<double> sorted(window.values.begin(), window.values.end());
  std::sort(sorted.begin(), sorted.end());
  // With five values the index is floor(4 × 0.9) = 3, the fourth smallest.
  const auto index = static_cast<std::size_t>(
      std::floor(static_cast<double>(sorted.size() - 1) * TARGET_PERCENTILE));
  return snap_target_fps(sorted[index]);
}

double update_running_one_percent_low(FpsLowAccumulator& acc, std::span<const double> frame_times_ms,
                                      double fps) {
  for (double ft : frame_times_ms) {
    if (!std::isfinite(ft) || !(ft > 0)) continue;
    const std::uint64_t key = frame_time_key(ft);
    if (key == 0) continue;
    ++acc.frame_time_histogram[key];
    ++acc.total_frames;
  }
  // Without any usable frame time, the 1% low falls back to the per-sample fps values.
  if (acc.total_frames == 0) {
    acc.fps_values.push_back(fps);
    return one_percent_low(acc.fps_values);
  }
  return histogram_low(acc.frame_time_histogram, acc.total_frames);
}

}  // namespace tavrin
