/*
 * Checks the run journal end to end: creating it, appending metric and tag lines, reading the file
 * back as text and replaying it in strict and tolerant modes. It also checks that journals full of
 * replaced tag lists are rewritten smaller, and that closing deletes the file. FileOps
 * replacements installed through ScopedFileOps make dup, write or fsync fail or count calls. This
 * shows the paths taken without a flusher and on full disks. Each test runs under TempHome, so
 * sessions() is a fresh folder.
 */
#include "journal/run_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>

#include "journal/file_ops.h"
#include "sessions/temp_home.h"

namespace tavrin {
namespace {

using namespace tavrin::testing;

// The journal's file name comes from this id, which is why journal() can locate it in sessions().
constexpr const char* RUN_ID = "2f1c6a4e-8b1d-4c55-9a0e-3d2b7c9e1f00";

class RunJournal : public TempHome {
 protected:
  fs::path journal() { return sessions() / (std::string(RUN_ID) + ".jsonl"); }
  // Built from RUN_ID, so create_run_journal writes exactly the file at journal().
  RunContext context = make_context(RUN_ID);
};

// Splits on '\n' only. A trailing line feed adds no empty element, and an unterminated tail is
// kept. For example, "a\nb" gives {"a","b"} and "a\n" gives {"a"}.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// Five lines are expected: the context, two metrics and two tag lines.
TEST_F(RunJournal, WritesSortedLinesAndReplaysThemBack) {
  RunState run;
  ASSERT_TRUE(create_run_journal(run, context).ok());
  ASSERT_TRUE(run.journal.has_value());
  ASSERT_NE(run.flusher, nullptr);
  std::vector<PerformanceMetrics> samples{make_sample(1000, 59.5), make_sample(2000, 61)};
  samples[0].frame_time_counts.set(16667, 3);
  samples[0].frame_time_counts.set(100, 1);
  samples[1].fps = std::nan("");  // must not make the journal unreadable
  for (const auto& s : samples) ASSERT_TRUE(append_metric_line(run, s).ok());
  ASSERT_TRUE(append_tags_line(run, {Tag{"t1", "开始", 1000}}).ok());
  ASSERT_TRUE(append_tags_line(run, {Tag{"t1", "开始", 1000}, Tag{"t2", "告警开始：卡顿", 1500}}).ok());
  stop_journal_flusher(run.flusher);

  const std::string text = read_text(journal());
  ASSERT_EQ(text.back(), '\n');
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 5u);
  // The streamed tags line has the bytes of the value form.
  JsonValue tags_line = JsonValue::object();
  tags_line.set("tags", tag_list_to_json_value({Tag{"t1", "开始", 1000}, Tag{"t2", "告警开始：卡顿", 1500}}));
  std::string value_form;
  write_json_value(value_form, tags_line);
  // Each tags line carries the whole list, so the second line holds both tags.
  EXPECT_EQ(lines[4], value_form);
  // rfind at position 0 is a prefix test; the sorted keys put app_version and actual_interval_secs
  // first.
  EXPECT_EQ(lines[0].rfind("{\"context\":{\"app_version\":", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("{\"metric\":{\"actual_interval_secs\":", 0), 0u) << lines[1];
  // Numeric map keys are ordered as text in a journal line.
  EXPECT_NE(lines[1].find("\"frame_time_counts\":{\"100\":1,\"16667\":3}"), std::string::npos);
  EXPECT_EQ(lines[1].find(' '), std::string::npos);

  // A clean journal must replay the same in tolerant and strict modes.
  for (bool tolerant : {true, false}) {
    auto snap = replay_run_journal(journal(), tolerant);
    ASSERT_TRUE(snap.ok()) << snap.error();
    ASSERT_TRUE(snap->context.has_value());
    EXPECT_EQ(snap->context->device.model, "Pixel 8 测试机");
    ASSERT_EQ(snap->metrics.size(), 2u);
    EXPECT_EQ(snap->metrics[0].frame_time_counts, samples[0].frame_time_counts);
    EXPECT_EQ(snap->metrics[1].fps, 0.0);
    ASSERT_EQ(snap->tags.size(), 2u);
    EXPECT_EQ(snap->tags[1].name, "告警开始：卡顿");
    EXPECT_EQ(snap->summary.samples, 2u);
    EXPECT_EQ(snap->status.run_id, "");
  }
}

// Each case gives the expected sample count for tolerant and for strict replay, where -1 means the
// replay must fail with the given error text.
TEST_F(RunJournal, ReplayOfDamagedJournals) {
  const fs::path dir = sessions();
  const std::string ctx = "{\"context\":{\"id\":\"" + std::string(RUN_ID) + "\"}}\n";
  const std::string m1 = "{\"metric\":{\"fps\":60,\"timestamp\":1000}}\n";
  const std::string m2 = "{\"metric\":{\"fps\":30,\"timestamp\":2000}}\n";
  const std::string tag_line = "{\"tags\":[{\"id\":\"a\",\"name\":\"中断标签\",\"timestamp\":5}]}\n";
  const std::string corrupt = "恢复日志损坏，已保留原文件：";
  // A tag line cut inside its first Chinese character: not valid UTF-8 and no line feed.
  const std::string cut_in_char = tag_line.substr(0, tag_line.find("中") + 1);
  struct Case {
    const char* what;
    std::string content;
    long tolerant_samples;  // -1: fails
    std::string tolerant_error;
    long strict_samples;
    std::string strict_error;
  };
  const std::string path_text = (dir / "case.jsonl").string();
  const std::vector<Case> cases = {
      {"complete", ctx + m1 + m2, 2, "", 2, ""},
      {"cut between characters", ctx + m1 + m2.substr(0, 20), 1, "", -1, corrupt + path_text},
      {"cut inside a multi-byte character", ctx + m1 + cut_in_char, 1, "", -1,
       "stream did not contain valid UTF-8"},
      {"cut line followed by more", ctx + m1.substr(0, 15) + "\n" + m2, -1, corrupt + path_text, -1,
       corrupt + path_text},
      {"unparsable last line with its line feed", ctx + m1 + "{oops\n", 1, "", -1,
       corrupt + path_text},
      {"empty file", "", 0, "", 0, ""},
      {"skipped lines", ctx + "[1,2]\n{}\n{\"other\":1}\n" + m1, 1, "", 1, ""},
      {"carriage returns", "{\"metric\":{\"fps\":60}}\r\n" + m2, 2, "", 2, ""},
      {"refused value", ctx + "{\"metric\":{\"fps\":null}}\n", -1,
       "invalid type: null, expected f64", -1, "invalid type: null, expected f64"},
      {"invalid UTF-8 inside", ctx + "{\"metric\":{\"run_id\":\"\xff\"}}\n" + m1, -1,
       "stream did not contain valid UTF-8", -1, "stream did not contain valid UTF-8"},
  };
  // A torn line that is not last ("cut line followed by more") fails even when tolerant. A "\r\n"
  // ending still parses.
  for (const Case& c : cases) {
    write_text(dir / "case.jsonl", c.content);
    for (bool tolerant : {true, false}) {
      const long want = tolerant ? c.tolerant_samples : c.strict_samples;
      const std::string& error = tolerant ? c.tolerant_error : c.strict_error;
      auto snap = replay_run_journal(dir / "case.jsonl", tolerant);
      if (want < 0) {
        ASSERT_FALSE(snap.ok()) << c.what << " tolerant=" << tolerant;
        EXPECT_EQ(snap.error(), error) << c.what;
      } else {
        ASSERT_TRUE(snap.ok()) << c.what << ": " << snap.error();
        EXPECT_EQ(static_cast<long>(snap->metrics.size()), want) << c.what;
      }
    }
    EXPECT_EQ(read_text(dir / "case.jsonl"), c.content) << "replay never changes the file";
  }

  // The later empty tags line replaces the earlier list, as the strict replay shows.
  write_text(dir / "tags.jsonl", ctx + tag_line + "{\"tags\":[]}\n");
  auto cleared = replay_run_journal(dir / "tags.jsonl", false);
  ASSERT_TRUE(cleared.ok());
  EXPECT_TRUE(cleared->tags.empty());

  write_text(dir / "empty.jsonl", "");
  auto empty = replay_run_journal(dir / "empty.jsonl", false);
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->context.has_value());
  EXPECT_EQ(empty->summary.samples, 0u);

  auto missing = replay_run_journal(dir / "missing.jsonl", true);
  ASSERT_FALSE(missing.ok());
  // A missing file fails with the system's error text and no prefix.
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// Each tags line carries the whole, ever-longer list of 150-byte names, so old lines become dead
// weight that compaction must drop. A change of inode shows the file was replaced by a rewritten
// one.
TEST_F(RunJournal, ReplacedTagListsAreCompactedAwayAndTheRunReplaysWhole) {
  RunState run;
  ASSERT_TRUE(create_run_journal(run, context).ok());
  std::vector<Tag> tags;
  std::uint64_t peak = 0;
  struct stat first {};
  ASSERT_EQ(::stat(journal().c_str(), &first), 0);
  bool replaced = false;
  const std::string long_name = "告警开始：" + std::string(150, 'x');
  for (int i = 0; i < 400; ++i) {
    if (i % 4 == 0) {
      ASSERT_TRUE(append_metric_line(run, make_sample(1000 + i)).ok());
    }
    tags.push_back(Tag{"t" + std::to_string(i), long_name, 1000u + static_cast<unsigned>(i)});
    ASSERT_TRUE(append_tags_line(run, tags).ok());
    struct stat st {};
    ASSERT_EQ(::stat(journal().c_str(), &st), 0);
    peak = std::max<std::uint64_t>(peak, static_cast<std::uint64_t>(st.st_size));
    replaced = replaced || st.st_ino != first.st_ino;
  }
  ASSERT_TRUE(append_metric_line(run, make_sample(5000)).ok());  // lands in the rewritten file
  EXPECT_TRUE(replaced);
  // Written whole, the lists would take over 30 MB; the journal stays near what it holds.
  const std::uint64_t holds = run.journal_growth.written_bytes - run.journal_growth.replaced_tag_bytes;
  EXPECT_LT(peak, JOURNAL_COMPACT_MIN_BYTES + 2 * holds);

  // The rewritten journal is still this run's, locked against other processes' recovery.
  UniqueFd other(::open(journal().c_str(), O_RDONLY | O_CLOEXEC));
  // A second descriptor on the path cannot take the lock, so the rewritten file carries the run's
  // lock.
  EXPECT_EQ(try_lock_file(other.get()), EWOULDBLOCK);
  stop_journal_flusher(run.flusher);
  auto snap = replay_run_journal(journal(), false);
  ASSERT_TRUE(snap.ok()) << snap.error();
  ASSERT_TRUE(snap->context.has_value());
  // 100 samples from the loop (i = 0, 4, …, 396) plus the one at 5000.
  ASSERT_EQ(snap->metrics.size(), 101u);
  EXPECT_EQ(snap->metrics.back().timestamp, 5000u);
  ASSERT_EQ(snap->tags.size(), 400u);
  EXPECT_EQ(snap->tags.back().id, "t399");
  for (const auto& entry : fs::directory_iterator(sessions())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << "no temporary file stays";
  }
}

// Creation must not overwrite an existing journal, and it rejects an id that would leave the
// sessions folder.
TEST_F(RunJournal, CreationRefusesAnExistingFileAndABadId) {
  write_text(journal(), "keep me");
  RunState run;
  Status created = create_run_journal(run, context);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), "创建跑次恢复日志失败：File exists");
  EXPECT_EQ(read_text(journal()), "keep me");
  EXPECT_FALSE(run.journal.has_value());

  Status bad = create_run_journal(run, make_context("../../escape"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "创建跑次恢复日志失败：跑次 ID 无效");
}

// Atomic, since the replaced fsync may be called from other threads.
std::atomic<int> fsync_calls{0};
int counting_fsync(int fd) {
  ++fsync_calls;
  return ::fsync(fd);
}
// Makes dup fail with EMFILE, which here leaves the run without a flusher.
int failing_dup(int) {
  errno = EMFILE;
  return -1;
}
ssize_t failing_write(int, const void*, std::size_t) {
  errno = ENOSPC;
  return -1;
}

// With no flusher, creation forces one fsync and each append forces one more: 1 after creation, 3
// after two appends. Appending an empty tag list still writes and syncs.
TEST_F(RunJournal, WithoutFlusherEveryLineIsForcedToDisk) {
  FileOps ops = real_file_ops();
  ops.dup_cloexec = &failing_dup;
  ops.fsync = &counting_fsync;
  ScopedFileOps scoped(ops);
  fsync_calls = 0;
  RunState run;
  ASSERT_TRUE(create_run_journal(run, context).ok());
  EXPECT_EQ(run.flusher, nullptr);
  EXPECT_EQ(fsync_calls.load(), 1);
  ASSERT_TRUE(append_metric_line(run, make_sample(1)).ok());
  ASSERT_TRUE(append_tags_line(run, {}).ok());
  EXPECT_EQ(fsync_calls.load(), 3);
}

// A RunState that has no journal accepts appends as successes and creates no file.
TEST_F(RunJournal, FailedWritesAreReportedAndTagsWithoutJournalAreNoOps) {
  RunState none;
  EXPECT_TRUE(append_tags_line(none, {Tag{"a", "b", 1}}).ok());
  EXPECT_TRUE(append_metric_line(none, make_sample(1)).ok());
  EXPECT_TRUE(list_dir(sessions()).empty());

  RunState run;
  ASSERT_TRUE(create_run_journal(run, context).ok());
  FileOps ops = real_file_ops();
  ops.write = &failing_write;
  ScopedFileOps scoped(ops);
  Status appended = append_metric_line(run, make_sample(1));
  ASSERT_FALSE(appended.ok());
  // The error is the fixed Chinese prefix plus the system's text for ENOSPC.
  EXPECT_EQ(appended.error(), "写入跑次恢复日志失败：No space left on device");
}

// Closing must stop the flusher, reset the journal and delete the file from the folder it is
// given.
TEST_F(RunJournal, ClosingStopsTheFlusherAndDeletesTheFile) {
  RunState run;
  run.context = context;
  ASSERT_TRUE(create_run_journal(run, context).ok());
  ASSERT_TRUE(fs::exists(journal()));
  close_run_journal(run, sessions());
  EXPECT_FALSE(run.journal.has_value());
  EXPECT_EQ(run.flusher, nullptr);
  EXPECT_FALSE(fs::exists(journal()));
}

}  // namespace
}  // namespace tavrin
