#pragma once
// Where adb is and how an adb command is shaped, plus the small adb operations every device
// feature stands on. Serials, addresses and local paths always travel as separate arguments;
// a phone shell command line is one argument built only from checked values.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/result.h"
#include "platform/subprocess.h"
#include "process/runner.h"

namespace tavrin {

inline constexpr uint64_t ADB_QUERY_TIMEOUT_SECS = 4;
inline constexpr uint64_t ADB_CHECKED_TIMEOUT_SECS = 15;
inline constexpr int PUSH_RETRY_DELAY_MS = 300;
inline constexpr uint64_t DETECTION_STEP_TIMEOUT_CAP_SECS = 8;

// The adb executable, worked out once per process on first use: "platform-tools/adb" beside
// the executable, then under its "resources" folder, then "../Resources" and "../resources"
// (the ".." kept as written); else the bare name "adb", looked up on PATH at each start.
// Later calls return the same value; concurrent first callers wait for one resolution.
const std::string& resolve_adb_path();

// The candidate list for an executable folder, in order of preference (exposed for tests).
std::vector<std::string> adb_path_candidates(const std::string& exe_dir);

// A new adb command with no arguments (program = resolve_adb_path()).
ProcessCommand adb_command();

// adb -s SERIAL ARGS... under 4 s, label "执行 ADB", not cancellable; exit code not judged.
Result<ProcessOutput> run_adb_args(const std::string& serial, const std::vector<std::string>& args);

// adb -s SERIAL shell COMMAND_LINE under 4 s: standard output as text whatever the exit
// code, or nothing on any runner failure (cancellation included) or invalid UTF-8.
std::optional<std::string> adb_shell_text(const std::string& serial, const CancelCheck& cancel,
                                          const std::string& command_line, std::string_view label);

// adb -s SERIAL ARGS... under the overall deadline of render-resolution detection: each step
// at most 8 s (sub-second precision), each pipe limited to 16 MiB, label "读取分辨率信息";
// a non-zero exit is the error "设备未提供所需的分辨率信息".
Result<ProcessOutput> run_adb_with_deadline(const std::string& serial,
                                            const std::vector<std::string>& args,
                                            MonotonicTime deadline);

// The step time-out of run_adb_with_deadline for a given time left (exposed for tests).
std::chrono::nanoseconds detection_step_timeout(std::chrono::nanoseconds time_left);

// run_adb_with_deadline, then standard output as UTF-8 text ("设备返回了无效文本" otherwise).
Result<std::string> run_adb_text(const std::string& serial, const std::vector<std::string>& args,
                                 MonotonicTime deadline);

// What every step of a run's preparation answers once the start has been cancelled.
inline constexpr std::string_view START_CANCELLED = "采集准备已取消";

// adb -s SERIAL push LOCAL REMOTE, 15 s per attempt, one retry after 300 ms. Cancellation
// before, between or after the attempts gives START_CANCELLED.
Status adb_push(const std::string& serial, const std::string& local_path,
                const std::string& device_path, std::string_view label, const CancelCheck& cancel);

// 1..255 bytes; dot-separated non-empty segments of [A-Za-z_][A-Za-z0-9_]*.
bool is_valid_package_name(std::string_view name);

// Full path of a shipped file under the resources folder ("collector/tavrin-collector.dex"),
// or "无法定位应用资源目录: {}" / "缺少应用资源: {}".
Result<std::string> resolve_resource_path(std::string_view relative_name);

// "TAVRIN_Reports" under USERPROFILE, else HOME (each only when set and valid UTF-8), created
// on demand with its parents; worked out afresh at each call.
Result<std::string> reports_dir();

}  // namespace tavrin
