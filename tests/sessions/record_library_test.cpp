// The record library: cached loading, listing with companions, notes, and the record commands.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include "platform/uuid.h"
#include "records/test_session.h"
#include "sessions/record_cache.h"
#include "sessions/record_store.h"
#include "sessions/session_commands.h"
#include "sessions/session_list.h"
#include "sessions/session_notes.h"
#include "sessions/temp_home.h"

namespace tavrin {
namespace {

using namespace tavrin::testing;

// save writes a record through write_test_session and returns its path; listing scans the folder,
// records any failure, and then yields an empty list.
class RecordLibrary : public TempHome {
 protected:
  // Sample i gets timestamp created_at + i * 1000, so save(1000, 4) gives 1000, 2000, 3000 and
  // 4000. The default id is evaluated on each call, so every call makes a new record.
  fs::path save(std::uint64_t created_at, std::size_t samples = 2, std::string name = "记录",
                std::string id = uuid_v4()) {
    TestSession s;
    s.id = std::move(id);
    s.name = std::move(name);
    for (std::size_t i = 0; i < samples; ++i) s.metrics.push_back(make_sample(created_at + i * 1000, 50 + i));
    s.created_at = created_at;
    s.summary.samples = samples;
    s.summary.fps_avg = 55;
    auto written = write_test_session(sessions(), s);
    EXPECT_TRUE(written.ok()) << written.error();
    return fs::path(*written);
  }
  std::vector<SessionMeta> listing() {
    auto list = scan_sessions(sessions());
    EXPECT_TRUE(list.ok()) << list.error();
    return list.ok() ? *list : std::vector<SessionMeta>{};
  }
};

// Sets both access and modification time to the given seconds; flag 0 follows symlinks.
void set_mtime(const fs::path& p, long seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST_F(RecordLibrary, CacheHitsUntilTheFileChanges) {
  const fs::path a = save(1000);
  auto first = load_record_cached(a);
  ASSERT_TRUE(first.ok()) << first.error();
  // A path spelled with a "." segment still reaches the same cache entry.
  auto second = load_record_cached(sessions() / "." / a.filename());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first->get(), second->get()) << "an unchanged record is parsed once";

  // Only the modification time changes, so the reparse shows the cache checks it and not only the
  // bytes.
  set_mtime(a, 12345);  // same bytes, new modification time
  auto third = load_record_cached(a);
  ASSERT_TRUE(third.ok());
  EXPECT_NE(*third, *first);
  // The changed file replaces its entry instead of adding a second one.
  EXPECT_EQ(record_cache_size(), 1u);
}

TEST_F(RecordLibrary, LeastRecentlyUsedOfFourIsEvicted) {
  std::vector<fs::path> records;
  for (int i = 0; i < 5; ++i) records.push_back(save(1000 + i));
  // Held here so that a new parse can never reuse an old record's address.
  std::vector<std::shared_ptr<const TestSession>> parsed;
  for (int i = 0; i < 4; ++i) parsed.push_back(*load_record_cached(records[i]));
  // Loading records[0] again makes it the most recent, so records[1] is now the least recent and
  // the fifth load evicts it.
  ASSERT_EQ(*load_record_cached(records[0]), parsed[0]);  // now the most recent
  ASSERT_TRUE(load_record_cached(records[4]).ok());        // evicts records[1]
  EXPECT_EQ(record_cache_size(), 4u);
  EXPECT_EQ(*load_record_cached(records[0]), parsed[0]);
  EXPECT_EQ(*load_record_cached(records[2]), parsed[2]);
  // records[1] was parsed again, so it comes back as a new object.
  EXPECT_NE(*load_record_cached(records[1]), parsed[1]);
}

TEST_F(RecordLibrary, WeightLimitIsInclusive) {
  EXPECT_EQ(record_cache_weight(10, 2), 80u + 1328u);
  // The weight saturates at UINT64_MAX instead of wrapping.
  EXPECT_EQ(record_cache_weight(UINT64_MAX / 2, 1), UINT64_MAX);
  const fs::path at_limit = save(1000, 0);
  const fs::path over = save(2000, 0);
  // White space after the record is allowed: pad the files to exact weights.
  fs::resize_file(at_limit, RECORD_CACHE_LIMIT_BYTES / 8);
  fs::resize_file(over, RECORD_CACHE_LIMIT_BYTES / 8 + 1);
  for (const fs::path& p : {at_limit, over}) {
    std::string text = read_text(p);
    // resize_file pads with zero bytes; turning them into spaces keeps the file readable as a
    // record followed by white space.
    for (char& c : text) if (c == '\0') c = ' ';
    write_text(p, text);
  }
  auto a1 = load_record_cached(at_limit);
  ASSERT_TRUE(a1.ok()) << a1.error();
  // At the limit the entry is kept, so a second load returns the same object.
  EXPECT_EQ(load_record_cached(at_limit)->get(), a1->get());
  auto o1 = load_record_cached(over);
  ASSERT_TRUE(o1.ok());
  // Past the limit nothing is cached, so each load parses again.
  EXPECT_NE(*load_record_cached(over), *o1);
}

std::atomic<int> hook_changes{0};
fs::path hook_target;
// Used as the cache's parse hook. While the counter is positive, each call rewrites the file in
// place with the same id and a name ending in the remaining count, so the parse in flight sees a
// change.
void rewrite_during_parse(const fs::path& path) {
  if (hook_changes.load() <= 0) return;
  --hook_changes;
  // What a concurrent save does: the ticket of the load in flight is cleared.
  TestSession s;
  s.id = path.stem().string();
  s.name = "改写" + std::to_string(hook_changes.load());
  ASSERT_TRUE(write_test_session(path.parent_path(), s).ok());
}

TEST_F(RecordLibrary, ALoadOverlappingAChangeRetriesOnceThenGivesUp) {
  const fs::path a = save(1000, 2, "原始");
  set_record_cache_parse_hook(&rewrite_during_parse);
  // One change spoils the first parse; the retry reads the rewritten record, named with count 0.
  hook_changes = 1;
  auto retried = load_record_cached(a);
  ASSERT_TRUE(retried.ok()) << retried.error();
  EXPECT_EQ((*retried)->name, "改写0");

  // Emptying the cache forces a real parse, so the hook runs again.
  clear_record_cache();
  // Two changes spoil both the first try and the retry, so the load gives up.
  hook_changes = 2;
  auto failed = load_record_cached(a);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "跑次文件正在变化，请稍后重试");
  set_record_cache_parse_hook(nullptr);

  // Valid JSON whose id is a number checks that the parse error text is passed through after the
  // prefix.
  write_text(a, "{\"id\":1}");
  auto broken = load_record_cached(a);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().rfind("解析失败：invalid type: integer `1`, expected a string", 0), 0u)
      << broken.error();
  invalidate_record_cache(sessions() / "gone.tvr");  // nothing to do, no failure
}

TEST_F(RecordLibrary, ListingUsesCompanionsAndMergesNotes) {
  const fs::path older = save(1000, 3, "甲");
  const fs::path newer = save(5000, 1, "乙");
  const fs::path tie = save(1000, 1, "丙");
  // None of these may be listed: an upper-case extension, a bare ".tvr" with no stem, a folder
  // named like a record, and a temporary file.
  write_text(sessions() / "x.TVR", "{}");
  write_text(sessions() / ".tvr", "{}");
  fs::create_directories(sessions() / "folder.tvr");
  write_text(sessions() / "abc.tvr.tmp", "{}");

  auto list = listing();
  ASSERT_EQ(list.size(), 3u);
  // Newest creation time comes first: 5000 before the two records at 1000.
  EXPECT_EQ(list[0].name, "乙");
  EXPECT_EQ(list[0].samples, 1u);
  EXPECT_EQ(list[0].fps_avg, 55.0);
  EXPECT_EQ(list[0].file_path, newer.string());
  // Equal creation times keep the folder's order on every listing.
  const std::string third = list[2].id;
  EXPECT_EQ(listing()[2].id, third);
  // Scanning leaves a meta.json companion beside each record.
  EXPECT_TRUE(fs::exists(with_extension(older, "meta.json")));

  // A usable companion is listed as it stands (but for the path).
  std::string meta = read_text(with_extension(older, "meta.json"));
  meta.replace(meta.find("\"甲\""), std::string("\"甲\"").size(), "\"改名\"");
  // The companion's name and path are edited: the listing keeps the new name but reports the
  // record's real path.
  meta.replace(meta.find(older.string()), older.string().size(), "/elsewhere.tvr");
  write_text(with_extension(older, "meta.json"), meta);
  // Companions that are not usable are rebuilt from the record.
  write_text(with_extension(tie, "meta.json"), "{\"id\":\"x\"}");
  // A notes name overrides the listed name, and the note keeps its trailing newline.
  write_text(with_extension(newer, "notes.json"), "{\"name\":\"备注名\",\"note\":\"第一行\\n\"}");
  // Empty notes do not fail the listing: the record keeps its own name and carries a note_error.
  write_text(with_extension(tie, "notes.json"), "{}");
  list = listing();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "备注名");
  EXPECT_EQ(list[0].note, "第一行\n");
  for (const SessionMeta& m : list) {
    if (m.id == older.stem().string()) {
      EXPECT_EQ(m.name, "改名");
      EXPECT_EQ(m.file_path, older.string());
    }
    if (m.id == tie.stem().string()) {
      EXPECT_EQ(m.name, "丙");
      ASSERT_TRUE(m.note_error.has_value());
      EXPECT_EQ(m.note_error->rfind("读取记录备注失败：missing field `name` at line 1", 0), 0u);
    }
  }
  EXPECT_NE(read_text(with_extension(tie, "meta.json")), "{\"id\":\"x\"}");

  // list_sessions gives the same listing as JSON array text.
  auto text = list_sessions();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->front(), '[');
}

TEST_F(RecordLibrary, EmptyOrUnreadableFolders) {
  // Called only to create the empty sessions folder.
  sessions();
  auto empty = list_sessions();
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "[]");
  // A record that does not parse is left out, so the listing stays empty.
  write_text(sessions() / "broken.tvr", "{\"id\":");
  EXPECT_EQ(*list_sessions(), "[]");

  // A plain file where the sessions folder should be makes the scan fail instead of returning an
  // empty list.
  fs::remove_all(home_ / "TAVRIN_Reports");
  fs::create_directories(home_ / "TAVRIN_Reports");
  write_text(home_ / "TAVRIN_Reports" / "sessions", "file");
  auto failed = list_sessions();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "读取记录目录失败：Not a directory");
}

TEST_F(RecordLibrary, NotesAreCheckedTrimmedAndStoredBesideTheRecord) {
  const fs::path record = save(1000, 1, "原名");
  const std::string record_before = read_text(record);
  std::string cjk120, cjk121, note4000(4000, 'x');
  // Each character takes three bytes in UTF-8, so 120 of them is 360 bytes; the limits count
  // characters.
  for (int i = 0; i < 120; ++i) cjk120 += "测";
  cjk121 = cjk120 + "测";
  struct Case {
    std::string name, note, error;
  };
  // The first name is white space only, an ideographic space included, so it is empty after
  // trimming.
  const std::vector<Case> refused = {
      {" \t\u3000 ", "", "记录名称需为 1–120 个字符"},
      {cjk121, "", "记录名称需为 1–120 个字符"},
      {"ok", note4000 + "y", "备注不能超过 4000 个字符"},
  };
  for (const Case& c : refused) {
    auto r = update_session_notes(record.string(), c.name, c.note);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  // Refused updates write nothing.
  EXPECT_FALSE(fs::exists(with_extension(record, "notes.json")));

  // Exactly 120 name characters and 4000 note characters are accepted, so both limits are
  // inclusive.
  auto stored = update_session_notes(record.string(), cjk120, note4000);
  ASSERT_TRUE(stored.ok()) << stored.error();
  auto saved = update_session_notes(record.string(), "  新名字 ", "\n备注\n\n");
  ASSERT_TRUE(saved.ok());
  // The name is trimmed at both ends; the note keeps its leading and trailing newlines. The
  // returned text is what is stored.
  EXPECT_EQ(*saved, "{\"name\":\"新名字\",\"note\":\"\\n备注\\n\\n\"}");
  EXPECT_EQ(read_text(with_extension(record, "notes.json")), *saved);
  // Only the record and its notes remain.
  EXPECT_EQ(list_dir(sessions()).size(), 2u) << "no temporary file left";
  EXPECT_EQ(read_text(record), record_before);

  // A path outside the sessions folder and a record that does not exist are both refused.
  for (const std::string& bad : {(home_ / "x.tvr").string(), (sessions() / "none.tvr").string()}) {
    auto r = update_session_notes(bad, "n", "");
    EXPECT_FALSE(r.ok());
  }
  // A notes file without a note field fails on read.
  write_text(with_extension(record, "notes.json"), "{\"name\":\"只有名字\"}");
  auto notes = read_session_notes(record);
  ASSERT_FALSE(notes.ok());
  EXPECT_EQ(notes.error().rfind("读取记录备注失败：missing field `note` at line 1", 0), 0u);
}

TEST_F(RecordLibrary, LoadAndSummarizeThroughTheCache) {
  const fs::path record = save(1000, 4, "自己的名字");
  write_text(with_extension(record, "notes.json"), "{\"name\":\"备注里的名字\",\"note\":\"\"}");
  auto loaded = load_session((sessions() / "." / record.filename()).string());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  auto session = read_test_session_text(*loaded);
  ASSERT_TRUE(session.ok());
  // load_session applies the notes name, yet the cached record keeps its own name, so the override
  // does not reach the cache.
  EXPECT_EQ(session->name, "备注里的名字");
  EXPECT_EQ(session->file_path, record.string());
  auto cached = load_record_cached(record);
  EXPECT_EQ((*cached)->name, "自己的名字");
  // Notes that do not read fall back to the record's own name, silently.
  write_text(with_extension(record, "notes.json"), "{\"name\":");
  auto fallback = load_session(record.string());
  ASSERT_TRUE(fallback.ok()) << fallback.error();
  EXPECT_EQ(read_test_session_text(*fallback)->name, "自己的名字");

  // With timestamps 1000 to 4000, the window 2000–3000 holds two samples, so both bounds are
  // inclusive.
  auto window = summarize_session_file(record.string(), 2000, 3000);
  ASSERT_TRUE(window.ok());
  auto summary = read_perf_summary_text(*window);
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(summary->samples, 2u);
  // A start after the end gives zero samples, not an error.
  auto empty = summarize_session_file(record.string(), 5000, 1000);
  EXPECT_EQ(read_perf_summary_text(*empty)->samples, 0u);
  auto all = summarize_session_file(record.string(), std::nullopt, std::nullopt);
  EXPECT_EQ(read_perf_summary_text(*all)->samples, 4u);

  // A record outside the sessions folder is refused.
  auto outside = load_session((home_ / "elsewhere.tvr").string());
  ASSERT_FALSE(outside.ok());
}

}  // namespace
}  // namespace tavrin
