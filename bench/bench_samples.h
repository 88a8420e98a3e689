/*
 * Builds synthetic PerformanceMetrics values for the benchmarks, each call returning a new sample
 * derived only from its index. bench_sample makes a light sample: timestamps one second apart from
 * a fixed base, a cycling fps, eight cores and a small frame-time histogram. realistic_sample sets
 * far more fields, with 20 entries in each text map and 60 histogram entries, and varies a few
 * values by index. The constants below size those maps and loops.
 */
#pragma once
// The samples the record and journal benchmarks file: one second apart, eight cores.
#include <cstddef>
#include <cstdint>

#include "records/performance_metrics.h"

namespace tavrin::bench {

// Example: i = 3 gives timestamp 1'700'000'003'000 and fps 58; fps cycles through 55 to 64.
inline PerformanceMetrics bench_sample(std::uint64_t i, std::uint64_t histogram_entries = 2) {
  PerformanceMetrics s;
  s.timestamp = 1'700'000'000'000ull + i * 1000;
  s.fps = 55 + static_cast<double>(i % 10);
  s.fps_basis = "presentation";
  s.monitored_app = "com.example.game";
  s.cpu_usage = 30;
  s.cpu_freqs = {1800000, 1800000, 2400000, 2400000, 2400000, 2400000, 3000000, 3000000};
  s.cpu_core_usages = {20, 25, 30, 35, 40, 45, 50, 55};
  // Only the default count takes the fixed two-bucket form. Any other count uses the loop, and 0
  // leaves the histogram empty.
  if (histogram_entries == 2) {
    s.frame_time_counts.set(16667, 55);
    s.frame_time_counts.set(33333, 2);
  } else {
    // Keys step by 800 from 8000, and counts cycle 1 to 4. For 30 entries the keys run from 8000
    // to 31200, and k = 5 gets count 2.
    for (std::uint64_t k = 0; k < histogram_entries; ++k) s.frame_time_counts.set(8000 + k * 800, 1 + k % 4);
  }
  s.metric_validity.set("fps", true);
  return s;
}

inline constexpr int REALISTIC_CORE_COUNT = 8;
inline constexpr int REALISTIC_HISTOGRAM_ENTRIES = 60;
inline constexpr int REALISTIC_TEXT_MAP_ENTRIES = 20;

// A sample as the on-device collector and the per-sample step fill it: every field set, 60
// histogram entries, 20 entries in each text map.
inline PerformanceMetrics realistic_sample(std::size_t i) {
  PerformanceMetrics m;
  m.monitored_app = "com.tencent.tmgp.sgame";
  m.monitor_mode = "locked";
  m.app_foreground = true;
  // The interval cycles through 1.000 to 1.006 every seven samples.
  m.actual_interval_secs = 1.0 + static_cast<double>(i % 7) * 0.001;
  m.run_id = "5d3f2c1a-0b6e-4c7d-8e9f-a0b1c2d3e4f5";
  m.fps_basis = "presentation";
  m.resolution = "1440x3168";
  // The array must hold exactly REALISTIC_TEXT_MAP_ENTRIES names, so adding a key means raising
  // the constant too.
  static const char* const keys[REALISTIC_TEXT_MAP_ENTRIES] = {
      "fps", "render_fps", "display_fps", "source_fps", "source_frame_time", "frame_time", "jank",
      "wasted_render_rate", "app_cpu_usage", "app_mem", "gpu_usage", "gpu_clock", "power_mw", "cpu_usage",
      "cpu_temp", "gpu_temp", "bat_temp", "net_rx_speed", "net_tx_speed", "current_refresh_rate"};
  for (int k = 0; k < REALISTIC_TEXT_MAP_ENTRIES; ++k) {
    // Each key's time is offset by k ms. For i = 2, k = 3 the time is 1700000002003.
    m.metric_updated_at.set(keys[k], 1700000000000 + i * 1000 + static_cast<std::uint64_t>(k));
    // The key is marked invalid when (i + k) % 5 == 0, so 4 of 20 keys are invalid per sample,
    // rotating. At i = 0 these are k = 0, 5, 10 and 15.
    m.metric_validity.set(keys[k], (i + static_cast<std::size_t>(k)) % 5 != 0);
  }
  // The 211 step exceeds the largest shift i % 13, so the 60 keys never collide within a sample.
  // For i = 14, k = 2 the key is 8423 with count 3.
  for (int k = 0; k < REALISTIC_HISTOGRAM_ENTRIES; ++k)
    m.frame_time_counts.set(8000 + static_cast<std::uint64_t>(k) * 211 + i % 13, 1 + static_cast<std::uint64_t>(k % 4));
  m.fps = 59.87 + static_cast<double>(i % 10) * 0.01;
  m.render_fps = 61.2;
  m.display_fps = 59.9;
  m.source_fps = 59.9;
  m.frame_interpolation_ratio = 1.0;
  m.frame_interpolation_confidence = 0.125;
  m.target_fps = 60.0;
  m.wasted_render_rate = 2.34;
  m.fps_1pct_low = 48.73;
  m.source_frame_time = 16.69;
  m.frame_time = 16.71;
  m.jank = static_cast<std::uint32_t>(i % 3);
  m.cpu_usage = 43.21;
  m.app_cpu_usage = 21.37;
  m.cpu_clock = 1804800.0;
  for (int c = 0; c < REALISTIC_CORE_COUNT; ++c) {
    // At c = 7 the frequency is 2611200, the maximum 3225600 and the usage 63.25.
    m.cpu_freqs.push_back(1804800 + static_cast<std::uint64_t>(c) * 115200);
    m.cpu_max_freqs.push_back(2016000 + static_cast<std::uint64_t>(c) * 172800);
    m.cpu_core_usages.push_back(12.5 + c * 7.25);
  }
  m.cpu_cluster_freqs = {1804800, 2419200, 3187200};
  m.gpu_usage = 57.3;
  m.gpu_clock = 680.0;
  m.board_temp = 36.4;
  m.cpu_temp = 48.9;
  m.gpu_temp = 45.2;
  m.mem_used = 7123456;
  m.mem_total = 11771234;
  m.app_mem = 1612345 + i % 1000;
  m.swap_used = 512000;
  m.swap_total = 4194300;
  m.bat_level = 87;
  m.bat_temp = 33.4;
  m.bat_current = -412000;
  m.bat_voltage = 4321;
  m.power_mw = 1780.53;
  m.net_rx_speed = 12.5;
  m.net_tx_speed = 0.75;
  m.brightness = 1023;
  m.brightness_max = 4095;
  m.max_refresh_rate = 120.0;
  m.current_refresh_rate = 60.0;
  // This uses the same base as the updated-at times above, so they fall in the same millisecond
  // range.
  m.timestamp = 1700000000000 + i * 1000;
  return m;
}

}  // namespace tavrin::bench
