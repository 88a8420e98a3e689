/*
 * Starts the shell collection of one run over adb. The collector script is pushed to the device,
 * along with a helper awk script when one is found, and the target package file is written or
 * removed. A PC-side Python frame-rate detector is then started, and `adb shell` runs the
 * collector. Two detached reader threads share one SharedFpsDetectStats record: the detector
 * reader merges each JSON line into it under its mutex, and the stream reader turns every closed
 * block into a sample for the callbacks. Both child processes are kept in the app state under
 * their mutexes.
 */
#include <memory>
#include <utility>

#include "adb/adb.h"
#include "collector/collector.h"
#include "collector/run_threads.h"
#include "collector/shell_stream.h"
#include "platform/clock.h"
#include "process/line_reader.h"
#include "state/app_state.h"
#include "state/diag.h"

namespace tavrin {

namespace {

// Interpreters tried for the detector, in order. Debian has no "python" unless asked for.
constexpr const char* PYTHON_CANDIDATES[] = {"python3", "python"};

void read_fps_detect_output(std::shared_ptr<SharedFpsDetectStats> stats, UniqueFd out) {
  LineReader reader(std::move(out));
  std::string line;
  while (reader.next(line) == LineReader::Status::Line) {
    // The first line that is not valid UTF-8 ends reading for good; lines that are not JSON are
    // only skipped.
    if (!is_valid_utf8(line)) break;
    auto parsed = parse_fps_detect_line(line);
    if (!parsed) continue;
    parsed->updated_at = now_ms();
    std::lock_guard lock(stats->mutex);
    apply_fps_detect_line(stats->stats, std::move(*parsed));
  }
}

struct ShellReaderInput {
  std::shared_ptr<std::atomic<bool>> monitoring;
  std::shared_ptr<std::atomic<std::uint64_t>> run_generation;
  std::uint64_t generation = 0;
  std::shared_ptr<SharedFpsDetectStats> stats;
  UniqueFd out;
  StreamCallbacks callbacks;
};

void read_shell_collector_stream(ShellReaderInput in) {
  LineReader reader(std::move(in.out));
  ShellStreamState state;
  std::string line;
  while (reader.next(line) == LineReader::Status::Line) {
    if (!is_valid_utf8(line)) break;
    // Stops once monitoring is off or run_generation no longer matches this run, so an old stream
    // never feeds a later run.
    if (!in.monitoring->load() || in.run_generation->load() != in.generation) break;
    if (!feed_shell_line(state, line)) continue;
    auto sample = parse_shell_block(state, *in.stats, now_ms());
    if (sample) in.callbacks.file_sample(std::move(*sample));
  }
  reader.close();
  // The end is reported only while this run is still current; a reader of a replaced run ends
  // quietly.
  if (in.run_generation->load() == in.generation) {
    in.callbacks.stream_ended(SHELL_STREAM_ENDED_TEXT);
  }
}

ProcessCommand adb_shell_line(const std::string& serial, std::string line) {
  ProcessCommand cmd = adb_command();
  cmd.arg("-s").arg(serial).arg("shell").arg(std::move(line));
  return cmd;
}

void start_detector(AppState& state, const std::string& serial, std::shared_ptr<SharedFpsDetectStats> stats) {
  auto script = resolve_resource_path(FPS_DETECT_RESOURCE);
  if (!script.ok()) return;
  std::optional<Child> child;
  // The first interpreter that can be spawned is kept. Only stdout is piped; stderr is discarded.
  for (const char* python : PYTHON_CANDIDATES) {
    ProcessCommand cmd;
    cmd.program = python;
    cmd.arg(script.value()).arg(serial);
    cmd.set_env("TAVRIN_ADB_PATH", resolve_adb_path());
    auto started = Child::spawn(cmd, SpawnOptions{ChildStream::Pipe, ChildStream::Discard});
    if (started.ok()) {
      child.emplace(std::move(started).value());
      break;
    }
  }
  if (!child) {
    // The run goes on without a detector: the shared record keeps its zero figures, so samples
    // carry fps 0.
    emit_diag(state, "shell 回退：未检测到 Python，FPS 将为 0（其余指标正常）");
    return;
  }
  UniqueFd out = child->take_stdout();
  {
    std::lock_guard lock(state.detector_process->mutex);
    state.detector_process->value = std::move(child);
  }
  // std::function needs a copyable callable, so the fd is held through a shared_ptr.
  auto started = start_run_thread("fps detector reader", [stats, out = std::make_shared<UniqueFd>(std::move(out))] {
    read_fps_detect_output(stats, std::move(*out));
  });
  if (!started.ok()) {
    // Without its reader the detector would fill its pipe and stall; end it now.
    std::optional<Child> orphan;
    {
      std::lock_guard lock(state.detector_process->mutex);
      // The child is taken out under the lock and killed after the lock is released, so the wait
      // does not hold the mutex.
      orphan = std::exchange(state.detector_process->value, std::nullopt);
    }
    if (orphan) orphan->kill_and_wait();
  }
}

}  // namespace

Status prepare_shell_collector(AppState& state, const CollectorRequest& req, StreamCallbacks callbacks) {
  const CancelCheck& cancel = req.guard.cancel;
  auto script = resolve_resource_path(SHELL_SCRIPT_RESOURCE);
  if (!script.ok()) return fail(script.error());
  if (auto pushed = adb_push(req.serial, script.value(), std::string(SHELL_SCRIPT_DEVICE_PATH), "推送脚本", cancel);
      !pushed.ok()) {
    return pushed;
  }
  // The helper script is optional: a missing resource or a failed push is ignored.
  if (auto awk = resolve_resource_path(AWK_RESOURCE); awk.ok()) {
    (void)adb_push(req.serial, awk.value(), std::string(AWK_DEVICE_PATH), "推送采集辅助脚本", cancel);
  }
  if (auto st = ensure_not_cancelled(cancel); !st.ok()) return st;
  // Only a name that passes is_valid_package_name is put inside the single-quoted echo; otherwise
  // any old target file is removed. The results of both commands are ignored.
  if (req.package && is_valid_package_name(*req.package)) {
    (void)run_process_cancellable(
        adb_shell_line(req.serial, "echo '" + *req.package + "' > " + std::string(TARGET_FILE_DEVICE_PATH)),
        ADB_QUERY_TIMEOUT_SECS, "设置采集目标", cancel);
  } else {
    (void)run_process_cancellable(adb_shell_line(req.serial, "rm -f " + std::string(TARGET_FILE_DEVICE_PATH)),
                                  ADB_QUERY_TIMEOUT_SECS, "清除采集目标", cancel);
  }
  if (auto st = ensure_not_cancelled(cancel); !st.ok()) return st;

  // A fresh record for each run, shared by the detector reader and the stream reader.
  auto stats = std::make_shared<SharedFpsDetectStats>();
  start_detector(state, req.serial, stats);

  ProcessCommand cmd = adb_command();
  cmd.arg("-s").arg(req.serial).arg("shell");
  for (auto& a : shell_collector_args(req.interval_secs, req.rooted)) cmd.arg(std::move(a));
  auto child = Child::spawn(cmd, SpawnOptions{ChildStream::Pipe, ChildStream::Discard});
  if (!child.ok()) return fail("启动采集失败: " + child.error());
  UniqueFd out = child->take_stdout();
  {
    std::lock_guard lock(state.collector_process.mutex);
    state.collector_process.value.emplace(std::move(child).value());
  }
  ShellReaderInput input;
  input.monitoring = state.monitoring;
  input.run_generation = state.run_generation;
  input.generation = req.guard.generation;
  input.stats = stats;
  input.out = std::move(out);
  input.callbacks = std::move(callbacks);
  auto started = start_run_thread("shell collector reader", [in = std::make_shared<ShellReaderInput>(std::move(input))] {
    read_shell_collector_stream(std::move(*in));
  });
  // Without its reader the collector's output would go unread, so the child is taken out and ended
  // before the failure is returned.
  if (!started.ok()) {
    std::optional<Child> orphan;
    {
      std::lock_guard lock(state.collector_process.mutex);
      orphan = std::exchange(state.collector_process.value, std::nullopt);
    }
    if (orphan) orphan->kill_and_wait();
    return fail("启动采集失败: " + started.error());
  }
  return ok_status();
}

}  // namespace tavrin
