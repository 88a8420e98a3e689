#include "process/runner.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/env.h"

namespace tavrin {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(PROCESS_POLL_INTERVAL_MS);
constexpr char kOverflowText[] = "输出超过大小限制";

// One message from one reader thread: the bytes of its pipe or an error text. The reader
// owns one reference and the runner the other, so either may go first.
struct ReaderChannel {
  std::mutex mutex;
  std::condition_variable cv;
  bool posted = false;
  bool sender_gone = false;
  bool ok = false;
  std::string bytes;
  std::string error;
  std::atomic<bool> receiver_gone{false};
};

enum class WaitOutcome { Bytes, Error, SenderGone, Nothing };

// Marks the channel as abandoned by its sender however the reader body ends.
struct SenderGuard {
  std::shared_ptr<ReaderChannel> channel;
  ~SenderGuard() {
    std::lock_guard<std::mutex> lock(channel->mutex);
    channel->sender_gone = true;
    channel->cv.notify_all();
  }
};

void post(ReaderChannel& ch, bool ok, std::string bytes, std::string error) {
  std::lock_guard<std::mutex> lock(ch.mutex);
  if (ch.receiver_gone.load()) return;  // nobody will read it
  ch.posted = true;
  ch.ok = ok;
  ch.bytes = std::move(bytes);
  ch.error = std::move(error);
  ch.cv.notify_all();
}

void read_output_limited(UniqueFd fd, std::optional<size_t> limit,
                         std::shared_ptr<std::atomic<bool>> overflowed,
                         std::shared_ptr<ReaderChannel> channel) {
  SenderGuard guard{channel};
  std::string data;
  // Read at most limit + 1 bytes: one byte past the limit proves the overflow.
  const size_t cap = !limit                                            ? 0
                     : *limit == std::numeric_limits<size_t>::max() ? *limit
                                                                      : *limit + 1;
  char buf[16384];
  for (;;) {
    size_t want = sizeof buf;
    if (limit) {
      if (data.size() >= cap) break;
      want = std::min(want, cap - data.size());
    }
    const ssize_t n = ::read(fd.get(), buf, want);
    if (n > 0) {
      // A runner that gave up keeps no interest in the bytes; keep draining so the child
      // (or a grandchild holding the pipe) never blocks, but hold nothing.
      if (channel->receiver_gone.load()) {
        data.clear();
        if (limit) continue;  // the limit only guards memory, which is no longer used
      } else {
        data.append(buf, static_cast<size_t>(n));
      }
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    const std::string text = os_error_text(errno);
    fd.reset();
    post(*channel, false, {}, text);
    return;
  }
  fd.reset();
  if (limit && data.size() > *limit) {
    overflowed->exchange(true);
    post(*channel, false, {}, kOverflowText);
    return;
  }
  post(*channel, true, std::move(data), {});
}

// Starts a detached reader and returns its channel.
std::shared_ptr<ReaderChannel> spawn_output_reader(UniqueFd fd, std::optional<size_t> limit,
                                                   std::shared_ptr<std::atomic<bool>> overflowed) {
  auto channel = std::make_shared<ReaderChannel>();
  std::thread(read_output_limited, std::move(fd), limit, std::move(overflowed), channel).detach();
  return channel;
}

WaitOutcome wait_slice(ReaderChannel& ch, std::string& bytes, std::string& error) {
  std::unique_lock<std::mutex> lock(ch.mutex);
  ch.cv.wait_for(lock, kPollInterval, [&] { return ch.posted || ch.sender_gone; });
  if (ch.posted) {
    if (ch.ok) {
      bytes = std::move(ch.bytes);
      return WaitOutcome::Bytes;
    }
    error = ch.error;
    return WaitOutcome::Error;
  }
  if (ch.sender_gone) return WaitOutcome::SenderGone;
  return WaitOutcome::Nothing;
}

// The caller drops its interest: the reader discards what it still reads.
struct ReceiverGuard {
  std::shared_ptr<ReaderChannel> channel;
  ~ReceiverGuard() {
    if (channel) channel->receiver_gone.store(true);
  }
};

std::string cat(std::string_view a, std::string_view b) {
  std::string s(a);
  s.append(b);
  return s;
}

Result<std::string> wait_reader_result(ReaderChannel& ch, std::string_view label,
                                       MonotonicTime start, std::chrono::nanoseconds timeout,
                                       const CancelCheck* cancel) {
  if (cancel != nullptr && (*cancel)()) return fail(cat(label, "已取消"));
  for (;;) {
    if (monotonic_now() - start >= timeout) return fail("读取" + cat(label, "输出超时"));
    std::string bytes, error;
    switch (wait_slice(ch, bytes, error)) {
      case WaitOutcome::Bytes:
        return bytes;
      case WaitOutcome::Error:
        return fail("读取" + cat(label, "输出失败: ") + error);
      case WaitOutcome::SenderGone:
        return fail("读取" + cat(label, "输出的线程异常退出"));
      case WaitOutcome::Nothing:
        break;
    }
    if (cancel != nullptr && (*cancel)()) return fail(cat(label, "已取消"));
  }
}

std::chrono::nanoseconds secs_to_duration(uint64_t secs) {
  // Beyond a century is as good as forever and keeps the arithmetic from overflowing.
  constexpr uint64_t kMaxSecs = 100ull * 365 * 24 * 3600;
  return std::chrono::seconds(static_cast<int64_t>(std::min(secs, kMaxSecs)));
}

}  // namespace

std::string exit_code_text(uint32_t code) {
  char buf[32];
  if (code & 0x80000000u) {
    std::snprintf(buf, sizeof buf, "exit code: 0x%x", code);
  } else {
    std::snprintf(buf, sizeof buf, "exit code: %u", code);
  }
  return buf;
}

Result<ProcessOutput> run_process_with_limits(ProcessCommand command,
                                              std::chrono::nanoseconds timeout,
                                              std::string_view label,
                                              std::optional<size_t> output_limit,
                                              const CancelCheck* cancel) {
  if (cancel != nullptr && (*cancel)()) return fail(cat(label, "已取消"));

  auto spawned = Child::spawn(command, SpawnOptions{});
  if (!spawned) return fail(cat(label, "失败: ") + spawned.error());
  Child child = std::move(spawned).value();

  auto overflowed = std::make_shared<std::atomic<bool>>(false);
  ReceiverGuard out_guard, err_guard;
  try {
    out_guard.channel = spawn_output_reader(child.take_stdout(), output_limit, overflowed);
    err_guard.channel = spawn_output_reader(child.take_stderr(), output_limit, overflowed);
  } catch (const std::exception& e) {
    child.kill_and_wait();
    return fail(cat(label, "失败: ") + e.what());
  }
  const MonotonicTime start = monotonic_now();

  for (;;) {
    if (overflowed->load()) {
      child.kill_and_wait();
      return fail(cat(label, kOverflowText));
    }
    if (cancel != nullptr && (*cancel)()) {
      child.kill_and_wait();
      return fail(cat(label, "已取消"));
    }
    auto status = child.try_wait();
    if (!status) {
      child.kill_and_wait();
      return fail("等待" + cat(label, "失败: ") + status.error());
    }
    if (status->has_value()) {
      auto out = wait_reader_result(*out_guard.channel, label, start, timeout, cancel);
      if (!out) return fail(out.error());
      auto err = wait_reader_result(*err_guard.channel, label, start, timeout, cancel);
      if (!err) return fail(err.error());
      return ProcessOutput{std::move(out).value(), std::move(err).value(), **status};
    }
    if (monotonic_now() - start >= timeout) {
      child.kill_and_wait();
      return fail(cat(label, "超时，请检查手机 USB 调试授权或 ADB 状态"));
    }
    // Wakes as soon as the child ends; otherwise checks overflow, cancellation and time-out
    // again after one poll interval.
    child.wait_for_end(kPollInterval);
  }
}

Result<ProcessOutput> run_process(ProcessCommand command, uint64_t timeout_secs,
                                  std::string_view label) {
  return run_process_with_limits(std::move(command), secs_to_duration(timeout_secs), label,
                                 std::nullopt, nullptr);
}

Result<ProcessOutput> run_process_cancellable(ProcessCommand command, uint64_t timeout_secs,
                                              std::string_view label, const CancelCheck& cancel) {
  return run_process_with_limits(std::move(command), secs_to_duration(timeout_secs), label,
                                 std::nullopt, &cancel);
}

}  // namespace tavrin
