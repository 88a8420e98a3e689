#pragma once
// Deploying a collector for a run and reading its data stream: the on-device collector (pushed,
// started under the phone's app runtime, read over an adb-forwarded TCP port) and, as fallback,
// the shell collector script with the PC frame-rate detector.
//
// This layer sits below the run lifecycle: what becomes of a sample, and of a stream that ends,
// is decided by the callbacks the caller passes (the per-sample step and the interruption of
// the run). Every child process and forward made here is left in the slots of AppState, where
// stopping a run finds them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/utf8.h"
#include "process/runner.h"
#include "records/performance_metrics.h"

namespace tavrin {

struct AppState;

inline constexpr std::uint16_t COLLECTOR_DEVICE_PORT = 28901;
inline constexpr int OLD_COLLECTOR_SETTLE_MS = 120;
inline constexpr std::uint64_t FIRST_SAMPLE_TIMEOUT_SECS = 25;
inline constexpr int COLLECTOR_CONNECT_TIMEOUT_MS = 200;
inline constexpr int FIRST_LINE_READ_TIMEOUT_MS = 2000;
inline constexpr int COLLECTOR_RETRY_DELAY_MS = 300;

inline constexpr std::string_view DEX_RESOURCE = "collector/tavrin-collector.dex";
inline constexpr std::string_view DEX_DEVICE_PATH = "/data/local/tmp/tavrin-collector.dex";
inline constexpr std::string_view SHELL_SCRIPT_RESOURCE = "scripts/tavrin_collector.sh";
inline constexpr std::string_view SHELL_SCRIPT_DEVICE_PATH = "/data/local/tmp/tavrin_collector.sh";
inline constexpr std::string_view AWK_RESOURCE = "scripts/extract_layer.awk";
inline constexpr std::string_view AWK_DEVICE_PATH = "/data/local/tmp/extract.awk";
inline constexpr std::string_view FPS_DETECT_RESOURCE = "scripts/fps_detect.py";
inline constexpr std::string_view TARGET_FILE_DEVICE_PATH = "/data/local/tmp/tavrin_target_pkg.txt";
inline constexpr std::string_view KILL_COLLECTOR_COMMAND = "pkill -f com.tavrin.collector";

inline constexpr std::string_view DEX_STREAM_LOST_TEXT = "设备连接已断开，已有数据已保留";
inline constexpr std::string_view SHELL_STREAM_ENDED_TEXT = "设备采集已退出，已有数据已保留";

// What a start hands to a collector path.
struct CollectorGuard {
  CancelCheck cancel;
  std::uint64_t generation = 0;
  std::uint64_t stop_requests = 0;
};

// Where a reader's samples and the end of its stream go. stream_ended is called at most once,
// only while the run generation still equals the reader's, with the reader's interruption text.
struct StreamCallbacks {
  std::function<void(PerformanceMetrics)> file_sample;
  std::function<void(std::string_view message)> stream_ended;
};

struct CollectorRequest {
  std::string serial;
  std::optional<std::string> package;
  double interval_secs = 1.0;
  bool rooted = false;
  CollectorGuard guard;
};

// "采集准备已取消" when the check answers true.
Status ensure_not_cancelled(const CancelCheck& cancel);

// The on-device collector. On success its reader thread runs and both slots are filled; on
// failure nothing of it is left running.
Status prepare_dex_collector(AppState& state, const CollectorRequest& request, StreamCallbacks callbacks);

// Undoes a half-finished on-device deployment. Never fails, never cancelled.
void cleanup_failed_collector(AppState& state, const std::string& serial, std::uint16_t local_port);

// The shell collector and the frame-rate detector. On failure the detector, when it was
// started, stays in its slot for the caller to end.
Status prepare_shell_collector(AppState& state, const CollectorRequest& request, StreamCallbacks callbacks);

// Ends the blocked reads of on-device readers of earlier runs (their sockets are shut down).
// Called when a run's collection ends, after the generation has moved.
void shutdown_stale_collector_sockets(std::uint64_t current_generation);

// ---- Pure pieces (exposed for tests) ----

// The collector's command line for the phone's shell (wrapped in su -c '...' when rooted).
std::string dex_collector_command_line(double interval_secs, const std::optional<std::string>& package,
                                       bool rooted);
// Interval in whole milliseconds, halves away from zero, saturating; NaN and negatives give 0.
std::uint64_t interval_millis(double interval_secs);
// The port adb printed for "forward tcp:0": optional "+", digits only, 0..65535.
std::optional<std::uint16_t> parse_forward_port(std::string_view adb_stdout);
// Shortest decimal text that reads back as the same number, no exponent (1.0 -> "1").
std::string shell_interval_text(double interval_secs);
// The arguments after "shell" that start the shell collector.
std::vector<std::string> shell_collector_args(double interval_secs, bool rooted);

}  // namespace tavrin
