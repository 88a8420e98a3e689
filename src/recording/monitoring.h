#pragma once
// Monitoring runs: starting and stopping a run, its watchdog and its interruption, and the
// commands through which the front end reads and tags the current run. Commands answer the
// reply's JSON text or the message the tester reads.
//
// Locks: start_lock, then the run lock, then the history, tag, accumulator and slot locks (one
// at a time). Window events are emitted with the run lock released.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "process/runner.h"

namespace tavrin {

struct AppState;

inline constexpr double INTERVAL_DEFAULT = 1.0;
inline constexpr double INTERVAL_MIN = 0.2;
inline constexpr double INTERVAL_MAX = 10.0;
inline constexpr std::uint64_t WARMUP_MAX_SECS = 3600;
inline constexpr std::uint64_t DURATION_MAX_SECS = 86400;
inline constexpr std::uint64_t WATCHDOG_FIRST_SAMPLE_SECS = 45;
inline constexpr double STALL_FACTOR = 4.0;
inline constexpr double STALL_MIN_SECS = 10.0;
// Every tag name, whatever its source, keeps at most this many characters (a journal holds the
// whole tag list at each change). Longer names in files already written still read.
inline constexpr std::size_t TAG_NAME_MAX_CHARS = 160;
inline constexpr std::size_t EVENT_NAME_MAX_CHARS = TAG_NAME_MAX_CHARS;

inline constexpr std::string_view PREPARING_MESSAGE = "等待设备首个有效采样，上一轮数据已保留";
inline constexpr std::string_view STOPPED_WHILE_PREPARING = "采集准备已取消，上一轮数据已保留";
inline constexpr std::string_view STOPPED_AND_SAVED = "采集已停止，跑次已自动保存";
inline constexpr std::string_view WATCHDOG_INTERRUPTED = "采集已中断，请检查设备连接；已有数据已保留";
inline constexpr std::string_view INTERRUPTED_TAG = "采集中断";
// A stop whose save failed: the run's data is neither saved nor lost.
inline constexpr std::string_view STOPPED_SAVE_FAILED = "采集已停止";
inline constexpr std::string_view SAVE_FAILED_INFIX = "；自动保存失败：";
inline constexpr std::string_view JOURNAL_KEPT_SUFFIX = "；恢复日志已保留，下次启动时自动恢复";

// ---- Commands ----

// Answers "null" once a collector runs for the new run.
Result<std::string> start_monitoring(AppState& state, const std::string& serial,
                                     const std::optional<std::string>& target_app,
                                     std::optional<double> interval,
                                     std::optional<std::uint64_t> warmup_secs,
                                     std::optional<std::uint64_t> duration_secs);
Result<std::string> stop_monitoring(AppState& state);
Result<std::string> get_metrics_history(AppState& state);
Result<std::string> get_perf_summary(AppState& state, std::optional<std::uint64_t> start,
                                     std::optional<std::uint64_t> end);
Result<std::string> get_run_snapshot(AppState& state);
Result<std::string> get_history_update(AppState& state, const std::string& run_id, std::uint64_t from);
Result<std::string> add_tag(AppState& state, const std::string& name);

// The first TAG_NAME_MAX_CHARS Unicode scalar values of a UTF-8 name.
std::string cap_tag_name(const std::string& name);
Result<std::string> clear_tags(AppState& state);
Result<std::string> record_monitor_event(AppState& state, const std::string& run_id,
                                         const std::string& name, std::uint64_t timestamp);

// ---- Run lifecycle pieces ----

// Ends the current collection (children killed, forward removed, generation moved on) and
// answers whether the run was still preparing. The caller does not hold the run lock.
bool stop_collector(AppState& state);

// The stop itself; the caller holds start_lock.
Status stop_monitoring_work(AppState& state);

// Ends the run as interrupted, only while generation and stop requests still match.
void end_run_interrupted(AppState& state, std::uint64_t generation, std::uint64_t stop_requests,
                         std::string_view text);

// The app's version text from `dumpsys package` output ("v1.2.3 (45)", "code 45", ...).
std::string parse_app_version(std::string_view dumpsys_output);
std::optional<std::string> read_app_version(const std::string& serial, const CancelCheck& cancel,
                                            const std::string& package);

// Clamps the interval (absent: the default); nothing when it is not a number.
std::optional<double> clamp_interval(std::optional<double> interval);

}  // namespace tavrin
