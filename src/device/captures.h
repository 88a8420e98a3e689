#pragma once
// One-shot diagnostic captures into the reports folder: a system trace with the phone's atrace
// and a checked bug-report archive.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "process/runner.h"

namespace tavrin {

inline constexpr uint64_t TRACE_DEFAULT_SECS = 10;
inline constexpr uint64_t TRACE_MAX_SECS = 60;
inline constexpr uint64_t TRACE_EXTRA_TIMEOUT_SECS = 15;
inline constexpr uint64_t TRACE_PULL_TIMEOUT_SECS = 60;
inline constexpr int ATRACE_BUFFER_KB = 16384;
inline constexpr size_t TRACE_MAX_CATEGORIES = 32;
inline constexpr size_t TRACE_MAX_CATEGORY_BYTES = 32;
inline constexpr uint64_t BUGREPORT_TIMEOUT_SECS = 180;
inline constexpr size_t ZIP_TAIL_SCAN_BYTES = 65557;  // 22-byte end record + 65535 comment
inline constexpr std::string_view DEVICE_TRACE_PATH = "/data/local/tmp/tavrin_atrace.txt";

// The trace length actually used: absent gives 10, 0 gives 1, above 60 gives 60.
uint64_t trace_duration_secs(std::optional<uint64_t> requested);

// The categories actually used (default sched freq idle gfx view), or "Trace category 参数无效".
Result<std::vector<std::string>> trace_categories(std::optional<std::vector<std::string>> requested);

// The phone shell line of the capture, built only from the checked values above.
std::string atrace_command_line(uint64_t duration_secs, const std::vector<std::string>& categories);

// Command body: the full local path of the trace file as a JSON string.
Result<std::string> capture_perfetto_trace(const std::string& serial,
                                           std::optional<uint64_t> duration_secs,
                                           std::optional<std::vector<std::string>> categories);

// Command body: the full path of the finished archive as a JSON string.
Result<std::string> capture_bugreport(const std::string& serial);

// Checks the archive adb wrote under its partial name and moves it to its final name; on any
// failure the partial file is removed.
Status finalize_bugreport_archive(const std::string& partial_path, const std::string& final_path);

// Deletes the phone's trace file (4 s, label "清理 Trace").
Result<ProcessOutput> remove_device_trace(const std::string& serial);

// Whether the last `tail.size()` bytes of an archive of `archive_size` bytes hold a valid
// end-of-central-directory record (searched from the end towards the start).
bool find_zip_end_record(std::string_view tail, uint64_t archive_size);

}  // namespace tavrin
