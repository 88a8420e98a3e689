/*
 * Deletes and restores a test record together with its companion files, using one folder per
 * deletion inside the recycle folder. Every path is first resolved and checked to be a regular
 * file directly inside the expected folder. Delete writes the receipt before any file moves, then
 * moves the companions with the record file last. Restore reads the receipt back, checks its name
 * and token, and moves the files home only when none of their names exists there. Both hold
 * RECORD_STORE_LOCK throughout; delete first takes the start lock and then the run-state mutex.
 */
#include "session_delete/session_delete.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "journal/file_ops.h"
#include "journal/line_reader.h"
#include "journal/sessions_folder.h"
#include "platform/fd.h"
#include "platform/uuid.h"
#include "platform/uuid_parse.h"
#include "records/test_session.h"
#include "sessions/record_cache.h"
#include "sessions/record_store.h"

namespace tavrin {
namespace {

constexpr const char* NOT_A_PLAIN_RECORD_FILE = "仅可删除测试记录目录中的普通文件";

// Resolves links and relative parts, and fails with the system error text when any component is
// missing.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path out = std::filesystem::canonical(p, ec);
  if (ec) return fail(system_error_text(ec.value()));
  return out;
}

// Compares the paths component by component after lexical normalization, without touching the file
// system.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

// 0 when the path exists (not following a final link), ENOENT when not, else the errno.
int lstat_error(const std::filesystem::path& p, struct stat* st) {
  struct stat local;
  // The caller's stat buffer is optional; a local one is used when null is passed.
  return ::lstat(p.c_str(), st ? st : &local) == 0 ? 0 : errno;
}

Status write_receipt(const std::filesystem::path& path, const DeletedSession& receipt) {
  std::string text;
  serialize_deleted_session(text, receipt);
  if (int err = write_file_synced(path.c_str(), text); err != 0) return fail(system_error_text(err));
  return ok_status();
}

}  // namespace

// lstat is applied to the given path, so a symbolic link is refused even when it points at a
// regular file. The parent of the resolved file must equal the resolved folder, so files in
// subfolders are refused too. On success the canonical path is returned.
Result<std::filesystem::path> check_regular_file_in_dir(const std::filesystem::path& folder,
                                                        const std::filesystem::path& file) {
  auto dir = canonical_path(folder);
  if (!dir) return fail(dir.error());
  struct stat st;
  if (int err = lstat_error(file, &st); err != 0) return fail(system_error_text(err));
  auto path = canonical_path(file);
  if (!path) return fail(path.error());
  if (!S_ISREG(st.st_mode) || !same_path(path->parent_path(), *dir)) {
    return fail(NOT_A_PLAIN_RECORD_FILE);
  }
  return path;
}

Result<std::filesystem::path> check_record_file(const std::filesystem::path& folder,
                                                const std::filesystem::path& file) {
  auto path = check_regular_file_in_dir(folder, file);
  if (!path) return path;
  const std::string name = path->filename().string();
  const auto ext = extension_of(*path);
  // The stem is the name minus the extension and its dot, so "abc.tvr" gives "abc". That stem must
  // be valid UTF-8 and parse as a UUID, and the extension must be "tvr".
  const std::string stem = name.substr(0, name.size() - (ext ? ext->size() + 1 : 0));
  if (ext != std::optional<std::string>("tvr") || !is_valid_utf8(stem) || !parse_uuid_text(stem)) {
    return fail("无效的测试记录文件");
  }
  return path;
}

Result<std::filesystem::path> check_recycle_dir(const std::filesystem::path& sessions) {
  auto folder = canonical_path(sessions);
  if (!folder) return fail(folder.error());
  const std::filesystem::path recycle = *folder / RECYCLE_FOLDER_NAME;
  struct stat st;
  // The folder is created when stat fails. It is then checked with lstat to be a real directory
  // whose resolved path equals itself, so a link standing in its place is refused.
  if (::stat(recycle.c_str(), &st) != 0) {
    if (::mkdir(recycle.c_str(), 0755) != 0) return fail(system_error_text(errno));
  }
  if (int err = lstat_error(recycle, &st); err != 0) return fail(system_error_text(err));
  auto resolved = canonical_path(recycle);
  if (!resolved) return fail(resolved.error());
  if (!S_ISDIR(st.st_mode) || !same_path(*resolved, recycle)) return fail("测试记录回收目录无效");
  return recycle;
}

// The .tvr file comes last, so in a group move it moves only after every companion has moved.
std::vector<std::filesystem::path> record_companion_paths(const std::filesystem::path& record) {
  return {with_extension(record, "meta.json"), with_extension(record, "notes.json"),
          with_extension(record, "jsonl"), record};
}

MoveList plan_record_moves(const std::vector<std::filesystem::path>& files,
                           const std::filesystem::path& destination) {
  MoveList moves;
  for (const auto& f : files) moves.emplace_back(f, destination / f.filename());
  return moves;
}

// Stops at the first failed rename, then renames the already moved files back from the newest to
// the oldest. For a failure at index 2, moves 1 and then 0 are undone. The failure text says
// whether everything went back, or lists each file that stayed, with its error.
Status move_record_files(const MoveList& moves) {
  for (std::size_t i = 0; i < moves.size(); ++i) {
    if (file_ops().rename(moves[i].first.c_str(), moves[i].second.c_str()) == 0) continue;
    const std::string error = system_error_text(errno);
    std::vector<std::string> stuck;
    for (std::size_t j = i; j-- > 0;) {
      if (file_ops().rename(moves[j].second.c_str(), moves[j].first.c_str()) != 0) {
        stuck.push_back(path_text(moves[j].second) + "：" + system_error_text(errno));
      }
    }
    if (stuck.empty()) return fail("操作失败，原记录已保留：" + error);
    std::string joined;
    for (const auto& s : stuck) joined += (joined.empty() ? "" : "；") + s;
    return fail("操作失败：" + error + "；部分文件仍保留在回收目录：" + joined);
  }
  return ok_status();
}

Result<std::string> delete_session(AppState& state, std::string_view file_path) {
  // The three locks are taken in this order and held for the whole deletion.
  std::lock_guard<std::mutex> start(state.start_lock);
  std::lock_guard<std::mutex> run_lock(state.run_state->mutex);
  std::lock_guard<std::mutex> store(RECORD_STORE_LOCK);
  RunState& run = state.run_state->value;

  auto sessions = sessions_dir();
  if (!sessions) return fail(sessions.error());
  const std::filesystem::path given{std::string(file_path)};
  auto record = check_record_file(*sessions, given);
  if (!record) return fail(record.error());
  const std::string name = record->filename().string();
  // Drops the four-character ".tvr" suffix that check_record_file guaranteed, leaving the UUID
  // text as the record id.
  const std::string record_id = name.substr(0, name.size() - 4);

  // A record is refused while it is the pending context being prepared. It is also refused while
  // it is the current run and monitoring, a pending context or an open journal is present.
  const bool is_current = (run.context && run.context->id == record_id) || run.run_id == record_id;
  const bool preparing_this = run.pending_context && run.pending_context->id == record_id;
  if (preparing_this ||
      (is_current && (state.monitoring->load() || run.pending_context || run.journal))) {
    return fail("该测试正在采集或尚未完成归档，请停止采集并完成保存后再删除");
  }
  // The record file is checked again after the run-state test, before any file is touched.
  record = check_record_file(*sessions, given);
  if (!record) return fail(record.error());

  std::vector<std::filesystem::path> files;
  // Missing companions are skipped. Any other lstat error stops the deletion before anything has
  // moved, and each present file must pass the regular-file-in-folder check.
  for (const auto& path : record_companion_paths(*record)) {
    const int err = lstat_error(path, nullptr);
    if (err == ENOENT) continue;
    if (err != 0) return fail(system_error_text(err));
    auto checked = check_regular_file_in_dir(*sessions, path);
    if (!checked) return fail(checked.error());
    files.push_back(*checked);
  }

  DeletedSession receipt;
  // A fresh token names the per-deletion folder and serves as the undo token in the reply.
  receipt.token = uuid_v4();
  receipt.file_name = path_text(record->filename());
  receipt.cleared_current = false;  // the receipt never records it; restore does not use it
  auto recycle = check_recycle_dir(*sessions);
  if (!recycle) return fail(recycle.error());
  const std::filesystem::path folder = *recycle / receipt.token;
  // mkdir fails when the folder already exists, so two deletions never share a folder.
  if (::mkdir(folder.c_str(), 0755) != 0) return fail(system_error_text(errno));
  // The receipt is written before any record file leaves the sessions folder, so a moved record
  // has its receipt beside it. Errors from the folder syncs that follow are ignored.
  if (Status written = write_receipt(folder / "receipt.json", receipt); !written.ok()) {
    return fail(written.error());
  }
  (void)sync_folder(folder);
  (void)sync_folder(*recycle);

  // Drops the cached entry and revokes any load in progress for this path, so a parse started
  // before the move is not stored.
  invalidate_record_cache(*record);
  if (Status moved = move_record_files(plan_record_moves(files, folder)); !moved.ok()) {
    return fail(moved.error());
  }
  (void)sync_folder(folder);
  (void)sync_folder(record->parent_path());

  // The current run is cleared only after every file has moved, and the reply then reports
  // cleared_current as true.
  if (is_current) {
    state.clear_current_run(run);
    receipt.cleared_current = true;
  }
  std::string reply;
  serialize_deleted_session(reply, receipt);
  return reply;
}

Result<std::string> restore_session(std::string_view token_text) {
  // Only the record-store lock is taken here, not the run-state locks that deletion uses.
  std::lock_guard<std::mutex> store(RECORD_STORE_LOCK);
  auto sessions = sessions_dir();
  if (!sessions) return fail(sessions.error());
  const auto token = parse_uuid_text(token_text);
  if (!token) return fail("无效的撤销凭据");
  auto recycle = check_recycle_dir(*sessions);
  if (!recycle) return fail(recycle.error());

  const std::filesystem::path joined = *recycle / *token;
  auto folder = canonical_path(joined);
  if (!folder) return fail(folder.error());
  // The token folder must resolve to itself inside the recycle folder, so a link in its place is
  // refused.
  if (!same_path(*folder, joined)) return fail("无效的回收记录目录");
  auto receipt_path = check_regular_file_in_dir(*folder, *folder / "receipt.json");
  if (!receipt_path) return fail(receipt_path.error());

  struct stat st;
  if (::stat(receipt_path->c_str(), &st) != 0) return fail(system_error_text(errno));
  // A receipt larger than RECEIPT_MAX_BYTES is refused before it is opened.
  if (static_cast<std::uint64_t>(st.st_size) > RECEIPT_MAX_BYTES) return fail("回收凭据过大");
  std::string bytes;
  {
    auto opened = open_regular_file(*receipt_path);
    if (!opened) return fail(opened.error());
    UniqueFd file = std::move(*opened);
    char buffer[RECEIPT_MAX_BYTES + 1];
    std::size_t got = 0;
    // Reads at most one byte past the limit: a receipt that grew after the size check is
    // refused the same way.
    while (got < sizeof buffer) {
      const ssize_t n = ::read(file.get(), buffer + got, sizeof buffer - got);
      if (n < 0) {
        // An interrupted read is retried; any other read error ends the restore.
        if (errno == EINTR) continue;
        return fail(system_error_text(errno));
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got > RECEIPT_MAX_BYTES) return fail("回收凭据过大");
    bytes.assign(buffer, got);
  }
  auto receipt = read_deleted_session_text(bytes);
  if (!receipt) return fail(receipt.error());

  const std::string& file_name = receipt->file_name;
  // The receipt's own file name is held to the record-name rule, a UUID text plus ".tvr", and its
  // token must equal the one requested.
  const bool name_ok = file_name.size() >= 4 && file_name.ends_with(".tvr") &&
                       parse_uuid_text(std::string_view(file_name).substr(0, file_name.size() - 4));
  if (!name_ok) return fail("回收记录名称无效");
  if (receipt->token != *token) return fail("回收凭据不匹配");

  auto deleted = check_record_file(*folder, *folder / file_name);
  if (!deleted) return fail(deleted.error());
  auto home = canonical_path(*sessions);
  if (!home) return fail(home.error());
  const std::filesystem::path target = *home / file_name;

  // Every companion name is checked at home first. If any one exists, the restore stops with
  // nothing moved and the deleted files stay in the recycle folder.
  for (const auto& path : record_companion_paths(target)) {
    const int err = lstat_error(path, nullptr);
    if (err == 0) return fail("同名记录已存在，未覆盖；删除的文件仍保留在回收目录");
    if (err != ENOENT) return fail(system_error_text(err));
  }
  MoveList moves;
  // Only companions present in the token folder are moved, each one checked as a regular file
  // there. The record file comes last, as in deletion.
  for (const auto& path : record_companion_paths(*deleted)) {
    if (::stat(path.c_str(), &st) != 0) continue;
    auto checked = check_regular_file_in_dir(*folder, path);
    if (!checked) return fail(checked.error());
    moves.emplace_back(*checked, *home / checked->filename());
  }
  if (Status moved = move_record_files(moves); !moved.ok()) return fail(moved.error());
  (void)sync_folder(*home);
  // Invalidated after the move, so a cached copy of an earlier record at this path is not served.
  invalidate_record_cache(target);
  std::string reply;
  write_json_string(reply, path_text(target));
  return reply;
}

}  // namespace tavrin
