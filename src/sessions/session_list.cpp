/*
 * Builds the listing of saved records under the record store lock. Each .tvr file is described by
 * its companion metadata file when that file reads and parses. Otherwise the record itself is
 * parsed and its metadata extracted, and a fresh companion is written for the next scan. Notes are
 * then merged into every entry, and the list is sorted newest first.
 */
#include "sessions/session_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "journal/file_ops.h"
#include "platform/fd.h"
#include "journal/sessions_folder.h"
#include "sessions/record_store.h"
#include "sessions/session_notes.h"

namespace tavrin {
namespace {

SessionMeta meta_from_record(const TestSession& record, std::string path) {
  SessionMeta meta;
  meta.id = record.id;
  meta.name = record.name;
  meta.created_at = record.created_at;
  meta.device_model = record.device_model;
  meta.device_brand = record.device_brand;
  meta.target_app = record.target_app;
  meta.duration_secs = record.duration_secs;
  meta.samples = record.summary.samples;
  meta.fps_avg = record.summary.fps_avg;
  meta.file_path = std::move(path);
  return meta;
}

// O_TRUNC makes the new text replace a stale or oversized companion in place.
void write_companion(const std::filesystem::path& path, const SessionMeta& meta) {
  std::string text;
  serialize_session_meta(text, meta);
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.valid()) return;
  (void)write_all(file.get(), text.data(), text.size());  // a failed write is rebuilt next time
}

}  // namespace

Result<std::vector<SessionMeta>> scan_sessions(const std::filesystem::path& sessions) {
  std::lock_guard<std::mutex> store(RECORD_STORE_LOCK);
  DIR* dir = ::opendir(sessions.c_str());
  if (dir == nullptr) return fail("读取记录目录失败：" + system_error_text(errno));
  std::vector<SessionMeta> list;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;  // the end, or an entry that cannot be read
    const std::filesystem::path record = sessions / entry->d_name;
    // Only names ending in .tvr are records, so companions, notes and temporary files in the same
    // folder are skipped here.
    if (extension_of(record) != std::optional<std::string>("tvr")) continue;
    const std::string record_text = path_text(record);
    const std::filesystem::path companion = with_extension(record, "meta.json");
    // A companion that is missing, larger than SESSION_META_MAX_BYTES or unparsable falls through
    // to the record. A usable one gets its file_path replaced by the actual record path.
    if (auto bytes = read_regular_file(companion, SESSION_META_MAX_BYTES)) {
      if (auto meta = read_session_meta_text(*bytes)) {
        meta->file_path = record_text;
        list.push_back(std::move(*meta));
        continue;
      }
    }
    // Streamed through the record reader's buffer: a long record is never held as text.
    auto file = open_regular_file(record);
    // A record that cannot be opened or parsed is left out of the listing rather than failing it.
    if (!file) continue;
    auto parsed = read_test_session_file(file->get());
    if (!parsed) continue;
    SessionMeta meta = meta_from_record(*parsed, record_text);
    write_companion(companion, meta);
    list.push_back(std::move(meta));
  }
  ::closedir(dir);

  // Notes are read at every listing, not kept in the companion, so a renamed record shows its new
  // name at once. A notes read failure goes into that entry's note_error and keeps the companion's
  // name.
  for (SessionMeta& meta : list) {
    meta.note_error.reset();
    auto notes = read_session_notes(std::filesystem::path(meta.file_path));
    if (!notes) {
      meta.note_error = notes.error();
    } else if (notes->has_value()) {
      meta.name = (*notes)->name;
      meta.note = (*notes)->note;
    }
  }
  // stable_sort keeps folder order among records with equal created_at.
  std::stable_sort(list.begin(), list.end(), [](const SessionMeta& a, const SessionMeta& b) {
    return a.created_at > b.created_at;
  });
  return list;
}

Result<std::string> list_sessions() {
  auto sessions = sessions_dir();
  if (!sessions) return fail(sessions.error());
  auto list = scan_sessions(*sessions);
  if (!list) return fail(list.error());
  std::string out = "[";
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i > 0) out += ',';
    serialize_session_meta(out, (*list)[i]);
  }
  out += ']';
  return out;
}

}  // namespace tavrin
