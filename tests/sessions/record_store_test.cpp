/*
 * Exercises the record store: writing a record into the sessions folder and reading it back,
 * streaming the same bytes in pieces, and refusing ids that are not UUIDs and paths outside the
 * folder. Each TempHome test gets a sessions() folder under home_, and session_with builds records
 * with timestamps from 1000 and a device context. ScopedFileOps swaps in failing write and rename
 * calls to show that a failed save keeps the old record and leaves no temporary file.
 */
#include "sessions/record_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>

#include "journal/file_ops.h"
#include "recording/summary/metric_validity.h"
#include "records/test_session.h"
#include "sessions/temp_home.h"

namespace tavrin {
namespace {

using namespace tavrin::testing;

// A well-formed UUID, since writes refuse any id that is not one.
constexpr const char* ID = "7d3f7a52-1f0e-4b8e-9f53-0c1d2e3f4a5b";

TestSession session_with(std::string id, std::size_t samples, std::string name = "记录") {
  TestSession s;
  s.id = std::move(id);
  s.name = std::move(name);
  for (std::size_t i = 0; i < samples; ++i) s.metrics.push_back(make_sample(1000 + i));
  // created_at becomes the first timestamp, 1000; with no samples it keeps its default.
  if (!s.metrics.empty()) s.created_at = s.metrics.front().timestamp;
  s.context = make_context(s.id);
  return s;
}

class RecordStore : public TempHome {};

TEST_F(RecordStore, WritesACompactRecordThatReadsBack) {
  TestSession s = session_with(ID, 3);
  s.metrics[1].cpu_temp = std::nan("");
  s.summary.fps_avg = INFINITY;
  // The stale companion must be removed by the write.
  write_text(sessions() / (std::string(ID) + ".meta.json"), "stale");
  auto written = write_test_session(sessions(), s);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, (sessions() / (std::string(ID) + ".tvr")).string());
  const std::string text = read_text(*written);
  EXPECT_EQ(text.rfind("{\"id\":\"", 0), 0u);
  // The compact form starts with the id, has no trailing newline and writes file_path empty.
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.find("\"file_path\":\"\"}"), std::string::npos);
  auto back = read_test_session_text(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->metrics.size(), 3u);
  // The NaN temperature reads back as 0.
  EXPECT_EQ(back->metrics[1].cpu_temp, 0.0);
  EXPECT_EQ(back->context->device.model, "Pixel 8 测试机");
  EXPECT_FALSE(fs::exists(sessions() / (std::string(ID) + ".meta.json")));
  // Only the record is left: no temporary file.
  EXPECT_EQ(list_dir(sessions()).size(), 1u);
}

TEST(RecordText, StreamedRecordMatchesTheRecordWriter) {
  TestSession s = session_with(ID, 2);
  // Tags, per-metric counts and fps_basis are set so that optional parts are compared too.
  s.tags = {Tag{"t", "标签", 1000}};
  s.summary.metric_samples.set("fps", 2);
  s.summary.fps_basis = "presentation";
  std::string streamed;
  stream_test_session(
      s,
      [&](std::string_view piece) {
        streamed.append(piece);
        return true;
      },
      saved_record_form());
  std::string expected;
  serialize_test_session(expected, s);
  EXPECT_EQ(streamed, expected);
  // Without a context the stream writes null in its place.
  s.context.reset();
  streamed.clear();
  stream_test_session(
      s,
      [&](std::string_view piece) {
        streamed.append(piece);
        return true;
      },
      saved_record_form());
  EXPECT_NE(streamed.find(",\"context\":null,"), std::string::npos);
}

TEST(RecordText, ALongRecordIsWrittenInBlocksWithTheSameBytes) {
  // Long enough for several groups of blocks written at once, the last block a short one.
  TestSession s = session_with(ID, 9 * 1024 + 7);
  // The expected text comes from a sanitized copy, so the stream must sanitize these invalid
  // values on its way through.
  s.metrics[5000].cpu_temp = std::nan("");
  s.metrics[9000].metric_validity.set("fps", false);
  std::vector<std::size_t> pieces;
  std::string streamed;
  stream_test_session(
      s,
      [&](std::string_view piece) {
        pieces.push_back(piece.size());
        streamed.append(piece);
        return true;
      },
      saved_record_form());
  TestSession clean = s;
  for (auto& m : clean.metrics) sanitize_performance_metrics(m);
  std::string expected;
  serialize_test_session(expected, clean);
  EXPECT_EQ(streamed, expected);
  EXPECT_GT(pieces.size(), 2u);
  // A refused piece ends the writing.
  std::size_t offered = 0;
  // The sink takes the first piece and refuses the second; the writer stops there, so exactly two
  // are offered.
  stream_test_session(s, [&](std::string_view) { return ++offered < 2; }, saved_record_form());
  EXPECT_EQ(offered, 2u);
}

TEST_F(RecordStore, RefusesAnIdThatIsNotAUuid) {
  // Each id is refused before anything is written to the folder.
  for (const char* id : {"../evil", "abc", ""}) {
    auto written = write_test_session(sessions(), session_with(id, 1));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "跑次 ID 无效");
  }
  EXPECT_TRUE(list_dir(sessions()).empty());
}

// Fails every call with a fixed errno, whose message the expected error text carries.
ssize_t failing_write(int, const void*, std::size_t) {
  errno = EIO;
  return -1;
}
int failing_rename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

TEST_F(RecordStore, AFailedWriteLeavesTheOldRecordAndNoTemporaryFile) {
  ASSERT_TRUE(write_test_session(sessions(), session_with(ID, 2, "旧")).ok());
  const fs::path record = sessions() / (std::string(ID) + ".tvr");
  const std::string old_text = read_text(record);
  struct Case {
    FileOps ops;
    std::string error;
  };
  FileOps bad_write = real_file_ops();
  bad_write.write = &failing_write;
  FileOps bad_rename = real_file_ops();
  bad_rename.rename = &failing_rename;
  for (const Case& c : {Case{bad_write, "Input/output error"},
                        Case{bad_rename, "保存跑次失败：Invalid cross-device link"}}) {
    ScopedFileOps scoped(c.ops);
    auto written = write_test_session(sessions(), session_with(ID, 5, "新"));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), c.error);
    EXPECT_EQ(read_text(record), old_text);
    EXPECT_EQ(list_dir(sessions()).size(), 1u);
  }
}

TEST_F(RecordStore, CheckRunFilePath) {
  const fs::path dir = sessions();
  const std::string id(ID);
  write_text(dir / (id + ".tvr"), "{}");
  write_text(dir / (id + ".TVR"), "{}");
  write_text(dir / (id + ".tvr.bak"), "{}");
  fs::create_directories(dir / "sub");
  write_text(dir / "sub" / (id + ".tvr"), "{}");
  write_text(home_ / "outside.tvr", "{}");
  fs::create_symlink(home_ / "outside.tvr", dir / "link.tvr");

  // A path through ".." comes back in its resolved form inside the folder.
  auto ok = check_run_file_path((dir / ".." / "sessions" / (id + ".tvr")).string());
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, dir / (id + ".tvr"));
  // Records in a subfolder are accepted.
  EXPECT_TRUE(check_run_file_path((dir / "sub" / (id + ".tvr")).string()).ok());

  const std::string outside = "跑次文件路径不在 TAVRIN sessions 目录内";
  // The symlink sits inside the folder but points outside, so the resolved target is what gets
  // checked.
  for (const fs::path& p : {dir / (id + ".TVR"), dir / (id + ".tvr.bak"), home_ / "outside.tvr",
                            dir / "link.tvr"}) {
    auto r = check_run_file_path(p.string());
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error(), outside) << p;
  }
  // A file that does not exist cannot be resolved and gets its own error.
  auto missing = check_run_file_path((dir / "missing.tvr").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "无法校验跑次文件路径: No such file or directory");
}

TEST_F(RecordStore, SessionsFolderIsReturnedUnchangedWhenSomethingIsThere) {
  fs::create_directories(home_ / "TAVRIN_Reports");
  write_text(home_ / "TAVRIN_Reports" / "sessions", "a file, not a folder");
  // The path comes back even though a file stands there; the write then fails.
  auto dir = sessions_dir();
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, home_ / "TAVRIN_Reports" / "sessions");
  auto written = write_test_session(*dir, session_with(ID, 1));
  EXPECT_FALSE(written.ok());
}

TEST(RecordPaths, ExtensionsAndCompanions) {
  EXPECT_EQ(extension_of("a/b.tvr"), std::optional<std::string>("tvr"));
  // A name that is only a leading dot, or "..", has no extension.
  EXPECT_EQ(extension_of("a/.tvr"), std::nullopt);
  EXPECT_EQ(extension_of(".."), std::nullopt);
  EXPECT_EQ(extension_of("a/b"), std::nullopt);
  // Only the last extension counts.
  EXPECT_EQ(extension_of("a/b.meta.json"), std::optional<std::string>("json"));
  EXPECT_EQ(with_extension("s/x.tvr", "meta.json"), fs::path("s/x.meta.json"));
  // Only a strict descendant counts, matched on whole components: "/a/bc" is not inside "/a/b",
  // nor is a path inside itself.
  EXPECT_TRUE(path_is_inside("/a/b/c", "/a/b/"));
  EXPECT_FALSE(path_is_inside("/a/bc", "/a/b"));
  EXPECT_FALSE(path_is_inside("/a/b", "/a/b"));
  // A byte that is not valid UTF-8 comes out as the encoded Unicode replacement character.
  EXPECT_EQ(path_text(fs::path("/x/\xff.tvr")), "/x/\xEF\xBF\xBD.tvr");
}

}  // namespace
}  // namespace tavrin
