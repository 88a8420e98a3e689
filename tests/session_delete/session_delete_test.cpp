/*
 * Tests deleting and restoring test records. delete_session moves a record and its companion files
 * into a per-deletion folder under sessions/.deleted, named by a token, and writes receipt.json
 * there. restore_session reads that receipt back and moves the files home. The fixture writes
 * records into a temporary home and holds one AppState, which delete_session consults to protect
 * the current run. Cases cover the move and its receipt, refusals before anything moves, the
 * current-run guard, receipt checks on restore, a rename failing part-way through injected file
 * operations, and parallel deletes and restores.
 */
#include "session_delete/session_delete.h"

#include <fcntl.h>

#include <cerrno>
#include <thread>

#include "journal/file_ops.h"
#include "platform/uuid.h"
#include "records/test_session.h"
#include "sessions/record_store.h"
#include "sessions/session_commands.h"
#include "sessions/session_notes.h"
#include "sessions/session_list.h"
#include "sessions/temp_home.h"

namespace tavrin {
namespace {

using namespace tavrin::testing;

class SessionDelete : public TempHome {
 protected:
  // Writes a record named by id with one sample and returns its path; the file name is the id plus
  // .tvr, as the receipt check below shows.
  fs::path save(const std::string& id) {
    TestSession s;
    s.id = id;
    s.name = "记录";
    s.metrics = {make_sample(1000)};
    auto written = write_test_session(sessions(), s);
    EXPECT_TRUE(written.ok());
    return fs::path(*written);
  }
  // Adds the three companion files next to the record. The notes name differs from the record's
  // own name, so a later listing shows which one is read.
  fs::path save_with_companions(const std::string& id) {
    const fs::path record = save(id);
    write_text(with_extension(record, "meta.json"), "meta");
    write_text(with_extension(record, "notes.json"), "{\"name\":\"备注\",\"note\":\"\"}");
    write_text(with_extension(record, "jsonl"), "journal");
    return record;
  }
  // Shared application state, default-constructed for each test; no run is active unless a test
  // sets one up.
  AppState state;
};

// Returns the token from a delete reply, or an empty string after recording a failure when the
// reply does not parse.
std::string token_of(const std::string& reply) {
  auto receipt = read_deleted_session_text(reply);
  EXPECT_TRUE(receipt.ok()) << reply;
  return receipt.ok() ? receipt->token : "";
}

TEST_F(SessionDelete, DeleteAndRestoreMoveEveryCompanion) {
  const std::string id = uuid_v4();
  const fs::path record = save_with_companions(id);
  // Delete takes the record path as text and replies with the receipt text.
  auto reply = delete_session(state, record.string());
  ASSERT_TRUE(reply.ok()) << reply.error();
  auto receipt = read_deleted_session_text(*reply);
  ASSERT_TRUE(receipt.ok());
  EXPECT_EQ(receipt->file_name, id + ".tvr");
  EXPECT_FALSE(receipt->cleared_current);
  // After the move, only the recycle folder is left in the sessions directory.
  EXPECT_TRUE(list_dir(sessions()) == std::vector<fs::path>{".deleted"});
  const fs::path folder = sessions() / ".deleted" / receipt->token;
  EXPECT_TRUE(fs::exists(folder / "receipt.json"));
  EXPECT_TRUE(fs::exists(folder / (id + ".notes.json")));
  // The reply and the stored receipt are the same bytes.
  EXPECT_EQ(read_text(folder / "receipt.json"), *reply);

  // The moved record can no longer be opened or annotated by its path.
  const fs::path moved = folder / (id + ".tvr");
  for (auto result : {load_session(moved.string()),
                      update_session_notes(moved.string(), "名字", ""),
                      summarize_session_file(moved.string(), std::nullopt, std::nullopt)}) {
    ASSERT_FALSE(result.ok());
    // All three refuse a path under .deleted as lying outside the sessions directory.
    EXPECT_EQ(result.error(), "跑次文件路径不在 TAVRIN sessions 目录内");
  }
  EXPECT_EQ(read_text(folder / (id + ".notes.json")), "{\"name\":\"备注\",\"note\":\"\"}");

  // Tokens in other standard forms name the same deletion.
  std::string upper = "{" + receipt->token + "}";
  // Upper-cased and wrapped in braces, the token still restores the same deletion.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto restored = restore_session(upper);
  ASSERT_TRUE(restored.ok()) << restored.error();
  // Restore answers with the original path as a JSON string.
  EXPECT_EQ(*restored, "\"" + record.string() + "\"");
  for (const char* ext : {"meta.json", "notes.json", "jsonl"}) {
    EXPECT_TRUE(fs::exists(with_extension(record, ext))) << ext;
  }
  EXPECT_TRUE(fs::exists(folder / "receipt.json")) << "deletion folders are kept";
  auto list = scan_sessions(sessions());
  ASSERT_EQ(list->size(), 1u);
  // The listing shows the notes name, so the notes companion came back with the record.
  EXPECT_EQ((*list)[0].name, "备注");

  auto again = restore_session(receipt->token);
  ASSERT_FALSE(again.ok());
  // A second restore finds the files already gone and reports the operating system's missing-file
  // text.
  EXPECT_EQ(again.error(), "No such file or directory");
}

TEST_F(SessionDelete, RefusesAnythingButAPlainRecordOfTheFolder) {
  const fs::path dir = sessions();
  const std::string id = uuid_v4();
  save(id);
  // The decoys are a same-named record outside the sessions folder, a name that is not a uuid, a
  // symlink to a real record and a directory with a .tvr name.
  write_text(home_ / (id + ".tvr"), "{}");
  write_text(dir / "not-a-uuid.tvr", "{}");
  fs::create_symlink(dir / (id + ".tvr"), dir / (uuid_v4() + ".tvr"));
  fs::create_directories(dir / (uuid_v4() + ".tvr"));
  struct Case {
    fs::path path;
    std::string error;
  };
  std::vector<Case> cases = {{home_ / (id + ".tvr"), "仅可删除测试记录目录中的普通文件"},
                             {dir / "not-a-uuid.tvr", "无效的测试记录文件"},
                             {dir / "missing.tvr", "No such file or directory"}};
  // Finds the symlink and the directory by their symlink status, so the symlink is judged by
  // itself rather than by its target.
  for (const auto& e : fs::directory_iterator(dir)) {
    if (fs::is_symlink(e.symlink_status()) || fs::is_directory(e.symlink_status())) {
      cases.push_back({e.path(), "仅可删除测试记录目录中的普通文件"});
    }
  }
  for (const Case& c : cases) {
    auto r = delete_session(state, c.path.string());
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
  EXPECT_FALSE(fs::exists(dir / ".deleted")) << "nothing created before the checks pass";

  // A companion that is a folder stops the deletion before anything moves.
  fs::create_directories(with_extension(dir / (id + ".tvr"), "notes.json"));
  auto r = delete_session(state, (dir / (id + ".tvr")).string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "仅可删除测试记录目录中的普通文件");
  // The record stays in place; the directory is then removed so later steps can delete it.
  EXPECT_TRUE(fs::exists(dir / (id + ".tvr")));
  fs::remove(with_extension(dir / (id + ".tvr"), "notes.json"));

  // A plain file named .deleted makes both delete and restore refuse with the same recycle-folder
  // error.
  write_text(dir / ".deleted", "plain file");
  auto bad_recycle = delete_session(state, (dir / (id + ".tvr")).string());
  ASSERT_FALSE(bad_recycle.ok());
  EXPECT_EQ(bad_recycle.error(), "测试记录回收目录无效");
  auto bad_restore = restore_session(uuid_v4());
  ASSERT_FALSE(bad_restore.ok());
  EXPECT_EQ(bad_restore.error(), "测试记录回收目录无效");
}

TEST_F(SessionDelete, TheCurrentRunsRecordOnlyOnceArchived) {
  const std::string id = uuid_v4();
  const fs::path record = save(id);
  {
    // Fills the run state under its mutex, marking this record as the current run.
    std::lock_guard<std::mutex> lock(state.run_state->mutex);
    state.run_state->value.run_id = id;
    state.run_state->value.context = make_context(id);
    state.run_state->value.phase = "running";
  }
  state.metrics_history->value.push(make_sample(1));
  state.run_tags.value = {Tag{"t", "标签", 1}};
  state.monitoring->store(true);
  // While monitoring is on, the current run's record is refused.
  auto refused = delete_session(state, record.string());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "该测试正在采集或尚未完成归档，请停止采集并完成保存后再删除");

  state.monitoring->store(false);
  // With monitoring off but a journal descriptor open, deletion is still refused; the journal is
  // then reset.
  state.run_state->value.journal.emplace(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  EXPECT_FALSE(delete_session(state, record.string()).ok()) << "journal still open";
  state.run_state->value.journal.reset();

  // Another run preparing does not protect this record.
  state.run_state->value.pending_context = make_context(uuid_v4());
  // A different record deletes fine and leaves the current run untouched.
  auto other = delete_session(state, save(uuid_v4()).string());
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(read_deleted_session_text(*other)->cleared_current);
  EXPECT_EQ(state.run_state->value.run_id, id);
  state.run_state->value.pending_context.reset();

  // With monitoring off, no journal and no pending context, the current run's record can be
  // deleted, and its in-memory run is cleared.
  auto deleted = delete_session(state, record.string());
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  auto reply = read_deleted_session_text(*deleted);
  // cleared_current is set only in the reply; the receipt stored on disk has it false.
  EXPECT_TRUE(reply->cleared_current);
  auto receipt = read_deleted_session_text(
      read_text(sessions() / ".deleted" / reply->token / "receipt.json"));
  EXPECT_FALSE(receipt->cleared_current);
  // The run id, context, metric history and tags are all emptied.
  EXPECT_EQ(state.run_state->value.run_id, "");
  EXPECT_FALSE(state.run_state->value.context.has_value());
  EXPECT_TRUE(state.metrics_history->value.samples.empty());
  EXPECT_TRUE(state.run_tags.value.empty());
}

TEST_F(SessionDelete, RestoreChecksTheTokenAndTheReceipt) {
  const std::string id = uuid_v4();
  auto token = token_of(*delete_session(state, save(id).string()));
  const fs::path folder = sessions() / ".deleted" / token;
  const std::string receipt = read_text(folder / "receipt.json");

  // A token that is not a uuid in any accepted form is refused with an invalid-token error.
  auto not_uuid = restore_session("not-a-token");
  ASSERT_FALSE(not_uuid.ok());
  EXPECT_EQ(not_uuid.error(), "无效的撤销凭据");

  struct Case {
    std::string receipt;
    std::string error;
  };
  // The tampered receipts carry another token, a file name pointing outside with ../, or one space
  // past 4096 bytes; a receipt missing fields gives a parse error whose prefix is checked.
  std::string other_token = receipt;
  other_token.replace(other_token.find(token), token.size(), uuid_v4());
  std::string bad_name = receipt;
  bad_name.replace(bad_name.find(id + ".tvr"), id.size() + 4, "../x.tvr");
  // padded is exactly 4096 bytes, which the final restore shows is still accepted.
  std::string padded = receipt + std::string(4096 - receipt.size(), ' ');
  const std::vector<Case> cases = {
      {other_token, "回收凭据不匹配"},
      {bad_name, "回收记录名称无效"},
      {padded + " ", "回收凭据过大"},
      {"{\"token\":\"x\"}", "missing field `file_name` at line 1"},
  };
  for (const Case& c : cases) {
    write_text(folder / "receipt.json", c.receipt);
    auto r = restore_session(token);
    ASSERT_FALSE(r.ok()) << c.receipt;
    // Only a prefix is compared, so the parse error may carry more text after it.
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
  }
  // An existing record or companion of the same name is never overwritten.
  write_text(folder / "receipt.json", padded);
  // A notes file of the same name at home blocks the restore; nothing is overwritten and the
  // record stays in the recycle folder.
  write_text(sessions() / (id + ".notes.json"), "mine");
  auto blocked = restore_session(token);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "同名记录已存在，未覆盖；删除的文件仍保留在回收目录");
  EXPECT_TRUE(fs::exists(folder / (id + ".tvr")));
  fs::remove(sessions() / (id + ".notes.json"));
  EXPECT_TRUE(restore_session(token).ok()) << "a receipt of exactly 4096 bytes is read";

  // Deleting the restored record again and removing its folder leaves a well-formed token with
  // nothing behind it.
  auto removed = token_of(*delete_session(state, (sessions() / (id + ".tvr")).string()));
  fs::remove_all(sessions() / ".deleted" / removed);
  auto gone = restore_session(removed);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "No such file or directory");
}

// Countdown for flaky_rename. Renames succeed while it is positive, the call that finds it at zero
// fails, and with undo_fails every later call fails too.
int renames_left = 0;
bool undo_fails = false;
// Worked with renames_left = 2: calls one and two succeed, and call three sees 0 and fails,
// leaving -1. Call four sees -1, so it succeeds unless undo_fails makes the now negative count
// fail it.
int flaky_rename(const char* from, const char* to) {
  if (renames_left-- == 0 || (undo_fails && renames_left < 0)) {
    errno = EIO;
    return -1;
  }
  return ::rename(from, to);
}

TEST_F(SessionDelete, AFailedGroupMoveIsUndoneOrNamesWhatStayed) {
  const std::string id = uuid_v4();
  const fs::path record = save_with_companions(id);
  FileOps ops = real_file_ops();
  // Only rename is replaced; the other file operations stay real.
  ops.rename = &flaky_rename;
  {
    // The override lasts until the end of this block.
    ScopedFileOps scoped(ops);
    renames_left = 2;  // the third file fails
    undo_fails = false;
    auto r = delete_session(state, record.string());
    ASSERT_FALSE(r.ok());
    // The third move fails and the two files already moved are moved back, so the error says the
    // original is kept.
    EXPECT_EQ(r.error(), "操作失败，原记录已保留：Input/output error");
  }
  // All four files are back home.
  for (const char* ext : {"meta.json", "notes.json", "jsonl", "tvr"}) {
    EXPECT_TRUE(fs::exists(with_extension(record, ext))) << ext;
  }
  {
    ScopedFileOps scoped(ops);
    renames_left = 2;
    undo_fails = true;
    auto r = delete_session(state, record.string());
    ASSERT_FALSE(r.ok());
    // With undo failing, the error lists each file left in the recycle folder with its own error;
    // notes and meta are the two moved before the failure.
    EXPECT_EQ(r.error().rfind("操作失败：Input/output error；部分文件仍保留在回收目录：", 0), 0u)
        << r.error();
    EXPECT_NE(r.error().find(id + ".notes.json：Input/output error；"), std::string::npos);
    EXPECT_NE(r.error().find(id + ".meta.json：Input/output error"), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(record)) << "the record file itself never moved";
}

TEST_F(SessionDelete, ConcurrentDeletionsAndRestoresKeepEachRecordWhole) {
  std::vector<std::string> ids;
  // Six records, one thread each, with five delete-and-restore rounds per thread.
  for (int i = 0; i < 6; ++i) ids.push_back(uuid_v4());
  for (const auto& id : ids) save_with_companions(id);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (const auto& id : ids) {
    // Each thread works on its own id, so the races are between different records that share the
    // sessions and recycle folders.
    threads.emplace_back([&, id] {
      for (int round = 0; round < 5; ++round) {
        auto deleted = delete_session(state, (sessions() / (id + ".tvr")).string());
        if (!deleted.ok()) {
          ++failures;
          return;
        }
        // A racing second deletion of the same path finds nothing to delete.
        EXPECT_FALSE(delete_session(state, (sessions() / (id + ".tvr")).string()).ok());
        if (!restore_session(token_of(*deleted)).ok()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  // No deletion or restore failed, and every record ends with all its companions at home.
  EXPECT_EQ(failures.load(), 0);
  for (const auto& id : ids) {
    for (const char* ext : {"meta.json", "notes.json", "jsonl", "tvr"}) {
      EXPECT_TRUE(fs::exists(sessions() / (id + "." + ext))) << id << ext;
    }
  }
}

}  // namespace
}  // namespace tavrin
