// Races the run's counters guard against: a reader of the previous run filing into the new one,
// the poll and tag commands against the reader, and a stop racing an interruption.
#include <atomic>
#include <thread>

#include "recording/monitoring.h"
#include "recording/sample_step.h"
#include "records/json.h"
#include "run_fixture.h"

namespace tavrin {
namespace {

using testing::T0;

class RunConcurrencyTest : public testing::RunTest {
 protected:
  // What a start leaves for its first sample (device work left out).
  std::string begin_run(std::uint64_t generation) {
    (void)stop_collector(*state);
    const std::string id = uuid_v4();
    RunContext pending = default_run_context();
    pending.id = id;
    pending.interval_secs = 0.2;
    put_preparing(std::move(pending), generation);
    return id;
  }
  // Minimal sample of a timestamp, a display rate and two frame times. The tests vary only the
  // timestamp, so the order of filed samples can be checked.
  static PerformanceMetrics sample(std::uint64_t ts) {
    PerformanceMetrics m;
    m.timestamp = ts;
    m.display_fps = 60;
    m.frame_times = {16.6, 16.7};
    return m;
  }
};

// The old reader keeps sending generation-1 samples after the run moves to generation 3. The
// history must end with exactly the new reader's 200 samples, all carrying the second run's id, so
// no sample from the old reader may be filed in between.
TEST_F(RunConcurrencyTest, ReaderOfThePreviousRunNeverFilesIntoTheNewOne) {
  begin_run(1);
  std::atomic<bool> go{true};
  std::thread old_reader([&] {
    for (std::uint64_t i = 1; go.load(); ++i) run_sample_step(ReaderContext{state.get(), "dex", 1}, sample(T0 + i));
  });
  // Spins under the history lock until the old reader has filed at least 50 samples, so the switch
  // happens while that reader is mid-stream.
  while (true) {
    std::lock_guard lock(state->metrics_history->mutex);
    if (state->metrics_history->value.samples.size() >= 50) break;
  }
  const std::string second = begin_run(3);
  std::thread new_reader([&] {
    for (std::uint64_t i = 1; i <= 200; ++i) run_sample_step(ReaderContext{state.get(), "dex", 3}, sample(T0 + 1'000'000 + i));
  });
  // The old reader is stopped only after the new one has finished, so its stale samples overlap
  // the whole second run.
  new_reader.join();
  go = false;
  old_reader.join();
  std::lock_guard lock(state->metrics_history->mutex);
  const auto& samples = state->metrics_history->value.samples;
  ASSERT_EQ(samples.size(), 200u);
  for (const auto& s : samples) ASSERT_EQ(s.run_id, second);
}

// One sample goes in before the threads start and 1499 from the reader, 1500 in all. Meanwhile a
// tagger adds 100 tags and the main thread polls the history.
TEST_F(RunConcurrencyTest, PollsAndTagsSeeOneConsistentRun) {
  const std::string id = begin_run(1);
  run_sample_step(ReaderContext{state.get(), "shell", 1}, sample(T0));
  constexpr std::uint64_t SAMPLES = 1500;
  std::thread reader([&] {
    for (std::uint64_t i = 1; i < SAMPLES; ++i) run_sample_step(ReaderContext{state.get(), "shell", 1}, sample(T0 + i));
  });
  std::atomic<int> tags_added{0};
  std::thread tagger([&] {
    for (int i = 0; i < 100; ++i) tags_added += add_tag(*state, "标记").ok() ? 1 : 0;
  });
  std::uint64_t from = 0;
  std::uint64_t next_ts = T0;
  bool done = false;
  // Each poll asks for what follows `from`. The reply must never reset, must hold exactly total
  // minus from entries, and must continue the timestamps T0, T0+1, ... with no gap or repeat.
  while (!done) {
    auto reply = get_history_update(*state, id, from);
    ASSERT_TRUE(reply.ok());
    auto update = parse_json_text(reply.value());
    ASSERT_TRUE(update.ok());
    ASSERT_FALSE(update->find("reset")->as_bool());
    const std::uint64_t total = update->find("total")->as_unsigned();
    const auto& metrics = update->find("metrics")->as_array();
    ASSERT_EQ(from + metrics.size(), total);  // exactly what was missing, nothing twice
    for (const auto& m : metrics) ASSERT_EQ(m.find("timestamp")->as_unsigned(), next_ts++);
    from = total;
    done = total == SAMPLES;
  }
  reader.join();
  tagger.join();
  std::lock_guard lock(state->run_tags.mutex);
  // Every tag the command reported as added must be in the run's tags, and all 100 are expected to
  // succeed.
  EXPECT_EQ(state->run_tags.value.size(), static_cast<std::size_t>(tags_added.load()));
  EXPECT_EQ(tags_added.load(), 100);
}

// Each round uses a fresh generation (10, 12, ..., 18), and end_run_interrupted is given the stop
// count read before the race.
TEST_F(RunConcurrencyTest, StopRacingAnInterruptionEndsTheRunOnce) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::uint64_t generation = 10 + 2 * static_cast<std::uint64_t>(round);
    const std::string id = begin_run(generation);
    const std::uint64_t s0 = state->stop_requests.load();
    for (std::uint64_t i = 0; i < 5; ++i) run_sample_step(ReaderContext{state.get(), "dex", generation}, sample(T0 + i));
    std::thread stopper([&] { EXPECT_TRUE(stop_monitoring(*state).ok()); });
    std::thread reader([&] { end_run_interrupted(*state, generation, s0, "设备连接已断开，已有数据已保留"); });
    stopper.join();
    reader.join();
    EXPECT_FALSE(state->monitoring->load());
    // Whichever thread wins, the run is saved once as .tvr and its .jsonl journal is gone, so five
    // rounds leave exactly five .tvr files.
    EXPECT_TRUE(std::filesystem::exists(home.sessions() / (id + ".tvr")));
    EXPECT_FALSE(std::filesystem::exists(home.sessions() / (id + ".jsonl")));
    std::lock_guard lock(state->run_state->mutex);
    const RunState& run = state->run_state->value;
    EXPECT_EQ(run.phase, "stopped");  // the stop always comes last: it waits for start_lock
    EXPECT_EQ(run.message, "采集已停止，跑次已自动保存");
  }
  EXPECT_EQ(testing::count_files(home.sessions(), ".tvr"), 5u);
}

}  // namespace
}  // namespace tavrin
