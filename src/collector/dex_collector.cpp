/*
 * Deploys the on-device collector and streams its samples. prepare_dex_collector kills any old
 * collector, pushes the dex, asks adb for a forward from a free local port to the device port,
 * starts the collector through adb shell and waits for a first valid sample over the forward; only
 * then does a reader thread take the socket and keep filing samples. Each failure after the
 * forward is recorded undoes the deployment through cleanup_failed_collector. The forward and adb
 * child live in AppState slots, and each reader's socket is listed by run generation so
 * shutdown_stale_collector_sockets can wake readers of older runs.
 */
#include <mutex>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "adb/adb.h"
#include "collector/collector.h"
#include "collector/number_text.h"
#include "collector/run_threads.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/socket_options.h"
#include "process/line_reader.h"
#include "state/app_state.h"

namespace tavrin {

namespace {

// Sockets of running on-device readers by run generation, so that the end of a run can wake a
// reader blocked in a read (the collector may keep the connection open after adb lets go).
struct SocketRegistry {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, int>> sockets;
};
SocketRegistry& registry() {
  // A function-local static, so it is constructed once on first use, even when first used from
  // several threads.
  static SocketRegistry r;
  return r;
}

void register_socket(std::uint64_t generation, int fd) {
  std::lock_guard lock(registry().mutex);
  registry().sockets.emplace_back(generation, fd);
}

void unregister_socket(int fd) {
  std::lock_guard lock(registry().mutex);
  // Removes every entry holding this fd, whatever its generation.
  std::erase_if(registry().sockets, [fd](const auto& e) { return e.second == fd; });
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

ProcessCommand adb_args(const std::string& serial, std::initializer_list<std::string> args) {
  ProcessCommand cmd = adb_command();
  cmd.arg("-s").arg(serial);
  for (const auto& a : args) cmd.arg(a);
  return cmd;
}

struct DexReaderInput {
  std::shared_ptr<std::atomic<bool>> monitoring;
  std::shared_ptr<std::atomic<std::uint64_t>> run_generation;
  std::uint64_t generation = 0;
  PerformanceMetrics first;
  std::shared_ptr<LineReader> reader;
  StreamCallbacks callbacks;
};

void read_collector_socket(DexReaderInput in) {
  in.callbacks.file_sample(std::move(in.first));
  std::string line;
  while (true) {
    const LineReader::Status st = in.reader->next(line);
    if (st == LineReader::Status::End) break;
    // Checked only after each read returns, so a reader blocked in next() notices a stop or a
    // newer run when a line arrives, the stream ends or its socket is shut down.
    if (!in.monitoring->load() || st == LineReader::Status::Error || !is_valid_utf8(line) ||
        in.run_generation->load() != in.generation) {
      break;
    }
    const std::string_view text = trim_blank(line);
    // Blank and unparseable lines are skipped; they do not end the stream.
    if (text.empty()) continue;
    auto sample = read_performance_metrics_text(text);
    if (!sample.ok()) continue;
    in.callbacks.file_sample(std::move(sample).value());
  }
  // Unregistered before closing, so a later shutdown of stale sockets cannot reach an fd number
  // reused after the close.
  unregister_socket(in.reader->fd());
  in.reader->close();
  // Only a reader of the current run reports the loss; once a stop or a newer run has moved the
  // generation, nothing is reported.
  if (in.run_generation->load() == in.generation) {
    in.callbacks.stream_ended(DEX_STREAM_LOST_TEXT);
  }
}

// Waits for the first valid line of the collector; on success the reader holds the connection.
Result<std::pair<PerformanceMetrics, std::shared_ptr<LineReader>>> wait_first_sample(
    AppState& state, const CollectorRequest& req, std::uint16_t port) {
  // One 25 s deadline covers all connect attempts and first-line reads together.
  const MonotonicTime deadline = monotonic_now() + std::chrono::seconds(FIRST_SAMPLE_TIMEOUT_SECS);
  auto give_up = [&](std::string text) -> Failure {
    cleanup_failed_collector(state, req.serial, port);
    return fail(std::move(text));
  };
  while (true) {
    if (monotonic_now() >= deadline) return give_up("dex 采集器无数据");
    if (!ensure_not_cancelled(req.guard.cancel).ok()) return give_up(std::string(START_CANCELLED));
    // A failed connect to the local forward is retried every 300 ms until the deadline or a
    // cancellation.
    auto connected = tcp_connect("127.0.0.1", port, std::chrono::milliseconds(COLLECTOR_CONNECT_TIMEOUT_MS));
    if (!std::holds_alternative<UniqueFd>(connected)) {
      pause_ms(COLLECTOR_RETRY_DELAY_MS);
      continue;
    }
    UniqueFd sock = std::move(std::get<UniqueFd>(connected));
    // The 2 s read limit keeps a silent connection from holding the loop; the first read is also
    // bounded by the overall deadline.
    set_socket_read_timeout(sock.get(), std::chrono::milliseconds(FIRST_LINE_READ_TIMEOUT_MS));
    auto reader = std::make_shared<LineReader>(std::move(sock));
    std::string line;
    const LineReader::Status st = reader->next(line, deadline);
    // No line, invalid text or a blank line: the connection is closed and a fresh one tried after
    // 300 ms.
    if (st != LineReader::Status::Line || !is_valid_utf8(line) || trim_blank(line).empty()) {
      reader->close();
      pause_ms(COLLECTOR_RETRY_DELAY_MS);
      continue;
    }
    auto sample = read_performance_metrics_text(trim_blank(line));
    // A line that arrives but does not parse, or lacks per-core CPU data, ends the wait at once
    // with no retry.
    if (!sample.ok()) {
      reader->close();
      return give_up("dex 数据解析失败: " + sample.error());
    }
    if (sample->cpu_freqs.empty() || sample->cpu_core_usages.empty()) {
      reader->close();
      return give_up("dex 首帧缺少 CPU 每核心频率或占用率（可能是残留旧采集器）");
    }
    // Checked again so a start cancelled during the first read does not hand over a live
    // connection.
    if (!ensure_not_cancelled(req.guard.cancel).ok()) {
      reader->close();
      return give_up(std::string(START_CANCELLED));
    }
    // The 2 s limit is replaced by 0 before the reader thread takes over the socket.
    set_socket_read_timeout(reader->fd(), std::chrono::milliseconds(0));
    return std::make_pair(std::move(sample).value(), std::move(reader));
  }
}

}  // namespace

void cleanup_failed_collector(AppState& state, const std::string& serial, std::uint16_t local_port) {
  std::optional<Child> child;
  {
    std::lock_guard lock(state.collector_process.mutex);
    // The child is taken out under the lock and killed after its release, so the slot's mutex is
    // not held while waiting for the exit.
    child = std::exchange(state.collector_process.value, std::nullopt);
  }
  if (child) child->kill_and_wait();
  // A never-cancelled check lets cleanup run even after the start was cancelled; results of both
  // adb calls are ignored, and the slot is cleared regardless.
  const CancelCheck never = never_cancelled;
  (void)run_process_cancellable(adb_args(serial, {"forward", "--remove", "tcp:" + std::to_string(local_port)}),
                                ADB_QUERY_TIMEOUT_SECS, "移除失败的采集转发", never);
  (void)run_process_cancellable(adb_args(serial, {"shell", std::string(KILL_COLLECTOR_COMMAND)}),
                                ADB_QUERY_TIMEOUT_SECS, "清理失败的采集器", never);
  std::lock_guard lock(state.collector_forward.mutex);
  state.collector_forward.value.reset();
}

Status prepare_dex_collector(AppState& state, const CollectorRequest& req, StreamCallbacks callbacks) {
  const CancelCheck& cancel = req.guard.cancel;
  (void)run_process_cancellable(adb_args(req.serial, {"shell", std::string(KILL_COLLECTOR_COMMAND)}),
                                ADB_QUERY_TIMEOUT_SECS, "清理旧采集器", cancel);
  if (auto st = ensure_not_cancelled(cancel); !st.ok()) return st;
  pause_ms(OLD_COLLECTOR_SETTLE_MS);

  auto dex = resolve_resource_path(DEX_RESOURCE);
  if (!dex.ok()) return fail(dex.error());
  if (auto pushed = adb_push(req.serial, dex.value(), std::string(DEX_DEVICE_PATH), "推送 dex", cancel);
      !pushed.ok()) {
    return pushed;
  }
  (void)run_process_cancellable(
      adb_args(req.serial, {"shell", "mkdir -p /data/local/tmp/dalvik-cache"}), ADB_QUERY_TIMEOUT_SECS,
      "准备采集器缓存", cancel);
  if (auto st = ensure_not_cancelled(cancel); !st.ok()) return st;

  // tcp:0 lets adb choose the local port and print it, e.g. stdout "43127\n" gives port 43127.
  auto forwarded = run_process_cancellable(
      adb_args(req.serial, {"forward", "tcp:0", "tcp:" + std::to_string(COLLECTOR_DEVICE_PORT)}),
      ADB_QUERY_TIMEOUT_SECS, "建立采集转发", cancel);
  if (!forwarded.ok()) return fail(forwarded.error());
  if (forwarded->exit_code != 0) {
    return fail("adb forward 失败: " + std::string(trim_blank(utf8_lossy(forwarded->stderr))));
  }
  const auto port = parse_forward_port(forwarded->stdout);
  if (!port) return fail("ADB 未返回有效的本机转发端口");
  {
    // Stored at once so a stop of the run can find the forward; every later failure clears it
    // through cleanup_failed_collector.
    std::lock_guard lock(state.collector_forward.mutex);
    state.collector_forward.value = DeviceForward{req.serial, *port};
  }
  if (!ensure_not_cancelled(cancel).ok()) {
    cleanup_failed_collector(state, req.serial, *port);
    return fail(std::string(START_CANCELLED));
  }

  ProcessCommand start = adb_command();
  // The whole collector line is a single argument after shell.
  start.arg("-s").arg(req.serial).arg("shell").arg(dex_collector_command_line(req.interval_secs, req.package, req.rooted));
  // Output is discarded; samples arrive only over the forward.
  auto child = Child::spawn(start, SpawnOptions{ChildStream::Discard, ChildStream::Discard});
  if (!child.ok()) {
    cleanup_failed_collector(state, req.serial, *port);
    return fail("启动 app_process 失败: " + child.error());
  }
  {
    std::lock_guard lock(state.collector_process.mutex);
    state.collector_process.value.emplace(std::move(child).value());
  }

  auto first = wait_first_sample(state, req, *port);
  // wait_first_sample has already cleaned up on each of its failures.
  if (!first.ok()) return fail(first.error());

  DexReaderInput input;
  input.monitoring = state.monitoring;
  input.run_generation = state.run_generation;
  input.generation = req.guard.generation;
  input.first = std::move(first->first);
  input.reader = std::move(first->second);
  input.callbacks = std::move(callbacks);
  // Registered before the thread starts so a shutdown at the end of the run can reach it; fd and a
  // second reader handle are copied because input is moved into the thread.
  register_socket(input.generation, input.reader->fd());
  const int fd = input.reader->fd();
  auto reader = input.reader;
  auto started = start_run_thread("dex reader", [in = std::move(input)]() mutable { read_collector_socket(std::move(in)); });
  // If the thread cannot start, the socket is unregistered and closed, then the deployment is
  // undone.
  if (!started.ok()) {
    unregister_socket(fd);
    reader->close();
    cleanup_failed_collector(state, req.serial, *port);
    return fail("启动采集线程失败: " + started.error());
  }
  return ok_status();
}

void shutdown_stale_collector_sockets(std::uint64_t current_generation) {
  std::lock_guard lock(registry().mutex);
  for (const auto& [generation, fd] : registry().sockets) {
    // Only older generations are touched; shutdown instead of close leaves the fd to its reader,
    // whose read returns so it unregisters and closes it itself.
    if (generation < current_generation) shutdown_socket(fd);
  }
}

}  // namespace tavrin
