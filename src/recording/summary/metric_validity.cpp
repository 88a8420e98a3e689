#include "recording/summary/metric_validity.h"

#include <cmath>
#include <string>

namespace tavrin {
namespace {

// -1 absent, 0 false, 1 true.
int validity_entry(const PerformanceMetrics& sample, std::string_view name) {
  const bool* value = sample.metric_validity.find(name);
  return value == nullptr ? -1 : (*value ? 1 : 0);
}

bool above_zero(double v) { return v > 0; }  // NaN compares false

}  // namespace

bool metric_is_valid(const PerformanceMetrics& sample, std::string_view name) {
  const bool frame_gated = name == "render_fps" || name == "source_fps" ||
                           name == "source_frame_time" || name == "wasted_render_rate";
  if (frame_gated && validity_entry(sample, "fps") == 0) return false;

  const int own = validity_entry(sample, name);
  if (frame_gated && name != "render_fps" && sample.fps_basis == "presentation") {
    return own == 1;
  }
  if (name == "power_mw") {
    if (sample.plugged || !std::isfinite(sample.power_mw) || sample.power_mw < 0) return false;
  }
  if (own >= 0) return own == 1;

  if (name == "power_mw") return sample.bat_voltage > 0 && above_zero(sample.power_mw);
  if (name == "cpu_temp") return above_zero(sample.cpu_temp);
  if (name == "gpu_temp") return above_zero(sample.gpu_temp);
  if (name == "board_temp") return above_zero(sample.board_temp);
  if (name == "gpu_usage") return above_zero(sample.gpu_usage);
  if (name == "gpu_clock") return above_zero(sample.gpu_clock);
  return true;
}

namespace {
void zero_if_not_finite(double& v) {
  if (!std::isfinite(v)) v = 0.0;
}
}  // namespace

void sanitize_performance_metrics(PerformanceMetrics& s) {
  if (!std::isfinite(s.power_mw)) s.metric_validity.set("power_mw", false);
  for (double* v : {&s.actual_interval_secs, &s.fps, &s.render_fps, &s.display_fps, &s.source_fps,
                    &s.frame_interpolation_ratio, &s.frame_interpolation_confidence, &s.target_fps,
                    &s.wasted_render_rate, &s.fps_1pct_low, &s.source_frame_time, &s.frame_time,
                    &s.cpu_usage, &s.app_cpu_usage, &s.cpu_clock, &s.gpu_usage, &s.gpu_clock,
                    &s.board_temp, &s.cpu_temp, &s.gpu_temp, &s.bat_temp, &s.power_mw,
                    &s.net_rx_speed, &s.net_tx_speed, &s.max_refresh_rate,
                    &s.current_refresh_rate}) {
    zero_if_not_finite(*v);
  }
  for (double& v : s.cpu_core_usages) zero_if_not_finite(v);
  for (double& v : s.frame_times) zero_if_not_finite(v);
}

}  // namespace tavrin
