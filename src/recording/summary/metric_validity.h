#pragma once
// Whether one metric of one sample may be counted (summaries, the phone overlay).
#include <cstdint>
#include <string_view>

#include "records/performance_metrics.h"

namespace tavrin {

// Pure: never fails, takes no lock. Names are compared byte for byte.
bool metric_is_valid(const PerformanceMetrics& sample, std::string_view name);

// The metrics whose valid-sample counts every non-empty summary carries, in this order.
enum CountedMetric : unsigned {
  COUNTED_FPS,
  COUNTED_SOURCE_FPS,
  COUNTED_SOURCE_FRAME_TIME,
  COUNTED_RENDER_FPS,
  COUNTED_WASTED_RENDER_RATE,
  COUNTED_APP_CPU_USAGE,
  COUNTED_APP_MEM,
  COUNTED_CPU_TEMP,
  COUNTED_POWER_MW,
  COUNTED_METRIC_COUNT
};
inline constexpr std::string_view COUNTED_METRIC_NAMES[COUNTED_METRIC_COUNT] = {
    "fps",           "source_fps", "source_frame_time", "render_fps", "wasted_render_rate",
    "app_cpu_usage", "app_mem",    "cpu_temp",          "power_mw"};

// Bit m is metric_is_valid(sample, COUNTED_METRIC_NAMES[m]), all nine found in one go (a
// summary asks this of every sample, so the names are not compared as text).
std::uint32_t counted_metric_validity(const PerformanceMetrics& sample);

// Replaces every real that is not finite with 0 so that the sample always reads back from a
// journal or record (the readers refuse null). A power reading that was not finite is also
// marked invalid, so it still never counts.
void sanitize_performance_metrics(PerformanceMetrics& sample);

}  // namespace tavrin
