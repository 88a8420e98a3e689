/*
 * Declares the per-run or per-range summary record, the RecordTraits table that lets the generic
 * reader in record_reader.h read it, and the functions that write and read it. The table lists the
 * 32 members in the same order as the struct, which matches the 0..31 range of
 * perf_summary_field_id. No entry carries FieldRule::required, so an object lacking any key still
 * reads, and the member keeps the value it was given before the read. The readers come in four
 * kinds: from a parsed value, from text, from an fd, or from an fd with a byte limit.
 */
#pragma once
// The summary of a run or of a time range of it, and its JSON forms.
#include <cstdint>
#include <string>
#include <string_view>

#include "records/schema.h"

namespace tavrin {

// Members default to zero or empty, so a summary built with PerfSummary{} reads as an empty
// summary and any member absent from the input keeps that value.
struct PerfSummary {
  TextMap<std::uint64_t> metric_samples;
  std::uint64_t samples = 0;
  double fps_avg = 0.0;
  double fps_min = 0.0;
  double fps_1pct_low = 0.0;
  double render_fps_avg = 0.0;
  double display_fps_avg = 0.0;
  double source_fps_avg = 0.0;
  std::uint64_t interpolated_samples = 0;
  double interpolation_ratio_avg = 0.0;
  double interpolation_confidence_avg = 0.0;
  double wasted_render_rate_avg = 0.0;
  double wasted_render_rate_max = 0.0;
  std::uint64_t overrender_samples = 0;
  double source_frame_time_avg = 0.0;
  double frame_time_avg = 0.0;
  std::uint32_t jank_total = 0;
  double stutter = 0.0;
  double cpu_avg = 0.0;
  double cpu_max = 0.0;
  double app_cpu_avg = 0.0;
  double app_mem_avg = 0.0;
  double app_mem_max = 0.0;
  double cpu_temp_max = 0.0;
  double bat_temp_max = 0.0;
  std::uint64_t power_valid_samples = 0;
  double power_coverage = 0.0;
  std::string fps_low_method;
  std::string fps_basis;
  double power_avg = 0.0;
  double net_rx_avg = 0.0;
  double net_tx_avg = 0.0;

  // Compares member by member, so a NaN in any real makes a summary unequal even to itself.
  friend bool operator==(const PerfSummary&, const PerfSummary&) = default;
};

template <>
struct RecordTraits<PerfSummary> {
  static constexpr std::string_view expecting = "struct PerfSummary";
  // Empty because nothing here is required: in an array that is too short, first_missing finds no
  // required field and returns N, so this message is never built.
  static constexpr std::string_view short_array = "";
  // In the array form, element i is read into the i-th entry of this tuple, so reordering entries
  // changes how positional input is read.
  static constexpr auto fields = std::make_tuple(
      field("metric_samples", &PerfSummary::metric_samples),
      field("samples", &PerfSummary::samples),
      field("fps_avg", &PerfSummary::fps_avg),
      field("fps_min", &PerfSummary::fps_min),
      field("fps_1pct_low", &PerfSummary::fps_1pct_low),
      field("render_fps_avg", &PerfSummary::render_fps_avg),
      field("display_fps_avg", &PerfSummary::display_fps_avg),
      field("source_fps_avg", &PerfSummary::source_fps_avg),
      field("interpolated_samples", &PerfSummary::interpolated_samples),
      field("interpolation_ratio_avg", &PerfSummary::interpolation_ratio_avg),
      field("interpolation_confidence_avg", &PerfSummary::interpolation_confidence_avg),
      field("wasted_render_rate_avg", &PerfSummary::wasted_render_rate_avg),
      field("wasted_render_rate_max", &PerfSummary::wasted_render_rate_max),
      field("overrender_samples", &PerfSummary::overrender_samples),
      field("source_frame_time_avg", &PerfSummary::source_frame_time_avg),
      field("frame_time_avg", &PerfSummary::frame_time_avg),
      field("jank_total", &PerfSummary::jank_total),
      field("stutter", &PerfSummary::stutter),
      field("cpu_avg", &PerfSummary::cpu_avg),
      field("cpu_max", &PerfSummary::cpu_max),
      field("app_cpu_avg", &PerfSummary::app_cpu_avg),
      field("app_mem_avg", &PerfSummary::app_mem_avg),
      field("app_mem_max", &PerfSummary::app_mem_max),
      field("cpu_temp_max", &PerfSummary::cpu_temp_max),
      field("bat_temp_max", &PerfSummary::bat_temp_max),
      field("power_valid_samples", &PerfSummary::power_valid_samples),
      field("power_coverage", &PerfSummary::power_coverage),
      field("fps_low_method", &PerfSummary::fps_low_method),
      field("fps_basis", &PerfSummary::fps_basis),
      field("power_avg", &PerfSummary::power_avg),
      field("net_rx_avg", &PerfSummary::net_rx_avg),
      field("net_tx_avg", &PerfSummary::net_tx_avg));
};

// Replaces every real that is not finite by 0: a summary holding one could never be read back.
void make_perf_summary_finite(PerfSummary& summary);

void serialize_perf_summary(std::string& out, const PerfSummary& summary);
// The member "summary" of an object being written.
void write_summary_entry(JsonObjectWriter& object, const PerfSummary& summary);
// 0..31, or 32 for any other key.
std::size_t perf_summary_field_id(std::string_view key);

Result<PerfSummary> read_perf_summary_value(JsonValue value);
Result<PerfSummary> read_perf_summary_text(std::string_view text);
Result<PerfSummary> read_perf_summary_file(int fd);
Result<PerfSummary> read_perf_summary_bounded(int fd, std::uint64_t limit);

}  // namespace tavrin
