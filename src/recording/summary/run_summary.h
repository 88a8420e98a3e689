#pragma once
// Run summaries: pure functions over samples in run order. They take no lock and never fail.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "records/perf_summary.h"
#include "records/performance_metrics.h"

namespace tavrin {

// window_given: the caller restricted the samples to a time window (turns off the run's own
// running 1% low as a fallback).
PerfSummary summarize_metrics(std::span<const PerformanceMetrics> samples, bool window_given);
PerfSummary summarize_metrics(const std::vector<const PerformanceMetrics*>& samples,
                              bool window_given);

// Summary of the samples whose timestamp lies in [start, end]; an absent bound is open.
PerfSummary samples_in_window(std::span<const PerformanceMetrics> samples,
                              std::optional<std::uint64_t> start,
                              std::optional<std::uint64_t> end);

// Mean of the lowest 1% (at least one) of the finite values; 0 when there is none.
double one_percent_low(std::span<const double> values);

}  // namespace tavrin
