// A run longer than the in-memory history: its data come from the journal, then the record.
#include "platform/uuid.h"
#include "sessions/recovery.h"
#include "sessions/run_lifecycle.h"

namespace tavrin {
namespace {

using namespace tavrin::testing;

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
