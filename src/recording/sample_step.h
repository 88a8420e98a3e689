#pragma once
// Filing one sample of the current run: the per-sample step both stream readers call, one call
// per sample, on their own thread.
#include <cstdint>
#include <string>

#include "records/performance_metrics.h"
#include "records/tag.h"

namespace tavrin {

struct AppState;

inline constexpr double GAP_MIN_SECS = 5.0;
inline constexpr double GAP_INTERVAL_FACTOR = 3.0;

inline constexpr std::string_view TAG_MONITORED_APP_PREFIX = "监控对象：";
inline constexpr std::string_view TAG_WAITING_FOREGROUND = "等待前台应用";
inline constexpr std::string_view TAG_FORMAL_START = "正式测试开始";

// What a reader was handed when its run started.
struct ReaderContext {
  AppState* state = nullptr;
  std::string collector_label;  // "dex" or "shell"
  std::uint64_t generation = 0;
};

// Files the sample, drops it, or ends the run as interrupted; never fails towards the reader.
void run_sample_step(const ReaderContext& context, PerformanceMetrics sample);

// Emits "recording-status" with the status as payload; delivery failures are ignored.
void emit_recording_status(AppState& state, const RecordingStatus& status);

// Wall-clock milliseconds since 1970 (0 before 1970).
std::uint64_t now_millis();

}  // namespace tavrin
