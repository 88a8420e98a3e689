#pragma once
// The process runners: run one external command, collect everything it prints, end it when it
// takes too long or the caller gives up, and report every failure as a labelled Chinese text.
//
// Every call carries a label, a short Chinese text naming the action ("读取设备列表"). Error
// texts are formed from it with no separator, e.g. "执行 ADB超时，请检查手机 USB 调试授权或 ADB 状态".
//
// Lifecycle of one call: the child is started with /dev/null as standard input and two pipes;
// one detached reader thread per pipe drains it into a single-message channel; the calling
// thread wakes when the child ends, and otherwise every 20 ms for overflow, cancellation and
// time-out. Any error raised while the child runs ends it (SIGKILL, then waitpid of that pid)
// before the call returns. A reader whose pipe is still held by a grandchild ends on its own
// when that pipe closes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/subprocess.h"

namespace tavrin {

// Answers true once the caller no longer wants the result. Asked only on the runner's thread,
// before the start and about every 20 ms while the child runs. Callers that share one check
// between several runner threads must make it thread-safe.
using CancelCheck = std::function<bool()>;

// The check that never cancels.
inline bool never_cancelled() { return false; }

// A finished child. Exit code per platform/subprocess.h (128 + signal for a signal death).
struct ProcessOutput {
  std::string stdout;
  std::string stderr;
  uint32_t exit_code = 0;
};

inline constexpr int PROCESS_POLL_INTERVAL_MS = 20;
inline constexpr size_t DETECTION_OUTPUT_LIMIT = 16u * 1024u * 1024u;  // bytes per pipe

// "exit code: N", or "exit code: 0x…" in lower-case hex when the top bit is set.
std::string exit_code_text(uint32_t code);

// Runs `command` under `timeout_secs`; never judges the exit code.
Result<ProcessOutput> run_process(ProcessCommand command, uint64_t timeout_secs,
                                  std::string_view label);

// As run_process, and asks `cancel` before the start and in every poll; a true answer ends
// the child and fails with "{label}已取消".
Result<ProcessOutput> run_process_cancellable(ProcessCommand command, uint64_t timeout_secs,
                                              std::string_view label, const CancelCheck& cancel);

// The common loop behind every runner: a time-out with sub-second precision, an optional
// byte limit per pipe (overflow is reported, never truncated) and an optional cancel check
// (nullptr: no cancellation).
Result<ProcessOutput> run_process_with_limits(ProcessCommand command,
                                              std::chrono::nanoseconds timeout,
                                              std::string_view label,
                                              std::optional<size_t> output_limit,
                                              const CancelCheck* cancel);

}  // namespace tavrin
