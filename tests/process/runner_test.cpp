#include "process/runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <set>
#include <sstream>
#include <vector>

#include "process/test_support.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

using test::sh;

const char kTimeoutSuffix[] = "超时，请检查手机 USB 调试授权或 ADB 状态";

TEST(RunProcess, ReportsOutputAndExitCodeWithoutJudgingIt) {
  struct Case {
    const char* script;
    std::string out, err;
    uint32_t code;
  };
  const Case cases[] = {
      {"printf 'a\\nb'; printf 'oops' >&2", "a\nb", "oops", 0},
      {"echo fail >&2; exit 1", "", "fail\n", 1},
      {"exit 255", "", "", 255},
      {"kill -9 $$", "", "", 128 + 9},  // a signal death shows as 128 + signal
      {"printf '\\377\\376'", "\xff\xfe", "", 0},  // bytes stay undecoded
  };
  for (const auto& c : cases) {
    auto r = run_process(sh(c.script), 10, "测试");
    ASSERT_TRUE(r.ok()) << c.script << ": " << r.error();
    EXPECT_EQ(r->stdout, c.out) << c.script;
    EXPECT_EQ(r->stderr, c.err) << c.script;
    EXPECT_EQ(r->exit_code, c.code) << c.script;
  }
}

TEST(RunProcess, DrainsBothPipesAtOnce) {
  // 1 MiB on each pipe, interleaved: a runner reading one pipe after the other would stall.
  auto r = run_process(sh("i=0; while [ $i -lt 16 ]; do head -c 65536 /dev/zero; "
                          "head -c 65536 /dev/zero >&2; i=$((i+1)); done"),
                       60, "测试");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout.size(), 1u << 20);
  EXPECT_EQ(r->stderr.size(), 1u << 20);
}

TEST(RunProcess, StartFailureNamesTheLabel) {
  ProcessCommand cmd;
  cmd.program = "/nonexistent/tavrin-no-such-program";
  auto r = run_process(cmd, 5, "执行 ADB");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "执行 ADB失败: No such file or directory");

  cmd.program = "tavrin-no-such-program-on-path";
  r = run_process(cmd, 5, "读取设备列表");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "读取设备列表失败: No such file or directory");
}

TEST(RunProcess, TimeOutKillsTheChild) {
  const int fds = test::open_fd_count();
  const auto pid_file = std::filesystem::temp_directory_path() /
                        ("tavrin_runner_pid_" + std::to_string(getpid()));
  auto r = run_process(sh("echo $$ > '" + pid_file.string() + "'; exec sleep 60"), 1, "执行 ADB");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::string("执行 ADB") + kTimeoutSuffix);
  EXPECT_TRUE(test::no_child_left());
  EXPECT_TRUE(test::fd_count_returns_to(fds));
  std::filesystem::remove(pid_file);
}

TEST(RunProcess, ZeroTimeOutAlwaysFails) {
  auto running = run_process(sh("exec sleep 30"), 0, "测试");
  ASSERT_FALSE(running.ok());
  EXPECT_EQ(running.error(), std::string("测试") + kTimeoutSuffix);

  // A child that ended before the first poll still has no time left to deliver its output.
  for (int i = 0; i < 3; ++i) {
    auto quick = run_process(sh("exit 0"), 0, "测试");
    ASSERT_FALSE(quick.ok());
    EXPECT_TRUE(quick.error() == "读取测试输出超时" ||
                quick.error() == std::string("测试") + kTimeoutSuffix)
        << quick.error();
  }
}

TEST(RunProcess, GrandchildHoldingThePipeCannotHangTheRunner) {
  const auto pid_file = std::filesystem::temp_directory_path() /
                        ("tavrin_grandchild_" + std::to_string(getpid()));
  // The child exits at once; the sleeping grandchild keeps standard output open.
  auto r = run_process(
      sh("sleep 60 & echo $! > '" + pid_file.string() + "'; echo started; exit 0"), 3, "测试");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "读取测试输出超时");
  EXPECT_TRUE(test::no_child_left());
  std::ifstream in(pid_file);
  pid_t grandchild = 0;
  in >> grandchild;
  if (grandchild > 0) kill(grandchild, SIGKILL);
  std::filesystem::remove(pid_file);
}

TEST(RunProcessCancellable, CancelBeforeStartStartsNothing) {
  const auto marker = std::filesystem::temp_directory_path() /
                      ("tavrin_cancel_marker_" + std::to_string(getpid()));
  std::filesystem::remove(marker);
  auto r = run_process_cancellable(sh("touch '" + marker.string() + "'"), 10, "读取应用版本",
                                   [] { return true; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "读取应用版本已取消");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunProcessCancellable, CancelWhileRunningEndsTheChild) {
  const int fds = test::open_fd_count();
  std::atomic<bool> cancelled{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancelled = true;
  });
  auto r = run_process_cancellable(sh("exec sleep 60"), 120, "推送 dex",
                                   [&] { return cancelled.load(); });
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "推送 dex已取消");
  EXPECT_TRUE(test::no_child_left());
  EXPECT_TRUE(test::fd_count_returns_to(fds));
}

TEST(RunProcessCancellable, CancelWhileWaitingForOutput) {
  // The child has exited, but a grandchild holds the pipe: the output wait asks the check too.
  const auto pid_file = std::filesystem::temp_directory_path() /
                        ("tavrin_cancel_gc_" + std::to_string(getpid()));
  std::atomic<int> calls{0};
  auto r = run_process_cancellable(sh("sleep 60 & echo $! > '" + pid_file.string() + "'"), 120,
                                   "测试", [&] { return ++calls > 60; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "测试已取消");
  std::ifstream in(pid_file);
  pid_t grandchild = 0;
  in >> grandchild;
  if (grandchild > 0) kill(grandchild, SIGKILL);
  std::filesystem::remove(pid_file);
}

TEST(RunProcessWithLimits, OutputLimitIsExactAndOverflowEndsTheChild) {
  constexpr size_t kLimit = 4096;
  auto exact = run_process_with_limits(sh("head -c 4096 /dev/zero; head -c 4096 /dev/zero >&2"),
                                       10s, "读取分辨率信息", kLimit, nullptr);
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact->stdout.size(), kLimit);
  EXPECT_EQ(exact->stderr.size(), kLimit);

  for (const char* script : {"head -c 4097 /dev/zero; exec sleep 60",
                             "head -c 4097 /dev/zero >&2; exec sleep 60"}) {
    auto over = run_process_with_limits(sh(script), 30s, "读取分辨率信息", kLimit, nullptr);
    ASSERT_FALSE(over.ok()) << script;
    EXPECT_EQ(over.error(), "读取分辨率信息输出超过大小限制") << script;
    EXPECT_TRUE(test::no_child_left());
  }
}

TEST(RunProcessWithLimits, OverflowSeenOnlyByTheOutputWait) {
  // The child has exited when the excess arrives (a grandchild writes it later), so the poll
  // never sees the flag and the output wait reports the reader's text.
  auto r = run_process_with_limits(sh("(sleep 2; head -c 17 /dev/zero) & exit 0"), 30s,
                                   "读取分辨率信息", size_t{16}, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "读取读取分辨率信息输出失败: 输出超过大小限制");
}

TEST(RunProcess, ChildrenInheritNoDescriptorOfConcurrentRuns) {
  // Many runs at once: a child must see its own standard streams and none of the pipe ends
  // the other threads' runs hold at that moment. Each child lists its descriptors with their
  // targets; a leak is a descriptor above 2 naming a pipe that some run used as its output.
  // Other pipes are not judged: a sanitizer runtime makes short-lived pipes of its own.
  struct Listing {
    std::map<int, std::string> fds;
  };
  constexpr int kThreads = 6;
  constexpr int kRunsPerThread = 5;
  std::mutex mu;
  std::vector<Listing> listings;
  std::vector<std::string> errors;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRunsPerThread; ++i) {
        ProcessCommand cmd;
        cmd.program = "ls";
        cmd.args = {"-l", "/proc/self/fd"};
        auto r = run_process(cmd, 30, "测试");
        std::lock_guard lock(mu);
        if (!r.ok() || r->exit_code != 0) {
          errors.push_back(r.ok() ? "ls exit " + std::to_string(r->exit_code) + ": " + r->stderr
                                  : r.error());
          continue;
        }
        Listing listing;
        std::istringstream in(r->stdout);
        for (std::string line; std::getline(in, line);) {
          const auto arrow = line.find(" -> ");
          if (arrow == std::string::npos) continue;
          const auto name_at = line.rfind(' ', arrow - 1) + 1;
          listing.fds[std::atoi(line.substr(name_at, arrow - name_at).c_str())] =
              line.substr(arrow + 4);
        }
        listings.push_back(std::move(listing));
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(errors.empty()) << errors.front();

  std::set<std::string> run_pipes;
  for (const auto& l : listings) {
    for (int fd : {1, 2}) {
      const auto it = l.fds.find(fd);
      ASSERT_NE(it, l.fds.end()) << "a child lacks descriptor " << fd;
      ASSERT_EQ(it->second.rfind("pipe:", 0), 0u) << it->second;
      run_pipes.insert(it->second);
    }
    ASSERT_EQ(l.fds.count(0), 1u);
  }
  EXPECT_EQ(run_pipes.size(), 2u * kThreads * kRunsPerThread);  // every run has pipes of its own
  for (const auto& l : listings) {
    for (const auto& [fd, target] : l.fds) {
      EXPECT_FALSE(fd > 2 && run_pipes.count(target)) << "leaked " << fd << " -> " << target;
    }
  }
}

TEST(RunProcess, ConcurrentRunsKeepTheirOwnOutput) {
  constexpr int kThreads = 8;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        const std::string word = "w" + std::to_string(t) + "_" + std::to_string(i);
        auto r = run_process_cancellable(sh("printf " + word), 30, "测试", never_cancelled);
        if (!r.ok() || r->stdout != word) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(test::no_child_left());
}

TEST(ExitCodeText, DecimalOrHexWhenTopBitSet) {
  EXPECT_EQ(exit_code_text(0), "exit code: 0");
  EXPECT_EQ(exit_code_text(1), "exit code: 1");
  EXPECT_EQ(exit_code_text(0x7fffffffu), "exit code: 2147483647");
  EXPECT_EQ(exit_code_text(0xC0000005u), "exit code: 0xc0000005");
}

TEST(ProcessCommand, EnvironmentIsAddedToTheInheritedOne) {
  ProcessCommand cmd = sh("printf '%s|%s' \"$TAVRIN_TEST_VAR\" \"${PATH:+has-path}\"");
  cmd.set_env("TAVRIN_TEST_VAR", "x=1");
  auto r = run_process(cmd, 10, "测试");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout, "x=1|has-path");
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

TEST(RunProcess, ChildStartsWithDefaultSigpipe) {
  // The runner ignores SIGPIPE for itself; a child that inherited that would complain about
  // broken pipes instead of ending quietly as shell pipelines expect.
  auto r = run_process(sh("yes | head -n 1"), 10, "测试");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout, "y\n");
  EXPECT_EQ(r->stderr, "");
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

TEST(RunProcess, WorksWhenTheProgramHasNoStandardStreams) {
  // A program started from a desktop launcher may lack 0-2; new pipes then land there.
  int saved[3];
  for (int fd = 0; fd < 3; ++fd) {
    saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved[fd], 0);
  }
  for (int fd = 0; fd < 3; ++fd) close(fd);
  auto r = run_process(sh("printf out; printf err >&2"), 10, "测试");
  for (int fd = 0; fd < 3; ++fd) {
    dup2(saved[fd], fd);
    close(saved[fd]);
  }
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout, "out");
  EXPECT_EQ(r->stderr, "err");
}

}  // namespace
}  // namespace tavrin
