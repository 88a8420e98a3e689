/*
 * Reads and writes a record's notes file. Reading treats a missing file as no notes and reports
 * any other failure. Writing trims and validates the name and note, then replaces the notes file
 * through a uniquely named temporary file, under the record store lock.
 */
#include "sessions/session_notes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "journal/file_ops.h"
#include "platform/fd.h"
#include "platform/utf8.h"
#include "platform/uuid.h"
#include "sessions/record_store.h"

namespace tavrin {
namespace {

}  // namespace

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so each lead byte counts one
// scalar value; for example, "né" is 3 bytes and counts 2.
std::size_t count_scalar_values(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

Result<std::optional<SessionNotes>> read_session_notes(const std::filesystem::path& record) {
  bool missing = false;
  auto bytes = read_regular_file(with_extension(record, "notes.json"), NOTES_FILE_MAX_BYTES, &missing);
  if (!bytes) {
    if (missing) return std::optional<SessionNotes>();
    return fail("读取记录备注失败：" + bytes.error());
  }
  auto notes = read_session_notes_text(*bytes);
  if (!notes) return fail("读取记录备注失败：" + notes.error());
  return std::optional<SessionNotes>(std::move(*notes));
}

Result<std::string> update_session_notes(std::string_view file_path, std::string_view name,
                                         std::string_view note) {
  std::lock_guard<std::mutex> store(RECORD_STORE_LOCK);
  auto record = check_run_file_path(file_path);
  if (!record) return fail(record.error());
  SessionNotes notes;
  notes.name = trim_ws_copy(name);
  const std::size_t name_chars = count_scalar_values(notes.name);
  // The name is measured after trimming, so an all-whitespace name counts 0 and is refused.
  if (name_chars < 1 || name_chars > NOTES_NAME_MAX_CHARS) return fail("记录名称需为 1–120 个字符");
  if (count_scalar_values(note) > NOTES_NOTE_MAX_CHARS) return fail("备注不能超过 4000 个字符");
  notes.note = std::string(note);

  std::string text;
  serialize_session_notes(text, notes);
  // The temporary name is unique per call, and the failure path removes it before reporting.
  const std::filesystem::path temp = with_extension(*record, uuid_v4() + ".tmp");
  const std::filesystem::path target = with_extension(*record, "notes.json");
  auto failed = [&](std::string cause) -> Result<std::string> {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return fail("保存记录备注失败：" + cause);
  };
  if (int err = write_file_synced(temp.c_str(), text); err != 0) return failed(system_error_text(err));
  // The rename replaces the old notes file in one step. The folder is synced afterwards, and the
  // result of that sync is ignored.
  if (file_ops().rename(temp.c_str(), target.c_str()) != 0) return failed(system_error_text(errno));
  (void)sync_folder(record->parent_path());
  return text;
}

}  // namespace tavrin
