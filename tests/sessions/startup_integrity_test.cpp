// What start-up meets in the sessions folder and must survive: journals another process still
// writes, damaged journals, journals already recorded, leftovers of crashed writers, and files that
// are not what their names say.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "journal/file_ops.h"
#include "platform/subprocess.h"
#include "platform/uuid.h"
#include "records/test_session.h"
#include "sessions/recovery.h"
#include "sessions/run_lifecycle.h"
#include "sessions/run_tags.h"
#include "sessions/session_commands.h"
#include "sessions/session_list.h"
#include "sessions/session_notes.h"

namespace tavrin {
namespace {

using namespace tavrin::testing;

// A context line holding only the id, then each given line, each ended by a newline.
std::string journal_text(const std::string& id, const std::vector<std::string>& middle) {
  std::string text = "{\"context\":{\"id\":\"" + id + "\"}}\n";
  for (const auto& line : middle) text += line + "\n";
  return text;
}

// One metric line with fps 60 and the given timestamp, without a trailing newline.
std::string metric(std::uint64_t ts) { return "{\"metric\":{\"fps\":60,\"timestamp\":" + std::to_string(ts) + "}}"; }

// Another real process holding `path`'s lock (the same advisory lock), until dropped.
Child hold_lock(const fs::path& path) {
  // The child opens the file read-only, takes an exclusive flock and sleeps 60 s. The path arrives
  // as sys.argv[1], so the script needs no quoting.
  ProcessCommand cmd{"python3",
                     {"-c", "import fcntl, sys, time\nf = open(sys.argv[1], 'rb')\nfcntl.flock(f, fcntl.LOCK_EX)\ntime.sleep(60)",
                      path.string()},
                     {}};
  auto child = Child::spawn(cmd, SpawnOptions{ChildStream::Discard, ChildStream::Discard});
  EXPECT_TRUE(child.ok());
  // Wait until the lock is really taken: our own try then fails.
  for (int i = 0; i < 500; ++i) {
    auto fd = open_regular_file(path);
    if (fd && try_lock_file(fd->get()) == EWOULDBLOCK) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::move(child).value();
}

// Counts only entries ending in ".tvr"; the comparison is case-sensitive.
int count_records(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".tvr" ? 1 : 0;
  return n;
}

// While another process holds the journal's lock, recovery leaves it unchanged, writes no record
// and restores nothing. Once the child has ended, the same journal is recovered normally.
TEST_F(RunLifecycle, AJournalAnotherProcessHoldsIsNeverRecovered) {
  const std::string id = uuid_v4();
  const std::string text = journal_text(id, {metric(1000), metric(2000)});
  write_text(journal_of(id), text);
  {
    Child writer = hold_lock(journal_of(id));
    recover_interrupted_run(state);
    EXPECT_EQ(read_text(journal_of(id)), text);
    EXPECT_FALSE(fs::exists(record_of(id)));
    EXPECT_EQ(state.run_state->value.run_id, "");
  }  // the writer ends: its journal is abandoned now
  recover_interrupted_run(state);
  EXPECT_FALSE(fs::exists(journal_of(id)));
  EXPECT_TRUE(fs::exists(record_of(id)));
  EXPECT_EQ(state.run_state->value.run_id, id);
}

// While a run writes its journal, the journal holds the lock. A second descriptor opened in this
// same process still gets EWOULDBLOCK.
TEST_F(RunLifecycle, OwnJournalIsLockedWhileTheRunWritesIt) {
  const std::string id = uuid_v4();
  start_run(id);
  file_sample(make_sample(1000));
  auto other = open_regular_file(journal_of(id));
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(try_lock_file(other->get()), EWOULDBLOCK);
  ASSERT_TRUE(stop_and_finish().ok());
  EXPECT_TRUE(fs::exists(record_of(id)));
}

// Three of the lines after the context are damaged: "{bad" is not JSON, one has fps null, and one
// holds an invalid UTF-8 byte. The good metrics 1000 and 3000 and the tags line are kept, and the
// counts 3 and 2 appear in the notice, which is both returned and printed.
TEST_F(RunLifecycle, DamagedLinesCostOnlyThemselvesAndTheJournalIsKeptAside) {
  const std::string id = uuid_v4();
  const std::string text = journal_text(
      id, {metric(1000), "{bad", "{\"metric\":{\"fps\":null,\"timestamp\":1500}}", "{\"metric\":{\"run_id\":\"\xff\"}}",
           metric(3000), "{\"tags\":[{\"id\":\"t\",\"name\":\"标签\",\"timestamp\":1000}]}"});
  write_text(journal_of(id), text);

  ::testing::internal::CaptureStderr();
  const std::vector<std::string> notices = recover_interrupted_run(state);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The original is renamed with a .damaged suffix, so its bytes survive but the next start finds
  // no .jsonl for it.
  const fs::path aside = journal_of(id).string() + ".damaged";
  const std::string expected = "恢复日志有 3 行损坏，已恢复其余 2 个采样；原日志保留为 " + aside.string();
  ASSERT_EQ(notices, std::vector<std::string>{expected});
  EXPECT_EQ(err, expected + "\n");
  EXPECT_FALSE(fs::exists(journal_of(id)));
  EXPECT_EQ(read_text(aside), text) << "nothing is deleted";
  auto record = read_test_session_text(read_text(record_of(id)));
  ASSERT_TRUE(record.ok()) << record.error();
  ASSERT_EQ(record->metrics.size(), 2u);
  EXPECT_EQ(record->metrics[1].timestamp, 3000u);
  EXPECT_EQ(record->tags.size(), 1u);
  EXPECT_EQ(state.run_state->value.run_id, id);

  // The next start no longer meets it.
  AppState next;
  EXPECT_TRUE(recover_interrupted_run(next).empty());
  EXPECT_EQ(next.run_state->value.run_id, "");
}

// Unlink hook that fails with EBUSY, so journals cannot be removed after their records are
// written.
int refused_unlink(const char*) {
  errno = EBUSY;
  return -1;
}

// Unlink fails, so both journals stay; the one without a context line still yields a record,
// giving two. A tag edit then updates the id record. On every later start, recovery must report
// the cleanup failure, write no duplicate and restore the run with the edited tag, not the
// journal's contents.
TEST_F(RunLifecycle, AJournalWhoseRecordWasWrittenIsNotRecoveredTwice) {
  const std::string id = uuid_v4();
  const std::string no_context = uuid_v4();
  write_text(journal_of(id), journal_text(id, {metric(1000), metric(2000)}));
  write_text(journal_of(no_context), metric(500) + "\n");
  FileOps ops = real_file_ops();
  ops.unlink = &refused_unlink;  // held by another program: the journals stay
  ScopedFileOps scoped(ops);

  ::testing::internal::CaptureStderr();
  recover_interrupted_run(state);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(fs::exists(journal_of(id)));
  EXPECT_EQ(count_records(sessions()), 2);
  {
    std::lock_guard<std::mutex> lock(state.run_state->mutex);
    ASSERT_TRUE(apply_tag_command(state, state.run_state->value, {Tag{"n", "确认的标签", 1500}}).ok());
  }

  // Two passes show the result stays the same for as long as the journal remains.
  for (int start = 0; start < 2; ++start) {
    AppState next;
    ::testing::internal::CaptureStderr();
    recover_interrupted_run(next);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("记录已恢复，但未能清理 " + journal_of(id).string()), std::string::npos) << err;
    EXPECT_EQ(count_records(sessions()), 2) << "no duplicate, also without a context line";
    auto record = read_test_session_text(read_text(record_of(id)));
    ASSERT_TRUE(record.ok());
    ASSERT_EQ(record->tags.size(), 1u);
    EXPECT_EQ(record->tags[0].name, "确认的标签") << "an acknowledged tag edit is not reverted";
    EXPECT_EQ(next.run_state->value.run_id, id);
    ASSERT_EQ(next.run_tags.value.size(), 1u);
    EXPECT_EQ(next.run_tags.value[0].name, "确认的标签");
  }
}

// Leftover temporary files named id.id.tmp are removed when nobody holds their lock. One held by
// another process, and a .tmp whose name lacks that form, are both kept.
TEST_F(RunLifecycle, TemporaryFilesOfEarlierProcessesAreRemovedOnlyWhenNobodyHoldsThem) {
  const fs::path dir = sessions();
  const fs::path stale = dir / (uuid_v4() + "." + uuid_v4() + ".tmp");
  const fs::path held = dir / (uuid_v4() + "." + uuid_v4() + ".tmp");
  const fs::path foreign = dir / "notes.tmp";  // not a name our writers make
  for (const auto& p : {stale, held, foreign}) write_text(p, "half a record");
  Child writer = hold_lock(held);
  recover_interrupted_run(state);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(foreign));
}

// FIFOs under the record, journal and meta names, and as the notes file of a real record, must not
// hang any reader. A 100 MB journal with no newline counts as a single damaged line.
TEST_F(RunLifecycle, FilesThatAreNotWhatTheirNamesSayNeitherBlockNorFlood) {
  const fs::path dir = sessions();
  // A record that lists normally, beside FIFOs under every name the program opens.
  const std::string id = uuid_v4();
  write_text(journal_of(id), journal_text(id, {metric(1000)}));
  recover_interrupted_run(state);
  ASSERT_TRUE(fs::exists(record_of(id)));
  const std::string fifo_id = uuid_v4();
  for (const char* ext : {".tvr", ".jsonl", ".meta.json"}) {
    ASSERT_EQ(::mkfifo((dir / (fifo_id + ext)).c_str(), 0644), 0) << ext;
  }
  ASSERT_EQ(::mkfifo((dir / (id + ".notes.json")).c_str(), 0644), 0);
  // A journal of 100 MB without a line feed (sparse: cheap to make, read as zeros).
  const fs::path endless = dir / (uuid_v4() + ".jsonl");
  {
    UniqueFd f(::open(endless.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    // 100LL << 20 is 100 × 1,048,576 = 104,857,600 bytes; ftruncate extends the empty file to that
    // size without writing data.
    ASSERT_EQ(::ftruncate(f.get(), 100LL << 20), 0);
  }

  AppState next;
  ::testing::internal::CaptureStderr();
  auto notices = recover_interrupted_run(next);
  (void)::testing::internal::GetCapturedStderr();
  // Exactly two notices are expected: the FIFO journal is refused as not a regular file, and the
  // endless one is moved aside with no good sample. They are sorted so the check does not depend
  // on the order they arrive in.
  ASSERT_EQ(notices.size(), 2u);
  std::sort(notices.begin(), notices.end());
  EXPECT_EQ(notices[0], "恢复日志失败，已保留 " + (dir / (fifo_id + ".jsonl")).string() + "：不是普通文件");
  EXPECT_EQ(notices[1], "恢复日志有 1 行损坏且没有完好的采样；原日志保留为 " + endless.string() + ".damaged");
  EXPECT_TRUE(fs::exists(endless.string() + ".damaged")) << "kept, but no longer read at every start";

  // Only the real record is listed, neither the FIFO .tvr nor the .meta.json. Its FIFO notes file
  // becomes a note_error on that record instead of failing the scan. Loading the FIFO .tvr
  // directly fails.
  auto listed = scan_sessions(dir);
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0).id, id);
  EXPECT_EQ(listed->at(0).note_error.value_or(""), "读取记录备注失败：不是普通文件");
  auto loaded = load_session((dir / (fifo_id + ".tvr")).string());
  EXPECT_FALSE(loaded.ok());

  // A notes file far beyond what the notes writer makes is refused, not read whole.
  fs::remove(dir / (id + ".notes.json"));
  // The name alone holds NOTES_FILE_MAX_BYTES characters, so with the JSON around it the file
  // exceeds the limit. The record keeps its recovered name and gets the too-large note error.
  write_text(dir / (id + ".notes.json"), "{\"name\":\"" + std::string(NOTES_FILE_MAX_BYTES, 'x') + "\",\"note\":\"\"}");
  auto again = scan_sessions(dir);
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ(again->at(0).name, "中断恢复的跑次");
  EXPECT_EQ(again->at(0).note_error.value_or("").rfind("读取记录备注失败：文件过大", 0), 0u);
}

}  // namespace
}  // namespace tavrin
