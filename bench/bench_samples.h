#pragma once
// The sample the record and journal benchmarks file: one second apart, eight cores, a frame-time
// histogram of the given number of entries.
#include <cstdint>

#include "records/performance_metrics.h"

namespace tavrin::bench {

inline PerformanceMetrics bench_sample(std::uint64_t i, std::uint64_t histogram_entries = 2) {
  PerformanceMetrics s;
  s.timestamp = 1'700'000'000'000ull + i * 1000;
  s.fps = 55 + static_cast<double>(i % 10);
  s.fps_basis = "presentation";
  s.monitored_app = "com.example.game";
  s.cpu_usage = 30;
  s.cpu_freqs = {1800000, 1800000, 2400000, 2400000, 2400000, 2400000, 3000000, 3000000};
  s.cpu_core_usages = {20, 25, 30, 35, 40, 45, 50, 55};
  if (histogram_entries == 2) {
    s.frame_time_counts.set(16667, 55);
    s.frame_time_counts.set(33333, 2);
  } else {
    for (std::uint64_t k = 0; k < histogram_entries; ++k) s.frame_time_counts.set(8000 + k * 800, 1 + k % 4);
  }
  s.metric_validity.set("fps", true);
  return s;
}

}  // namespace tavrin::bench
