// The program ends at once while a run collects (as when the window closes): the next start
// turns the run's journal into a test record and makes it the current run. Both "programs" are
// the headless harness; the run collects from the simulated phone.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "main/run_child.h"
#include "phone_sim/collector_phone.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Starts the harness with a run command on standard input and ends it with SIGKILL once it
// has printed `samples` metric events; `midway` runs once, after the first of them. Returns what
// it printed.
std::string run_until_killed(const std::vector<std::string>& argv, const std::string& input,
                             int samples, std::chrono::seconds timeout,
                             const std::function<void()>& midway = {}) {
  const testing_support::StartedChild child = testing_support::start_child(argv);
  if (child.pid < 0) return "start failed";
  (void)!write(child.in, input.data(), input.size());
  // Standard input stays open: the harness waits on its "wait" line until it is killed.
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  auto count = [&] {
    int n = 0;
    for (std::size_t at = out.find("event metrics-update "); at != std::string::npos;
         at = out.find("event metrics-update ", at + 1)) {
      ++n;
    }
    return n;
  };
  bool midway_done = !midway;
  while (count() < samples && std::chrono::steady_clock::now() < deadline) {
    if (!midway_done && count() >= 1) {
      midway();
      midway_done = true;
    }
    pollfd p{child.out, POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) continue;
    ssize_t n = read(child.out, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  kill(child.pid, SIGKILL);
  int status = 0;
  waitpid(child.pid, &status, 0);
  close(child.in);
  close(child.out);
  return out;
}

TEST(CrashRecovery, RunKilledWhileCollectingIsTheCurrentRunAtTheNextStart) {
  std::string error;
  auto sim = tavrin::testing::PhoneSim::start(tavrin::testing::collector_phone_options(), &error);
  ASSERT_NE(sim, nullptr) << error;
  sim->control(R"({"op":"foreground","package":"com.example.game"})");
  sim->control(R"({"op":"collector","interval_ms":200})");

  // The shipped files: the scripts and a collector file (the phone runs its own collector).
  const fs::path resources = sim->home() / "resources";
  tavrin::testing::ship_collector_resources(resources, true);

  const std::string start = "start_monitoring {\"serial\":\"" + sim->serial() +
                            "\",\"targetApp\":\"com.example.game\",\"interval\":0.2}\n";
  const fs::path sessions = sim->home() / "TAVRIN_Reports" / "sessions";
  // A second program started on the same reports folder while the first one records is refused
  // before it touches anything: the live run's journal stays where it is.
  testing_support::ChildResult refused;
  std::size_t journals_while_live = 0;
  std::string first = run_until_killed(
      {TAVRIN_INVOKE_PATH, "--resources", resources.string()}, start + "wait 600000\n", 5,
      std::chrono::seconds(90), [&] {
        refused = testing_support::run_child({TAVRIN_INVOKE_PATH, "--resources", resources.string()},
                                             "get_recording_status\n");
        for (const auto& e : fs::directory_iterator(sessions)) {
          journals_while_live += e.path().extension() == ".jsonl" ? 1 : 0;
        }
      });
  ASSERT_NE(first.find("event recording-status "), std::string::npos) << first;
  EXPECT_EQ(refused.exit_code, 3);
  EXPECT_EQ(refused.out, "error TAVRIN 已在运行，并且正在使用同一个报告目录；请切换到已打开的 TAVRIN 窗口。\n");
  EXPECT_EQ(journals_while_live, 1u);

  std::string journal;
  for (const auto& e : fs::directory_iterator(sessions)) {
    if (e.path().extension() == ".jsonl") journal = e.path().stem();
  }
  ASSERT_FALSE(journal.empty()) << "no journal left behind";

  auto second = testing_support::run_child(
      {TAVRIN_INVOKE_PATH, "--resources", resources.string()},
      "get_recording_status\nis_monitoring\nlist_sessions\nget_metrics_history\n");
  ASSERT_EQ(second.exit_code, 0) << second.out;
  std::istringstream lines(second.out);
  std::string status, monitoring, listing, history;
  std::getline(lines, status);
  std::getline(lines, monitoring);
  std::getline(lines, listing);
  std::getline(lines, history);
  EXPECT_EQ(status, "ok {\"run_id\":\"" + journal +
                        "\",\"phase\":\"interrupted\",\"message\":\"已恢复上次中断的测试，可继续查看或导出\","
                        "\"last_sample_at\":0}");
  EXPECT_EQ(monitoring, "ok false");
  EXPECT_NE(listing.find("\"name\":\"中断恢复的跑次\""), std::string::npos) << listing;
  EXPECT_NE(listing.find(journal + ".tvr"), std::string::npos) << listing;
  // Every sample the first program reported is in the restored run.
  std::size_t reported = 0;
  for (std::size_t at = first.find("event metrics-update "); at != std::string::npos;
       at = first.find("event metrics-update ", at + 1)) {
    ++reported;
  }
  std::size_t restored = 0;
  for (std::size_t at = history.find("\"timestamp\":"); at != std::string::npos;
       at = history.find("\"timestamp\":", at + 1)) {
    ++restored;
  }
  EXPECT_GE(restored, reported) << history;
  EXPECT_FALSE(fs::exists(sessions / (journal + ".jsonl")));
  EXPECT_TRUE(fs::exists(sessions / (journal + ".tvr")));
}

}  // namespace
}  // namespace tavrin
