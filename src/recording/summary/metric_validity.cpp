/*
 * Decides, for each sample and metric, whether a reading may be counted, and scrubs non-finite
 * reals before a sample is stored. Both public checks map the name to a Rule and look up the
 * metric's own validity entry, plus the "fps" entry for frame-gated metrics. They pass these to
 * decide, so the two always agree; counted_metric_validity only swaps the text lookups for keys
 * built once. sanitize_performance_metrics marks power invalid before zeroing it, because decide
 * would otherwise accept a zeroed power whose own entry says true.
 */
#include "recording/summary/metric_validity.h"

#include <array>
#include <cmath>
#include <string>

namespace tavrin {
namespace {

// The names with a rule of their own; every other name is PLAIN.
enum class Rule {
  FPS,
  RENDER_FPS,
  SOURCE_FPS,
  SOURCE_FRAME_TIME,
  WASTED_RENDER_RATE,
  POWER_MW,
  CPU_TEMP,
  GPU_TEMP,
  BOARD_TEMP,
  GPU_USAGE,
  GPU_CLOCK,
  PLAIN
};

// Exact byte comparison: a name differing only in case, such as "FPS", falls to PLAIN and is then
// valid unless its own entry says false.
Rule rule_of(std::string_view name) {
  if (name == "fps") return Rule::FPS;
  if (name == "render_fps") return Rule::RENDER_FPS;
  if (name == "source_fps") return Rule::SOURCE_FPS;
  if (name == "source_frame_time") return Rule::SOURCE_FRAME_TIME;
  if (name == "wasted_render_rate") return Rule::WASTED_RENDER_RATE;
  if (name == "power_mw") return Rule::POWER_MW;
  if (name == "cpu_temp") return Rule::CPU_TEMP;
  if (name == "gpu_temp") return Rule::GPU_TEMP;
  if (name == "board_temp") return Rule::BOARD_TEMP;
  if (name == "gpu_usage") return Rule::GPU_USAGE;
  if (name == "gpu_clock") return Rule::GPU_CLOCK;
  return Rule::PLAIN;
}

// These four depend on frames being counted, so a false "fps" entry voids them; "fps" itself is
// not in the set.
bool frame_gated(Rule r) {
  return r == Rule::RENDER_FPS || r == Rule::SOURCE_FPS || r == Rule::SOURCE_FRAME_TIME ||
         r == Rule::WASTED_RENDER_RATE;
}

// -1 absent, 0 false, 1 true.
int entry_state(const bool* value) { return value == nullptr ? -1 : (*value ? 1 : 0); }

bool above_zero(double v) { return v > 0; }  // NaN compares false

bool is_presentation(const PerformanceMetrics& s) { return s.fps_basis == "presentation"; }

// own: the metric's own validity entry; fps_own: the "fps" entry (read for frame-gated rules only).
bool decide(const PerformanceMetrics& s, Rule rule, int own, int fps_own, bool presentation) {
  // The order of checks matters: the fps gate, then the presentation rule, then the power guards,
  // then the own entry, then per-rule fallbacks. Example: source_fps on a presentation-basis
  // sample with no own entry is invalid, while render_fps in the same sample falls through to the
  // default true.
  const bool gated = frame_gated(rule);
  if (gated && fps_own == 0) return false;
  if (gated && rule != Rule::RENDER_FPS && presentation) return own == 1;
  if (rule == Rule::POWER_MW) {
    // These guards run before the own entry is read, so a plugged-in sample or a negative power
    // stays invalid even when its entry says true.
    if (s.plugged || !std::isfinite(s.power_mw) || s.power_mw < 0) return false;
  }
  if (own >= 0) return own == 1;

  // Reached only when there is no own entry; a reading of 0, a negative one or NaN then counts as
  // absent. Example: cpu_temp 0.0 with no entry is invalid, while app_cpu_usage, being PLAIN, is
  // valid.
  switch (rule) {
    case Rule::POWER_MW: return s.bat_voltage > 0 && above_zero(s.power_mw);
    case Rule::CPU_TEMP: return above_zero(s.cpu_temp);
    case Rule::GPU_TEMP: return above_zero(s.gpu_temp);
    case Rule::BOARD_TEMP: return above_zero(s.board_temp);
    case Rule::GPU_USAGE: return above_zero(s.gpu_usage);
    case Rule::GPU_CLOCK: return above_zero(s.gpu_clock);
    default: return true;
  }
}

struct CountedKeys {
  std::array<MetricKey, COUNTED_METRIC_COUNT> keys;
  std::array<Rule, COUNTED_METRIC_COUNT> rules;
  CountedKeys() {
    for (unsigned m = 0; m < COUNTED_METRIC_COUNT; ++m) {
      keys[m] = MetricKey(COUNTED_METRIC_NAMES[m]);
      rules[m] = rule_of(COUNTED_METRIC_NAMES[m]);
    }
  }
};

// Built on first use; a function-local static is initialised once, even when threads race.
const CountedKeys& counted_keys() {
  static const CountedKeys k;
  return k;
}

}  // namespace

bool metric_is_valid(const PerformanceMetrics& sample, std::string_view name) {
  const Rule rule = rule_of(name);
  const int own = entry_state(sample.metric_validity.find(name));
  const int fps_own = frame_gated(rule) ? entry_state(sample.metric_validity.find("fps")) : -1;
  return decide(sample, rule, own, fps_own, frame_gated(rule) && is_presentation(sample));
}

std::uint32_t counted_metric_validity(const PerformanceMetrics& sample) {
  const CountedKeys& k = counted_keys();
  std::array<int, COUNTED_METRIC_COUNT> own;
  for (unsigned m = 0; m < COUNTED_METRIC_COUNT; ++m) {
    // An empty validity map skips all nine lookups, and every entry is then treated as absent
    // (-1).
    own[m] = sample.metric_validity.empty() ? -1 : entry_state(sample.metric_validity.find(k.keys[m]));
  }
  const bool presentation = is_presentation(sample);
  std::uint32_t bits = 0;
  for (unsigned m = 0; m < COUNTED_METRIC_COUNT; ++m) {
    // own[COUNTED_FPS] is passed for every metric, but decide reads it only for frame-gated rules,
    // matching metric_is_valid, which passes -1 otherwise.
    if (decide(sample, k.rules[m], own[m], own[COUNTED_FPS], presentation)) bits |= 1u << m;
  }
  return bits;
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
  // Per-core usages and per-frame times get the same zeroing as the named fields.
  for (double& v : s.cpu_core_usages) zero_if_not_finite(v);
  for (double& v : s.frame_times) zero_if_not_finite(v);
}

}  // namespace tavrin
