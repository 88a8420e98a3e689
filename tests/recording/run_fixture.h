#pragma once
// Shared pieces of the recording tests: an event sink that records, a reports folder of the
// test's own (HOME points at a fresh folder), and a run put into the preparing phase by hand.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "collector/run_threads.h"
#include "platform/uuid.h"
#include "records/device_info.h"
#include "records/performance_metrics.h"
#include "state/app_state.h"
#include "state/recording_sink.h"

namespace tavrin::testing {

// A fresh HOME for the test process, so that the reports folder is the test's own.
class TempHome {
 public:
  TempHome() {
    root_ = std::filesystem::temp_directory_path() / ("tavrin_rec_" + uuid_v4());
    std::filesystem::create_directories(root_);
    ::setenv("HOME", root_.c_str(), 1);
    ::unsetenv("USERPROFILE");
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path sessions() const { return root_ / "TAVRIN_Reports" / "sessions"; }
  std::filesystem::path root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// The run's plain fields, copied under its lock (the run state itself holds handles and cannot
// be copied whole).
inline RunState run_state_copy(AppState& state) {
  std::lock_guard lock(state.run_state->mutex);
  const RunState& r = state.run_state->value;
  RunState c;
  c.run_id = r.run_id;
  c.phase = r.phase;
  c.message = r.message;
  c.last_sample_at = r.last_sample_at;
  c.context = r.context;
  c.pending_context = r.pending_context;
  return c;
}

inline std::vector<std::string> read_lines(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

inline std::size_t count_files(const std::filesystem::path& dir, const std::string& ext) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() == ext) ++n;
  }
  return n;
}

// Waits until `pred` holds, polling (the runs' threads do their work in the background).
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// The state every test builds: a sink that records, and the run threads all ended before the
// state goes.
struct StateFixture {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::unique_ptr<AppState> state = std::make_unique<AppState>();
  StateFixture() { state->set_event_sink(sink); }
  ~StateFixture() {
    EXPECT_TRUE(wait_for_run_threads(std::chrono::seconds(30))) << "run threads still alive";
  }

  // Puts a run into the preparing phase by hand, as a start leaves it for its first sample
  // (device work left out).
  void put_preparing(RunContext pending, std::uint64_t generation) {
    std::lock_guard lock(state->run_state->mutex);
    RunState& run = state->run_state->value;
    run.pending_context = std::move(pending);
    run.generation = generation;
    run.stop_requests_at_start = state->stop_requests.load();
    run.phase = "preparing";
    state->run_generation->store(generation);
    state->monitoring->store(true);
  }
  std::vector<PerformanceMetrics> history() {
    std::lock_guard lock(state->metrics_history->mutex);
    return {state->metrics_history->value.samples.begin(), state->metrics_history->value.samples.end()};
  }
  std::vector<std::string> tag_names() {
    std::lock_guard lock(state->run_tags.mutex);
    std::vector<std::string> names;
    for (auto& t : state->run_tags.value) names.push_back(t.name);
    return names;
  }
};

// Sample times of the hand-filed runs start here (milliseconds since the epoch).
inline constexpr std::uint64_t T0 = 1'700'000'000'000;

// A test of runs filed by hand: the state fixture and a reports folder of the test's own.
class RunTest : public ::testing::Test, public StateFixture {
 protected:
  TempHome home;
};

}  // namespace tavrin::testing
