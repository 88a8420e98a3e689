// A run longer than the in-memory history: its data come from the journal, then the record.
#include <fcntl.h>
#include <unistd.h>

#include "journal/run_journal.h"
#include "platform/uuid.h"
#include "records/test_session.h"
#include "sessions/recovery.h"
#include "sessions/run_archive.h"
#include "sessions/run_data.h"
#include "sessions/run_tags.h"
#include "sessions/temp_home.h"
#include "state/event_sink.h"

namespace tavrin {
namespace {

using namespace tavrin::testing;

// Files samples the way a run does: under the run lock, the first sample opens the journal.
class RunLifecycle : public TempHome {
 protected:
  void start_run(const std::string& id, bool collecting = true) {
    std::lock_guard<std::mutex> lock(state.run_state->mutex);
    RunState& run = state.run_state->value;
    run.reset_to_no_run();
    run.pending_context = make_context(id);
    run.phase = "preparing";
    state.monitoring->store(collecting);
    std::lock_guard<std::mutex> h(state.metrics_history->mutex);
    state.metrics_history->value.clear();
  }
  void file_sample(PerformanceMetrics sample) {
    std::lock_guard<std::mutex> lock(state.run_state->mutex);
    RunState& run = state.run_state->value;
    if (run.pending_context) {
      ASSERT_TRUE(create_run_journal(run, *run.pending_context).ok());
      run.context = std::move(run.pending_context);
      run.pending_context.reset();
      run.run_id = run.context->id;
      run.phase = "running";
    }
    run.last_sample_at = sample.timestamp;
    {
      std::lock_guard<std::mutex> h(state.metrics_history->mutex);
      state.metrics_history->value.push(sample);
    }
    ASSERT_TRUE(append_metric_line(run, sample).ok());
  }
  Status stop_and_finish() {
    std::lock_guard<std::mutex> lock(state.run_state->mutex);
    state.monitoring->store(false);
    state.run_state->value.phase = "stopped";
    return finalise_run(state, state.run_state->value);
  }
  Result<RunSnapshot> snapshot() {
    auto data = read_run_data(state);
    if (!data) return fail(data.error());
    return build_run_snapshot(std::move(*data));
  }
  fs::path record_of(const std::string& id) { return sessions() / (id + ".tvr"); }
  fs::path journal_of(const std::string& id) { return sessions() / (id + ".jsonl"); }

  AppState state;
};

TEST_F(RunLifecycle, LongRunIsReadFromItsJournalThenItsRecordAndRecovered) {
  const std::string id = uuid_v4();
  start_run(id);
  const std::size_t total = HISTORY_CAPACITY + 5;
  for (std::size_t i = 0; i < total; ++i) file_sample(make_sample(1000 + i));
  ASSERT_EQ(state.metrics_history->value.first_index, 5u);

  auto data = read_run_data(state);
  ASSERT_TRUE(data.ok()) << data.error();
  file_sample(make_sample(1000 + total));  // appended after the freeze: not read
  auto samples = load_run_samples(std::move(data->source));
  ASSERT_TRUE(samples.ok()) << samples.error();
  EXPECT_EQ(samples->size(), total);
  EXPECT_EQ(samples->front().timestamp, 1000u);

  // A journal missing a line no longer matches the run.
  {
    std::lock_guard<std::mutex> lock(state.metrics_history->mutex);
    ++state.metrics_history->value.first_index;
  }
  Status refused = stop_and_finish();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "完整记录与当前跑次不一致，已保留原文件，未覆盖归档");
  EXPECT_TRUE(fs::exists(journal_of(id)));
  EXPECT_FALSE(fs::exists(record_of(id)));
  {
    std::lock_guard<std::mutex> lock(state.metrics_history->mutex);
    --state.metrics_history->value.first_index;
  }

  // Keep a copy of the journal as a crash would have left it, for the recovery below.
  const fs::path left_behind = home_ / "left-behind.jsonl";
  fs::copy_file(journal_of(id), left_behind);
  ASSERT_TRUE(stop_and_finish().ok());
  EXPECT_FALSE(fs::exists(journal_of(id)));
  auto from_record = snapshot();
  ASSERT_TRUE(from_record.ok()) << from_record.error();
  EXPECT_EQ(from_record->metrics.size(), total + 1);

  // Start-up recovery of the same run left as a journal: the history keeps the last 100000.
  fs::rename(left_behind, journal_of(id));
  AppState fresh;
  recover_interrupted_run(fresh);
  EXPECT_FALSE(fs::exists(journal_of(id)));
  EXPECT_EQ(fresh.metrics_history->value.first_index, 6u);
  EXPECT_EQ(fresh.metrics_history->value.samples.size(), HISTORY_CAPACITY);
  EXPECT_EQ(fresh.metrics_history->value.samples.front().timestamp, 1006u);

  fs::remove(record_of(id));
  auto gone = snapshot();
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "打开完整记录失败：No such file or directory");
}

}  // namespace
}  // namespace tavrin
