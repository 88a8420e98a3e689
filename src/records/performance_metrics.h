#pragma once
// One sample of a monitoring run, and its JSON forms.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/schema.h"

namespace tavrin {

class JsonCursor;

// Units: times in ms since 1970-01-01 UTC; frame times ms, histogram keys whole µs;
// CPU clocks kHz, GPU clock MHz; memory KiB; network KB/s (1024 B); power mW;
// temperatures °C; loads and battery charge percent. Every real must be finite
// (use finite_or_zero at every producer).
struct PerformanceMetrics {
  std::string monitored_app;
  std::string monitor_mode;
  std::string run_id;
  std::string fps_basis;
  std::string resolution;
  TextMap<std::uint64_t> metric_updated_at;
  TextMap<bool> metric_validity;
  U64CountMap frame_time_counts;
  std::vector<double> frame_times;  // input only: read, never written
  std::vector<std::uint64_t> cpu_freqs;
  std::vector<std::uint64_t> cpu_max_freqs;
  std::vector<std::uint64_t> cpu_cluster_freqs;
  std::vector<double> cpu_core_usages;
  double actual_interval_secs = 0.0;
  double fps = 0.0;
  double render_fps = 0.0;
  double display_fps = 0.0;
  double source_fps = 0.0;
  double frame_interpolation_ratio = 0.0;
  double frame_interpolation_confidence = 0.0;
  double target_fps = 0.0;
  double wasted_render_rate = 0.0;
  double fps_1pct_low = 0.0;
  double source_frame_time = 0.0;
  double frame_time = 0.0;
  double cpu_usage = 0.0;
  double app_cpu_usage = 0.0;
  double cpu_clock = 0.0;
  double gpu_usage = 0.0;
  double gpu_clock = 0.0;
  double board_temp = 0.0;
  double cpu_temp = 0.0;
  double gpu_temp = 0.0;
  double bat_temp = 0.0;
  double power_mw = 0.0;
  double net_rx_speed = 0.0;
  double net_tx_speed = 0.0;
  double max_refresh_rate = 0.0;
  double current_refresh_rate = 0.0;
  std::uint64_t overrender_duration_ms = 0;
  std::uint64_t mem_used = 0;
  std::uint64_t mem_total = 0;
  std::uint64_t app_mem = 0;
  std::uint64_t swap_used = 0;
  std::uint64_t swap_total = 0;
  std::uint64_t timestamp = 0;
  std::int64_t bat_current = 0;
  std::int64_t bat_voltage = 0;
  std::uint32_t jank = 0;
  std::int32_t bat_level = 0;
  std::int32_t brightness = 0;
  std::int32_t brightness_max = 0;
  bool app_foreground = false;
  bool warmup = false;
  bool gap_before = false;
  bool frame_interpolated = false;
  bool overrendering = false;
  bool plugged = false;

  friend bool operator==(const PerformanceMetrics&, const PerformanceMetrics&) = default;
};

template <>
struct RecordTraits<PerformanceMetrics> {
  static constexpr std::string_view expecting = "struct PerformanceMetrics";
  static constexpr std::string_view short_array = "";
  static constexpr auto fields = std::make_tuple(
      field("monitored_app", &PerformanceMetrics::monitored_app),
      field("monitor_mode", &PerformanceMetrics::monitor_mode),
      field("app_foreground", &PerformanceMetrics::app_foreground),
      field("actual_interval_secs", &PerformanceMetrics::actual_interval_secs),
      field("metric_updated_at", &PerformanceMetrics::metric_updated_at),
      field("warmup", &PerformanceMetrics::warmup),
      field("run_id", &PerformanceMetrics::run_id),
      field("gap_before", &PerformanceMetrics::gap_before),
      field("metric_validity", &PerformanceMetrics::metric_validity),
      field("frame_time_counts", &PerformanceMetrics::frame_time_counts),
      field("fps", &PerformanceMetrics::fps),
      field("fps_basis", &PerformanceMetrics::fps_basis),
      field("render_fps", &PerformanceMetrics::render_fps),
      field("display_fps", &PerformanceMetrics::display_fps),
      field("source_fps", &PerformanceMetrics::source_fps),
      field("frame_interpolation_ratio", &PerformanceMetrics::frame_interpolation_ratio),
      field("frame_interpolated", &PerformanceMetrics::frame_interpolated),
      field("frame_interpolation_confidence", &PerformanceMetrics::frame_interpolation_confidence),
      field("target_fps", &PerformanceMetrics::target_fps),
      field("wasted_render_rate", &PerformanceMetrics::wasted_render_rate),
      field("overrendering", &PerformanceMetrics::overrendering),
      field("overrender_duration_ms", &PerformanceMetrics::overrender_duration_ms),
      field("fps_1pct_low", &PerformanceMetrics::fps_1pct_low),
      field("frame_times", &PerformanceMetrics::frame_times, FieldRule::read_only),
      field("source_frame_time", &PerformanceMetrics::source_frame_time),
      field("frame_time", &PerformanceMetrics::frame_time),
      field("jank", &PerformanceMetrics::jank),
      field("cpu_usage", &PerformanceMetrics::cpu_usage),
      field("app_cpu_usage", &PerformanceMetrics::app_cpu_usage),
      field("cpu_clock", &PerformanceMetrics::cpu_clock),
      field("cpu_freqs", &PerformanceMetrics::cpu_freqs),
      field("cpu_max_freqs", &PerformanceMetrics::cpu_max_freqs),
      field("cpu_cluster_freqs", &PerformanceMetrics::cpu_cluster_freqs),
      field("cpu_core_usages", &PerformanceMetrics::cpu_core_usages),
      field("gpu_usage", &PerformanceMetrics::gpu_usage),
      field("gpu_clock", &PerformanceMetrics::gpu_clock),
      field("board_temp", &PerformanceMetrics::board_temp),
      field("cpu_temp", &PerformanceMetrics::cpu_temp),
      field("gpu_temp", &PerformanceMetrics::gpu_temp),
      field("mem_used", &PerformanceMetrics::mem_used),
      field("mem_total", &PerformanceMetrics::mem_total),
      field("app_mem", &PerformanceMetrics::app_mem),
      field("swap_used", &PerformanceMetrics::swap_used),
      field("swap_total", &PerformanceMetrics::swap_total),
      field("bat_level", &PerformanceMetrics::bat_level),
      field("bat_temp", &PerformanceMetrics::bat_temp),
      field("bat_current", &PerformanceMetrics::bat_current),
      field("bat_voltage", &PerformanceMetrics::bat_voltage),
      field("plugged", &PerformanceMetrics::plugged),
      field("power_mw", &PerformanceMetrics::power_mw),
      field("net_rx_speed", &PerformanceMetrics::net_rx_speed),
      field("net_tx_speed", &PerformanceMetrics::net_tx_speed),
      field("brightness", &PerformanceMetrics::brightness),
      field("brightness_max", &PerformanceMetrics::brightness_max),
      field("max_refresh_rate", &PerformanceMetrics::max_refresh_rate),
      field("current_refresh_rate", &PerformanceMetrics::current_refresh_rate),
      field("resolution", &PerformanceMetrics::resolution),
      field("timestamp", &PerformanceMetrics::timestamp));
};

inline constexpr std::size_t PERFORMANCE_METRICS_FIELD_COUNT = 58;

// Appends the compact object (57 keys; frame_times is never written).
void serialize_performance_metrics(std::string& out, const PerformanceMetrics& sample);
// Appends a JSON array of samples.
void write_performance_metrics_list(std::string& out, const std::vector<PerformanceMetrics>& samples);
// The journal's form: keys (nested ones too) in ascending byte order.
JsonValue performance_metrics_to_json_value(const PerformanceMetrics& sample);

// 0..57, or 58 for any other key.
std::size_t performance_metrics_field_id(std::string_view key);
PerformanceMetrics clone_performance_metrics(const PerformanceMetrics& sample);
// Gives back the spare room of the sample's texts, lists and maps: a sample built entry by entry
// holds up to twice what it needs, and the history keeps 100,000 of them.
void shrink_performance_metrics_to_fit(PerformanceMetrics& sample);

// Readers. Text: only white space may follow. File/bounded: read from the fd's current
// offset (the fd is not closed; bounded never reads more than limit bytes).
Result<PerformanceMetrics> read_performance_metrics_value(JsonValue value);
Result<PerformanceMetrics> read_performance_metrics_text(std::string_view text);
Result<PerformanceMetrics> read_performance_metrics_file(int fd);
Result<PerformanceMetrics> read_performance_metrics_bounded(int fd, std::uint64_t limit);
Result<std::vector<PerformanceMetrics>> read_performance_metrics_list_value(JsonValue value);
Result<std::vector<PerformanceMetrics>> read_performance_metrics_list_text(std::string_view text);
Result<std::vector<PerformanceMetrics>> read_performance_metrics_list_file(int fd);
Result<std::vector<PerformanceMetrics>> read_performance_metrics_list_bounded(int fd, std::uint64_t limit);
// One sample at the cursor, for readers of larger forms built on it; on failure the cursor
// holds the error.
bool read_performance_metrics_at(JsonCursor& cur, PerformanceMetrics& out);

}  // namespace tavrin
