/*
 * Finds the adb program and runs it against a single device serial, covering plain queries, shell
 * commands, detection steps bound to a deadline and retried file pushes; every command is built
 * through adb_command. The program path is resolved once per process and shared by all callers.
 * The file also checks package names and locates the resource folder and the reports folder.
 */
#include "adb/adb.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/env.h"
#include "platform/resources.h"
#include "platform/utf8.h"

namespace tavrin {
namespace {

// Any entry that stat can reach counts, whether it is a file or a directory.
bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Example: ("", "a") gives "a", ("/x/", "a") gives "/x/a", and ("/x", "a") gives "/x/a".
std::string join_path(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (base.back() == '/') return base + std::string(name);
  return base + "/" + std::string(name);
}

}  // namespace

// The candidates are tried in this order: beside the executable, then under resources/, then
// ../Resources/, then ../resources/.
std::vector<std::string> adb_path_candidates(const std::string& exe_dir) {
  const std::string rel = "platform-tools/adb";
  return {join_path(exe_dir, rel), join_path(exe_dir, "resources/" + rel),
          join_path(exe_dir, "../Resources/" + rel), join_path(exe_dir, "../resources/" + rel)};
}

const std::string& resolve_adb_path() {
  static std::once_flag once;
  static std::string path;
  // call_once runs the search on the first call only, even when threads race to it. If the
  // executable directory is unknown or no candidate exists, the path stays the bare "adb".
  std::call_once(once, [] {
    path = "adb";
    auto dir = executable_dir();
    if (!dir) return;
    for (const auto& candidate : adb_path_candidates(*dir)) {
      if (path_exists(candidate)) {
        path = candidate;
        return;
      }
    }
  });
  return path;
}

ProcessCommand adb_command() {
  ProcessCommand cmd;
  cmd.program = resolve_adb_path();
  return cmd;
}

Result<ProcessOutput> run_adb_args(const std::string& serial,
                                   const std::vector<std::string>& args) {
  ProcessCommand cmd = adb_command();
  cmd.arg("-s").arg(serial);
  for (const auto& a : args) cmd.arg(a);
  // The cancel check never fires, so only the fixed query timeout ends a command that hangs.
  return run_process_cancellable(std::move(cmd), ADB_QUERY_TIMEOUT_SECS, "执行 ADB",
                                 never_cancelled);
}

std::optional<std::string> adb_shell_text(const std::string& serial, const CancelCheck& cancel,
                                          const std::string& command_line,
                                          std::string_view label) {
  ProcessCommand cmd = adb_command();
  cmd.arg("-s").arg(serial).arg("shell").arg(command_line);
  auto out = run_process_cancellable(std::move(cmd), ADB_QUERY_TIMEOUT_SECS, label, cancel);
  // A failed run and output that is not UTF-8 both give nullopt; the exit code is not checked
  // here.
  if (!out || !is_valid_utf8(out->stdout)) return std::nullopt;
  return std::move(out->stdout);
}

// Example: with 3 s left and a cap of 10 s, the step gets 3 s; with 30 s left, it gets the 10 s
// cap.
std::chrono::nanoseconds detection_step_timeout(std::chrono::nanoseconds time_left) {
  const std::chrono::nanoseconds cap = std::chrono::seconds(DETECTION_STEP_TIMEOUT_CAP_SECS);
  return time_left < cap ? time_left : cap;
}

Result<ProcessOutput> run_adb_with_deadline(const std::string& serial,
                                            const std::vector<std::string>& args,
                                            MonotonicTime deadline) {
  const auto now = monotonic_now();
  // Once the deadline has passed, left is clamped to zero instead of going negative, and the check
  // below turns that into a timeout error.
  const auto left = deadline > now ? std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now)
                                   : std::chrono::nanoseconds(0);
  if (left.count() <= 0) return fail("分辨率检测超时，请在应用画面稳定后重试");
  ProcessCommand cmd = adb_command();
  cmd.arg("-s").arg(serial);
  for (const auto& a : args) cmd.arg(a);
  auto out = run_process_with_limits(std::move(cmd), detection_step_timeout(left), "读取分辨率信息",
                                     DETECTION_OUTPUT_LIMIT, nullptr);
  if (!out) return out;
  // A non-zero exit counts as a failure even if the command produced some output.
  if (out->exit_code != 0) return fail("设备未提供所需的分辨率信息");
  return out;
}

Result<std::string> run_adb_text(const std::string& serial, const std::vector<std::string>& args,
                                 MonotonicTime deadline) {
  auto out = run_adb_with_deadline(serial, args, deadline);
  if (!out) return fail(out.error());
  if (!is_valid_utf8(out->stdout)) return fail("设备返回了无效文本");
  return std::move(out->stdout);
}

Status adb_push(const std::string& serial, const std::string& local_path,
                const std::string& device_path, std::string_view label,
                const CancelCheck& cancel) {
  if (cancel()) return fail(std::string(START_CANCELLED));
  std::string failure;
  // At most two attempts, with a delay before the second one. Cancellation is checked before and
  // after each attempt, so a cancelled push returns START_CANCELLED rather than the push error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(PUSH_RETRY_DELAY_MS));
      if (cancel()) return fail(std::string(START_CANCELLED));
    }
    ProcessCommand cmd = adb_command();
    cmd.arg("-s").arg(serial).arg("push").arg(local_path).arg(device_path);
    auto out = run_process_cancellable(std::move(cmd), ADB_CHECKED_TIMEOUT_SECS, label, cancel);
    if (out && out->exit_code == 0) return ok_status();
    if (!out) {
      failure = out.error();
    } else {
      // The failure text prefers stderr, then stdout, and falls back to the exit code when both
      // are empty.
      std::string text = trim_ws_copy(utf8_lossy(out->stderr));
      if (text.empty()) text = trim_ws_copy(utf8_lossy(out->stdout));
      if (text.empty()) {
        failure = std::string(label) + "失败（ADB 退出码 " + exit_code_text(out->exit_code) + "）";
      } else {
        failure = std::string(label) + "失败: " + text;
      }
    }
    if (cancel()) return fail(std::string(START_CANCELLED));
  }
  // Only the second attempt's failure is reported.
  return fail(failure);
}

// Accepts 1 to 255 characters in dot-separated segments. Each segment starts with a letter or
// underscore, and the rest may also hold digits. Example: "com.a.b" passes, while "a..b", "1a" and
// "a." all fail.
bool is_valid_package_name(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  bool segment_start = true;
  for (const char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (c == '.') {
      if (segment_start) return false;
      segment_start = true;
      continue;
    }
    if (segment_start ? !letter : !(letter || digit)) return false;
    segment_start = false;
  }
  return !segment_start;
}

Result<std::string> resolve_resource_path(std::string_view relative_name) {
  auto dir = resources_dir();
  if (!dir) return fail("无法定位应用资源目录: " + dir.error());
  const std::string path = join_path(*dir, relative_name);
  if (!path_exists(path)) return fail("缺少应用资源: " + path);
  return path;
}

Result<std::string> reports_dir() {
  std::optional<std::string> base;
  // USERPROFILE is tried before HOME, and a value that is not valid UTF-8 is skipped as if it were
  // unset.
  for (const char* name : {"USERPROFILE", "HOME"}) {
    auto v = env_var(name);
    if (v && is_valid_utf8(*v)) {
      base = std::move(v);
      break;
    }
  }
  if (!base) return fail("找不到用户目录");
  const std::string dir = join_path(*base, "TAVRIN_Reports");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("创建目录失败: " + os_error_text(ec.value()));
  // create_directories reports no error when a file sits where the folder should be.
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail("创建目录失败: " + os_error_text(ENOTDIR));
  }
  return dir;
}

}  // namespace tavrin
