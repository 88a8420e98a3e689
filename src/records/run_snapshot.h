/*
 * Defines the two records that bring the current run to the front end: a full snapshot and an
 * incremental history update. Each RecordTraits table drives the generic writer in schema.h, which
 * emits keys in the listed order. All fields use the default rule, so a reader keeps the struct's
 * defaults for absent keys.
 */
#pragma once
// The two replies that carry the current run to the front end (written only).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/device_info.h"
#include "records/perf_summary.h"
#include "records/performance_metrics.h"
#include "records/tag.h"

namespace tavrin {

struct RunSnapshot {
  std::optional<RunContext> context;
  RecordingStatus status;
  std::vector<PerformanceMetrics> metrics;  // oldest first
  std::vector<Tag> tags;
  PerfSummary summary;

  friend bool operator==(const RunSnapshot&, const RunSnapshot&) = default;
};

template <>
struct RecordTraits<RunSnapshot> {
  static constexpr std::string_view expecting = "struct RunSnapshot";
  // Empty, as in schema.h's convention for records with no array-form length error. Tag is
  // different: it names a three-element struct.
  static constexpr std::string_view short_array = "";
  static constexpr auto fields = std::make_tuple(
      field("context", &RunSnapshot::context), field("status", &RunSnapshot::status),
      field("metrics", &RunSnapshot::metrics), field("tags", &RunSnapshot::tags),
      field("summary", &RunSnapshot::summary));
};

struct HistoryUpdate {
  std::optional<RunContext> context;
  RecordingStatus status;
  std::vector<Tag> tags;                    // the whole list
  std::vector<PerformanceMetrics> metrics;  // the samples of this update, run order
  bool reset = false;
  std::uint64_t total = 0;

  friend bool operator==(const HistoryUpdate&, const HistoryUpdate&) = default;
};

template <>
struct RecordTraits<HistoryUpdate> {
  static constexpr std::string_view expecting = "struct HistoryUpdate";
  static constexpr std::string_view short_array = "";
  // The key order differs from RunSnapshot: tags come before metrics, and reset and total follow.
  // Output keys appear exactly in this order.
  static constexpr auto fields = std::make_tuple(
      field("context", &HistoryUpdate::context), field("status", &HistoryUpdate::status),
      field("tags", &HistoryUpdate::tags), field("metrics", &HistoryUpdate::metrics),
      field("reset", &HistoryUpdate::reset), field("total", &HistoryUpdate::total));
};

void serialize_run_snapshot(std::string& out, const RunSnapshot& snapshot);
void serialize_history_update(std::string& out, const HistoryUpdate& update);

}  // namespace tavrin
