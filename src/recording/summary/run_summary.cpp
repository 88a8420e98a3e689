#include "recording/summary/run_summary.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "recording/summary/metric_validity.h"

namespace tavrin {
namespace {

using Selection = std::vector<const PerformanceMetrics*>;

// The nine metrics whose valid-sample counts every non-empty summary carries, in this order.
constexpr const char* COUNTED_METRICS[] = {"fps",           "source_fps", "source_frame_time",
                                           "render_fps",    "wasted_render_rate",
                                           "app_cpu_usage", "app_mem",    "cpu_temp",
                                           "power_mw"};

struct Mean {
  double sum = 0.0;
  std::uint64_t count = 0;
  void add(double v) {
    sum += v;
    ++count;
  }
  double value() const { return count == 0 ? 0.0 : sum / static_cast<double>(count); }
};

struct Max {
  double value = 0.0;
  void add(double v) {
    if (!std::isnan(v) && v > value) value = v;
  }
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

bool frame_valid(const PerformanceMetrics& s) { return metric_is_valid(s, "fps"); }

// A summary holding a value that is not finite could never be read back from a record.
void make_finite(PerfSummary& p) {
  for (double* v : {&p.fps_avg, &p.fps_min, &p.fps_1pct_low, &p.render_fps_avg,
                    &p.display_fps_avg, &p.source_fps_avg, &p.interpolation_ratio_avg,
                    &p.interpolation_confidence_avg, &p.wasted_render_rate_avg,
                    &p.wasted_render_rate_max, &p.source_frame_time_avg, &p.frame_time_avg,
                    &p.stutter, &p.cpu_avg, &p.cpu_max, &p.app_cpu_avg, &p.app_mem_avg,
                    &p.app_mem_max, &p.cpu_temp_max, &p.bat_temp_max, &p.power_coverage,
                    &p.power_avg, &p.net_rx_avg, &p.net_tx_avg}) {
    *v = finite_or_zero(*v);
  }
}

}  // namespace

double one_percent_low(std::span<const double> values) {
  std::vector<double> finite;
  finite.reserve(values.size());
  for (double v : values) {
    if (std::isfinite(v)) finite.push_back(v);
  }
  if (finite.empty()) return 0.0;
  const std::size_t n = finite.size();
  const std::size_t k = std::max<std::size_t>(1, (n + 99) / 100);
  std::partial_sort(finite.begin(), finite.begin() + static_cast<std::ptrdiff_t>(k), finite.end());
  double sum = 0.0;
  for (std::size_t i = 0; i < k; ++i) sum += finite[i];
  return sum / static_cast<double>(k);
}

PerfSummary summarize_metrics(const Selection& input, bool window_given) {
  PerfSummary out{};
  Selection formal;
  formal.reserve(input.size());
  for (const PerformanceMetrics* s : input) {
    if (!s->warmup) formal.push_back(s);
  }
  if (formal.empty()) return out;

  out.samples = formal.size();
  for (const char* name : COUNTED_METRICS) {
    std::uint64_t count = 0;
    for (const PerformanceMetrics* s : formal) count += metric_is_valid(*s, name) ? 1 : 0;
    out.metric_samples.set(name, count);
  }

  Selection frames;
  frames.reserve(formal.size());
  for (const PerformanceMetrics* s : formal) {
    if (frame_valid(*s)) frames.push_back(s);
  }

  std::size_t presentation = 0;
  for (const PerformanceMetrics* s : frames) presentation += s->fps_basis == "presentation" ? 1 : 0;
  out.fps_basis = presentation == frames.size() ? "presentation"
                  : presentation > 0            ? "mixed"
                                                : "legacy";

  Mean fps, display_fps, frame_time, ratio, confidence;
  std::uint32_t jank_total = 0;
  std::uint64_t janky = 0;
  std::uint64_t interpolated = 0;
  std::vector<double> fps_values;
  fps_values.reserve(frames.size());
  std::map<std::uint64_t, std::uint64_t> merged;
  std::uint64_t total_frames = 0;
  for (const PerformanceMetrics* s : frames) {
    fps.add(s->fps);
    fps_values.push_back(s->fps);
    display_fps.add(s->display_fps);
    frame_time.add(s->frame_time);
    jank_total += s->jank;  // wraps as an unsigned 32-bit sum
    janky += s->jank != 0 ? 1 : 0;
    if (s->frame_interpolated) {
      ++interpolated;
      ratio.add(s->frame_interpolation_ratio);
      confidence.add(s->frame_interpolation_confidence);
    }
    for (const auto& [key, count] : s->frame_time_counts) {
      merged[key] = saturating_add(merged[key], count);
      total_frames = saturating_add(total_frames, count);
    }
  }
  out.fps_avg = fps.value();
  if (!fps_values.empty()) out.fps_min = *std::min_element(fps_values.begin(), fps_values.end());
  out.display_fps_avg = display_fps.value();
  out.frame_time_avg = frame_time.value();
  out.jank_total = jank_total;
  out.stutter = frames.empty() ? 0.0
                               : static_cast<double>(janky) / static_cast<double>(frames.size()) *
                                     100.0;
  out.interpolated_samples = interpolated;
  out.interpolation_ratio_avg = ratio.value();
  out.interpolation_confidence_avg = confidence.value();

  Mean render, source, source_ft, wasted, app_cpu, app_mem, power;
  Max wasted_max, cpu_temp_max;
  std::uint64_t overrender = 0;
  std::uint64_t app_mem_max = 0;
  std::uint64_t power_valid = 0;
  Mean cpu, net_rx, net_tx;
  Max cpu_max, bat_temp_max;
  for (const PerformanceMetrics* s : formal) {
    if (metric_is_valid(*s, "render_fps")) render.add(s->render_fps);
    if (metric_is_valid(*s, "source_fps")) source.add(s->source_fps);
    if (metric_is_valid(*s, "source_frame_time")) source_ft.add(s->source_frame_time);
    if (metric_is_valid(*s, "wasted_render_rate")) {
      wasted.add(s->wasted_render_rate);
      wasted_max.add(s->wasted_render_rate);
      overrender += s->overrendering ? 1 : 0;
    }
    if (metric_is_valid(*s, "app_cpu_usage")) app_cpu.add(s->app_cpu_usage);
    if (metric_is_valid(*s, "app_mem")) {
      app_mem.add(static_cast<double>(s->app_mem));
      app_mem_max = std::max<std::uint64_t>(app_mem_max, s->app_mem);
    }
    if (metric_is_valid(*s, "cpu_temp")) cpu_temp_max.add(s->cpu_temp);
    if (metric_is_valid(*s, "power_mw")) {
      ++power_valid;
      power.add(s->power_mw);
    }
    cpu.add(s->cpu_usage);
    cpu_max.add(s->cpu_usage);
    bat_temp_max.add(s->bat_temp);
    net_rx.add(s->net_rx_speed);
    net_tx.add(s->net_tx_speed);
  }
  out.render_fps_avg = render.value();
  out.source_fps_avg = source.value();
  out.source_frame_time_avg = source_ft.value();
  out.wasted_render_rate_avg = wasted.value();
  out.wasted_render_rate_max = wasted_max.value;
  out.overrender_samples = overrender;
  out.app_cpu_avg = app_cpu.value();
  out.app_mem_avg = app_mem.value();
  out.app_mem_max = static_cast<double>(app_mem_max);
  out.cpu_temp_max = cpu_temp_max.value;
  out.power_valid_samples = power_valid;
  out.power_coverage = static_cast<double>(power_valid) / static_cast<double>(out.samples) * 100.0;
  out.power_avg = power.value();
  out.cpu_avg = cpu.value();
  out.cpu_max = cpu_max.value;
  out.bat_temp_max = bat_temp_max.value;
  out.net_rx_avg = net_rx.value();
  out.net_tx_avg = net_tx.value();

  if (total_frames > 0) {
    const std::uint64_t wanted = total_frames / 100 + (total_frames % 100 != 0 ? 1 : 0);
    std::uint64_t taken = 0;
    double sum = 0.0;
    for (auto it = merged.rbegin(); it != merged.rend() && taken < wanted; ++it) {
      const std::uint64_t take = std::min(it->second, wanted - taken);
      sum += static_cast<double>(it->first) * static_cast<double>(take);
      taken += take;
    }
    out.fps_1pct_low = static_cast<double>(wanted) * 1'000'000.0 / sum;
    out.fps_low_method = out.fps_basis == "presentation" ? "present_frame" : "frame";
  } else if (!window_given && frame_valid(*formal.back()) && formal.back()->fps_1pct_low > 0) {
    out.fps_1pct_low = formal.back()->fps_1pct_low;
    out.fps_low_method = "legacy";
  } else {
    out.fps_1pct_low = one_percent_low(fps_values);
    out.fps_low_method = "sample";
  }
  make_finite(out);
  return out;
}

PerfSummary summarize_metrics(std::span<const PerformanceMetrics> samples, bool window_given) {
  Selection all;
  all.reserve(samples.size());
  for (const PerformanceMetrics& s : samples) all.push_back(&s);
  return summarize_metrics(all, window_given);
}

PerfSummary samples_in_window(std::span<const PerformanceMetrics> samples,
                              std::optional<std::uint64_t> start,
                              std::optional<std::uint64_t> end) {
  Selection kept;
  for (const PerformanceMetrics& s : samples) {
    if (start && s.timestamp < *start) continue;
    if (end && s.timestamp > *end) continue;
    kept.push_back(&s);
  }
  return summarize_metrics(kept, start.has_value() || end.has_value());
}

}  // namespace tavrin
