/*
 * Captures a system trace and a bug report from a phone over adb and stores them in the local
 * reports folder. For a trace, the duration is clamped and the categories are checked. atrace then
 * runs on the phone and writes to a fixed device path, the file is pulled to a local name stamped
 * with the time, and the phone's copy is deleted. For a bug report, adb writes a hidden partial
 * file. finalize_bugreport_archive checks its ZIP header and end record and then renames it, and
 * every failure from adb onwards removes the partial file. On success the result is the local path
 * as a JSON string.
 */
#include "device/captures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "adb/adb.h"
#include "platform/env.h"
#include "platform/fd.h"
#include "platform/clock.h"
#include "platform/utf8.h"
#include "platform/uuid.h"
#include "records/json.h"

namespace tavrin {
namespace {

std::string json_string(std::string_view text) {
  std::string out;
  write_json_string(out, text);
  return out;
}

// Reads four bytes at `at` as a little-endian number; the caller must make sure that at + 3 is
// inside `b`.
uint32_t le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

uint16_t le16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               static_cast<uint8_t>(b[at + 1]) << 8);
}

// Accepts 1 to 32 bytes of ASCII letters, digits, '-' and '_'. The categories go unquoted into the
// phone's shell line, so no space, redirect or quote can get through.
bool category_ok(const std::string& c) {
  if (c.empty() || c.size() > TRACE_MAX_CATEGORY_BYTES) return false;
  for (const char ch : c) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                    (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
    if (!ok) return false;
  }
  return true;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Reads exactly `len` bytes at `offset`; false on a short read or an error (errno set).
bool read_exact_at(int fd, std::string& out, size_t len, off_t offset) {
  out.assign(len, '\0');
  size_t got = 0;
  while (got < len) {
    const ssize_t n = ::pread(fd, out.data() + got, len - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of file before `len` bytes clears errno, so that callers can tell a file that is too
      // short from an I/O error.
      if (n == 0) errno = 0;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

// The checks of a finished archive, on the open partial file.
Status check_bugreport_archive(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::string head;
  const bool head_ok = read_exact_at(fd, head, 4, 0);
  // Anything smaller than 22 bytes cannot even hold an end record. A finished archive must begin
  // with the local file header signature "PK\x03\x04".
  if (!head_ok || size < 22 || head != std::string_view("PK\x03\x04", 4)) {
    return fail("Bugreport ZIP 为空或不完整");
  }
  // The end record (22 bytes) plus a comment of at most 65535 bytes must lie within the last 65557
  // bytes, so only that much is read; for example, a 1000-byte file is read whole.
  const size_t tail_len = static_cast<size_t>(std::min<uint64_t>(size, ZIP_TAIL_SCAN_BYTES));
  std::string tail;
  if (!read_exact_at(fd, tail, tail_len, static_cast<off_t>(size - tail_len))) {
    // errno 0 here means a short read, such as a file that shrank after fstat, and it is reported
    // as EIO.
    return fail(os_error_text(errno != 0 ? errno : EIO));
  }
  if (!find_zip_end_record(tail, size)) return fail("Bugreport ZIP 尚未完整写入");
  return ok_status();
}

}  // namespace

// Worked values: absent gives 10, 0 gives 1, 45 gives 45 and 120 gives 60.
uint64_t trace_duration_secs(std::optional<uint64_t> requested) {
  const uint64_t secs = requested.value_or(TRACE_DEFAULT_SECS);
  if (secs == 0) return 1;
  return std::min(secs, TRACE_MAX_SECS);
}

Result<std::vector<std::string>> trace_categories(std::optional<std::vector<std::string>> requested) {
  std::vector<std::string> list =
      requested ? std::move(*requested)
                : std::vector<std::string>{"sched", "freq", "idle", "gfx", "view"};
  // A caller's empty list is rejected rather than replaced by the default list.
  if (list.empty() || list.size() > TRACE_MAX_CATEGORIES) return fail("Trace category 参数无效");
  for (const auto& c : list) {
    if (!category_ok(c)) return fail("Trace category 参数无效");
  }
  return list;
}

// For example, 10 s with {"gfx","view"} gives "atrace -t 10 -b 16384 gfx view >
// /data/local/tmp/tavrin_atrace.txt". The whole line is passed as a single shell argument, so the
// redirect runs on the phone.
std::string atrace_command_line(uint64_t duration_secs, const std::vector<std::string>& categories) {
  std::string line = "atrace -t " + std::to_string(duration_secs) + " -b " +
                     std::to_string(ATRACE_BUFFER_KB);
  for (const auto& c : categories) line += " " + c;
  line += " > ";
  line += DEVICE_TRACE_PATH;
  return line;
}

Result<ProcessOutput> remove_device_trace(const std::string& serial) {
  ProcessCommand cmd = adb_command();
  cmd.arg("-s").arg(serial).arg("shell").arg("rm").arg("-f").arg(std::string(DEVICE_TRACE_PATH));
  return run_process_cancellable(std::move(cmd), ADB_QUERY_TIMEOUT_SECS, "清理 Trace",
                                 never_cancelled);
}

Result<std::string> capture_perfetto_trace(const std::string& serial,
                                           std::optional<uint64_t> duration_secs,
                                           std::optional<std::vector<std::string>> categories) {
  const uint64_t secs = trace_duration_secs(duration_secs);
  auto cats = trace_categories(std::move(categories));
  if (!cats) return fail(cats.error());

  ProcessCommand trace = adb_command();
  trace.arg("-s").arg(serial).arg("shell").arg(atrace_command_line(secs, *cats));
  // The timeout is the capture length plus 15 s, so atrace can finish writing after it stops
  // recording.
  auto traced = run_process(std::move(trace), secs + TRACE_EXTRA_TIMEOUT_SECS, "atrace 执行");
  if (!traced) return fail(traced.error());
  if (traced->exit_code != 0) {
    // A failing atrace may print its reason on either stream, so both streams go into the message.
    const std::string joined = utf8_lossy(traced->stdout) + "\n" + utf8_lossy(traced->stderr);
    return fail("atrace 执行失败: " + trim_ws_copy(joined));
  }

  auto reports = reports_dir();
  if (!reports) return fail(reports.error());
  const std::string local = *reports + "/atrace_" + std::to_string(unix_time_secs()) + ".txt";

  ProcessCommand pull = adb_command();
  pull.arg("-s").arg(serial).arg("pull").arg(std::string(DEVICE_TRACE_PATH)).arg(local);
  auto pulled = run_process(std::move(pull), TRACE_PULL_TIMEOUT_SECS, "拉取 Trace");
  if (!pulled) return fail(pulled.error());
  (void)remove_device_trace(serial);  // the phone's copy is no longer needed either way
  // The pull's exit code is checked only after the phone copy is removed, so a failed pull still
  // clears the device.
  if (pulled->exit_code != 0) {
    return fail("Trace 拉取失败: " + trim_ws_copy(utf8_lossy(pulled->stderr)));
  }
  // adb can exit 0 without writing the file, so the file's existence is checked directly.
  if (!file_exists(local)) return fail("Trace 生成失败: " + utf8_lossy(pulled->stderr));
  return json_string(local);
}

Result<std::string> capture_bugreport(const std::string& serial) {
  auto reports = reports_dir();
  if (!reports) return fail(reports.error());
  // The random id keeps both the partial name and the final name unique, even for two reports in
  // the same second.
  const std::string id = uuid_v4();
  const uint64_t secs = unix_time_secs();
  const std::string final_path =
      *reports + "/bugreport_" + std::to_string(secs) + "_" + id + ".zip";
  const std::string partial_path = *reports + "/.bugreport_" + id + ".partial.zip";

  // From the start of adb on, every failure removes the partial file.
  const auto failed = [&](std::string message) -> Result<std::string> {
    ::unlink(partial_path.c_str());
    return fail(std::move(message));
  };

  ProcessCommand cmd = adb_command();
  cmd.arg("-s").arg(serial).arg("bugreport").arg(partial_path);
  auto out = run_process(std::move(cmd), BUGREPORT_TIMEOUT_SECS, "生成 Bugreport");
  // The partial file is removed even when adb could not be run or timed out, because adb may have
  // begun writing it.
  if (!out) return failed(out.error());
  if (out->exit_code != 0) {
    return failed("Bugreport 生成失败（" + exit_code_text(out->exit_code) + "）：" +
                  trim_ws_copy(utf8_lossy(out->stderr)));
  }

  auto finished = finalize_bugreport_archive(partial_path, final_path);
  // finalize_bugreport_archive already removes the partial file on failure, so the plain fail is
  // used here.
  if (!finished) return fail(finished.error());
  return json_string(final_path);
}

Status finalize_bugreport_archive(const std::string& partial_path, const std::string& final_path) {
  const auto failed = [&](std::string message) -> Status {
    ::unlink(partial_path.c_str());
    return fail(std::move(message));
  };
  {
    // The inner block closes the descriptor before the rename below.
    UniqueFd fd(::open(partial_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return failed("读取 Bugreport 失败：" + os_error_text(errno));
    auto checked = check_bugreport_archive(fd.get());
    if (!checked) {
      fd.reset();  // closed before the file is removed
      return failed(checked.error());
    }
  }
  // Both names are in the reports folder. The file gets its final name only once it has passed the
  // checks, so a name without the partial marker always means a checked archive.
  if (::rename(partial_path.c_str(), final_path.c_str()) != 0) {
    return failed("保存 Bugreport 失败：" + os_error_text(errno));
  }
  return ok_status();
}

// Tries every start position from the last one that can hold the 4-byte signature back to 0. A
// match counts only if all 22 bytes fit, the directory is non-empty, the comment length ends
// exactly at the file's end, and the directory ends at or before the record's absolute offset. For
// example, in a 100-byte archive with the record at 78 and no comment, 78+22=100; cd_offset 60
// with cd_size 18 ends at 78 and is accepted.
bool find_zip_end_record(std::string_view tail, uint64_t archive_size) {
  if (tail.size() < 4) return false;
  const uint64_t tail_start = archive_size - tail.size();
  // The `i-- > 0` form counts down to 0 inclusive without the unsigned index wrapping.
  for (size_t i = tail.size() - 4 + 1; i-- > 0;) {
    if (tail.substr(i, 4) != std::string_view("PK\x05\x06", 4)) continue;
    if (i + 22 > tail.size()) continue;
    const uint32_t cd_size = le32(tail, i + 12);
    const uint16_t entries = le16(tail, i + 10);
    const uint16_t comment = le16(tail, i + 20);
    const uint32_t cd_offset = le32(tail, i + 16);
    // An archive with no entries, or a zero-length directory, is treated as not finished.
    if (cd_size == 0 || entries == 0) continue;
    if (i + 22 + comment != tail.size()) continue;
    // 32-bit fields added in 64 bits cannot overflow.
    if (static_cast<uint64_t>(cd_offset) + cd_size > tail_start + i) continue;
    return true;
  }
  return false;
}

}  // namespace tavrin
