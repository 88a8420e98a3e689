// The current run's data, finishing it into its record, tag edits and start-up recovery.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "journal/file_ops.h"
#include "platform/uuid.h"
#include "records/test_session.h"
#include "sessions/recovery.h"
#include "sessions/run_lifecycle.h"
#include "sessions/run_tags.h"
#include "state/recording_sink.h"

namespace tavrin {
namespace {

using namespace tavrin::testing;

// With no run started, the snapshot is empty and finishing succeeds without writing anything into
// the sessions folder. save_session refuses with its no-data message.
TEST_F(RunLifecycle, NoRunReadsAsEmptyAndFinishingWritesNothing) {
  auto snap = snapshot();
  ASSERT_TRUE(snap.ok()) << snap.error();
  EXPECT_TRUE(snap->metrics.empty());
  EXPECT_EQ(snap->summary.samples, 0u);
  EXPECT_TRUE(stop_and_finish().ok());
  EXPECT_TRUE(list_dir(sessions()).empty());
  auto saved = save_session(state, "名字");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "无数据可保存");
}

TEST_F(RunLifecycle, ShortRunIsServedFromMemoryAndFinishedIntoItsRecord) {
  const std::string id = uuid_v4();
  start_run(id);
  file_sample(make_sample(1000, 60));
  file_sample(make_sample(61500, 30));
  // Served from memory even while the journal is open.
  auto snap = snapshot();
  ASSERT_TRUE(snap.ok());
  EXPECT_EQ(snap->metrics.size(), 2u);
  EXPECT_EQ(snap->status.run_id, id);

  // Two copies under the same name must return different values, so a second copy never lands on
  // the first.
  auto copy1 = save_session(state, "副本");
  auto copy2 = save_session(state, "副本");
  ASSERT_TRUE(copy1.ok() && copy2.ok());
  EXPECT_NE(*copy1, *copy2);
  EXPECT_TRUE(fs::exists(journal_of(id))) << "a copy leaves the run's journal alone";

  // Finishing removes the journal and drops both the journal handle and the flusher. The record is
  // written under the run id.
  ASSERT_TRUE(stop_and_finish().ok());
  EXPECT_FALSE(fs::exists(journal_of(id)));
  EXPECT_FALSE(state.run_state->value.journal.has_value());
  EXPECT_EQ(state.run_state->value.flusher, nullptr);
  auto record = read_test_session_text(read_text(record_of(id)));
  ASSERT_TRUE(record.ok()) << record.error();
  EXPECT_EQ(record->id, id);
  // The automatic name is the model given by make_context followed by the automatic-save suffix.
  EXPECT_EQ(record->name, "Pixel 8 测试机 · 自动保存");
  EXPECT_EQ(record->created_at, 1000u);
  // Duration is the last minus the first timestamp, in seconds: (61500 - 1000) / 1000 = 60.5.
  EXPECT_EQ(record->duration_secs, 60.5);
  EXPECT_EQ(record->summary.samples, 2u);
}

// The samples are in falling order (5000, then 4000), so created_at is 5000 and the duration stays
// 0 rather than going negative. The id has the 36-character length of a UUID string. With no
// context the name gets a default prefix; with an empty model it starts with the separator. A
// single sample also gives duration 0.
TEST_F(RunLifecycle, TestSessionMapping) {
  RunSnapshot none;
  none.metrics = {make_sample(5000), make_sample(4000)};
  TestSession s = build_test_session(none, "测试 · 自动保存");
  EXPECT_EQ(s.duration_secs, 0.0);
  EXPECT_EQ(s.created_at, 5000u);
  EXPECT_EQ(s.id.size(), 36u);
  EXPECT_EQ(automatic_record_name(std::nullopt), "测试 · 自动保存");
  EXPECT_EQ(automatic_record_name(make_context("x", "")), " · 自动保存");
  none.metrics.resize(1);
  EXPECT_EQ(build_test_session(none, "n").duration_secs, 0.0);
}

// Tag edits are refused while the run is still preparing and has no journal. Once the first sample
// has opened the journal, each edit is appended as a whole tags line, including an empty list.
TEST_F(RunLifecycle, TagEditsAreDurableBeforeTheyAreVisible) {
  const std::string id = uuid_v4();
  start_run(id);
  {
    std::lock_guard<std::mutex> lock(state.run_state->mutex);
    Status refused = apply_tag_command(state, state.run_state->value, {Tag{"a", "准备中", 1}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "采集准备中，暂不能修改标签");
  }
  file_sample(make_sample(1000));
  {
    std::lock_guard<std::mutex> lock(state.run_state->mutex);
    ASSERT_TRUE(apply_tag_command(state, state.run_state->value, {Tag{"a", "第一", 1000}}).ok());
    ASSERT_TRUE(apply_tag_command(state, state.run_state->value, {}).ok());
  }
  std::string journal = read_text(journal_of(id));
  EXPECT_NE(journal.find("{\"tags\":[{\"id\":\"a\",\"name\":\"第一\",\"timestamp\":1000}]}\n"), std::string::npos);
  EXPECT_NE(journal.find("{\"tags\":[]}\n"), std::string::npos);

  ASSERT_TRUE(stop_and_finish().ok());
  {
    std::lock_guard<std::mutex> lock(state.run_state->mutex);
    ASSERT_TRUE(apply_tag_command(state, state.run_state->value, {Tag{"b", "结束后", 2000}}).ok());
  }
  auto record = read_test_session_text(read_text(record_of(id)));
  ASSERT_TRUE(record.ok());
  ASSERT_EQ(record->tags.size(), 1u);
  EXPECT_EQ(record->tags[0].name, "结束后");
  EXPECT_EQ(state.run_tags.value.size(), 1u);

  // Recording without a journal: refused, the list stays.
  {
    std::lock_guard<std::mutex> lock(state.run_state->mutex);
    state.monitoring->store(true);
    Status refused = apply_tag_command(state, state.run_state->value, {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "当前跑次的恢复日志不可用，未修改标签");
    state.monitoring->store(false);
  }
  EXPECT_EQ(state.run_tags.value.size(), 1u);
}

// Rename hook for FileOps that fails on every call with ENOSPC, so any step that renames reports
// "No space left on device".
int refused_rename(const char*, const char*) {
  errno = ENOSPC;
  return -1;
}

// A finish whose rename fails keeps the journal open and writes no record. The next tag edit then
// writes the run's record with the automatic name, both samples and the new tag, and closes and
// removes the journal. The earlier copy from save_session keeps its exact bytes.
TEST_F(RunLifecycle, TagEditAfterAFailedSaveSavesTheRunAndLeavesCopiesAlone) {
  const std::string id = uuid_v4();
  start_run(id);
  file_sample(make_sample(1000));
  file_sample(make_sample(2000));
  auto copy = save_session(state, "副本");
  ASSERT_TRUE(copy.ok()) << copy.error();
  const fs::path copy_path = copy->substr(1, copy->size() - 2);  // a JSON string, nothing to unescape
  const std::string copy_before = read_text(copy_path);
  {
    FileOps ops = real_file_ops();
    ops.rename = &refused_rename;
    // The hook holds only for this block, so the later tag edit runs with the real rename.
    ScopedFileOps scoped(ops);
    ASSERT_FALSE(stop_and_finish().ok());
  }
  ASSERT_TRUE(state.run_state->value.journal.has_value()) << "a failed save keeps the journal open";
  ASSERT_FALSE(fs::exists(record_of(id)));

  {
    std::lock_guard<std::mutex> lock(state.run_state->mutex);
    ASSERT_TRUE(apply_tag_command(state, state.run_state->value, {Tag{"t", "补记", 1500}}).ok());
  }
  auto record = read_test_session_text(read_text(record_of(id)));
  ASSERT_TRUE(record.ok()) << record.error();
  EXPECT_EQ(record->name, "Pixel 8 测试机 · 自动保存");
  EXPECT_EQ(record->metrics.size(), 2u);
  ASSERT_EQ(record->tags.size(), 1u);
  EXPECT_EQ(record->tags[0].name, "补记");
  EXPECT_FALSE(fs::exists(journal_of(id)));
  EXPECT_FALSE(state.run_state->value.journal.has_value());
  EXPECT_EQ(state.run_state->value.flusher, nullptr);
  EXPECT_EQ(read_text(copy_path), copy_before) << "a copy under its own id is not touched";
}

// Writes a journal as an unfinished run leaves it: a context line, one metric line per stamp, and
// a tags line dated at the first stamp (0 when there are none), followed by tail verbatim.
void write_journal(const fs::path& dir, const std::string& id, std::vector<std::uint64_t> stamps,
                   const std::string& tail = "") {
  std::string text = "{\"context\":{\"id\":\"" + id + "\",\"device\":{\"brand\":\"b\",\"cpu_abi\":\"\",\"cpu_cores\":\"\",\"cpu_type\":\"\",\"gpu_type\":\"\",\"model\":\"m\",\"ram_size\":\"\",\"refresh_rate\":\"\",\"resolution\":\"\",\"root_status\":false,\"sdk_version\":\"\",\"serial\":\"s\",\"android_version\":\"\"}}}\n";
  for (auto ts : stamps) text += "{\"metric\":{\"timestamp\":" + std::to_string(ts) + "}}\n";
  text += "{\"tags\":[{\"id\":\"t\",\"name\":\"标签\",\"timestamp\":" + std::to_string(stamps.empty() ? 0 : stamps[0]) + "}]}\n";
  write_text(dir / (id + ".jsonl"), text + tail);
}

// Journals a and b both become records, and b's torn last line is dropped. b is restored because
// its sample 2000 is newer than a's 1000 and 1100. The journal with no samples and the FIFO stay
// where they are and get no record.
TEST_F(RunLifecycle, RecoveryPicksTheNewestRunAndLeavesUnusableJournals) {
  const fs::path dir = sessions();
  const std::string a = uuid_v4(), b = uuid_v4(), empty = uuid_v4(), broken = uuid_v4();
  write_journal(dir, a, {1000, 1100});
  write_journal(dir, b, {2000}, "{\"metric\":{\"timest");  // torn last line
  write_journal(dir, empty, {});
  // Not a regular file: a FIFO would block a reader that opened it.
  ASSERT_EQ(::mkfifo(journal_of(broken).c_str(), 0644), 0);
  write_text(dir / "x.JSONL", "{}");
  write_text(dir / ".jsonl", "{}");

  recover_interrupted_run(state);
  EXPECT_TRUE(fs::exists(record_of(a)));
  EXPECT_TRUE(fs::exists(record_of(b)));
  EXPECT_FALSE(fs::exists(journal_of(a)));
  EXPECT_FALSE(fs::exists(journal_of(b)));
  EXPECT_TRUE(fs::exists(journal_of(empty)));
  EXPECT_FALSE(fs::exists(record_of(empty)));
  EXPECT_TRUE(fs::exists(journal_of(broken)));
  EXPECT_FALSE(fs::exists(record_of(broken)));

  const RunState& run = state.run_state->value;
  EXPECT_EQ(run.run_id, b);
  // The restored run shows as interrupted, with monitoring off and last_sample_at 0. The history
  // holds b's single sample and run_tags holds its one tag.
  EXPECT_EQ(run.phase, "interrupted");
  EXPECT_EQ(run.message, "已恢复上次中断的测试，可继续查看或导出");
  EXPECT_EQ(run.last_sample_at, 0u);
  EXPECT_FALSE(state.monitoring->load());
  EXPECT_EQ(state.metrics_history->value.samples.size(), 1u);
  ASSERT_EQ(state.run_tags.value.size(), 1u);
  auto record = read_test_session_text(read_text(record_of(a)));
  // Records recovered from journals take the fixed recovered-run name, not one built from the
  // journal's device model.
  EXPECT_EQ(record->name, "中断恢复的跑次");
}

// When the last stamps are equal, the journal listed first by directory_iterator is restored. The
// test reads that order itself rather than assuming one.
TEST_F(RunLifecycle, RecoveryTieKeepsTheFirstListedAndFolderFailuresAreDiagnosed) {
  const fs::path dir = sessions();
  const std::string a = uuid_v4(), b = uuid_v4();
  write_journal(dir, a, {1000});
  write_journal(dir, b, {1000});
  std::string first_listed;
  for (const auto& e : fs::directory_iterator(dir)) {
    // Only the first entry is kept; later entries leave first_listed unchanged.
    if (first_listed.empty()) first_listed = e.path().stem().string();
  }
  recover_interrupted_run(state);
  EXPECT_EQ(state.run_state->value.run_id, first_listed);

  auto sink = std::make_shared<RecordingSink>();
  AppState other;
  other.set_event_sink(sink);
  fs::remove_all(home_ / "TAVRIN_Reports");
  // A plain file where the TAVRIN_Reports folder belongs makes recovery fail. The failure must
  // arrive as exactly one diag event whose message starts with the recovery-failed prefix, and no
  // run is restored.
  write_text(home_ / "TAVRIN_Reports", "a file where the folder belongs");
  recover_interrupted_run(other);
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "diag");
  EXPECT_EQ(events[0].second.rfind("{\"msg\":\"跑次恢复失败：", 0), 0u);
  EXPECT_EQ(other.run_state->value.run_id, "");
}

// When the record cannot be renamed into place, recovery prints the kept journal's path and the
// ENOSPC text to stderr. The journal is left byte for byte and no run is restored.
TEST_F(RunLifecycle, RecoveryKeepsTheJournalWhenItsRecordCannotBeWritten) {
  const fs::path dir = sessions();
  const std::string id = uuid_v4();
  write_journal(dir, id, {1000, 2000});
  const std::string before = read_text(journal_of(id));
  std::string err;
  {
    FileOps ops = real_file_ops();
    ops.rename = &refused_rename;
    ScopedFileOps scoped(ops);
    ::testing::internal::CaptureStderr();
    recover_interrupted_run(state);
    err = ::testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(err, "恢复归档失败，已保留 " + journal_of(id).string() +
                     "：保存跑次失败：No space left on device\n");
  EXPECT_EQ(read_text(journal_of(id)), before);
  EXPECT_FALSE(fs::exists(record_of(id)));
  EXPECT_EQ(state.run_state->value.run_id, "") << "a run whose record was not written is not restored";
}

}  // namespace
}  // namespace tavrin
