/*
 * Implements the record files of the sessions folder: checking a path from the front end, and
 * writing a session as "<id>.tvr". The checker canonicalises both the sessions folder and the
 * given path, so links and ".." are resolved before the containment, extension and recycle-folder
 * tests. The writer holds RECORD_STORE_LOCK throughout. It streams the session into a uniquely
 * named temporary file, forces it to disk, closes it and renames it over the target. Then it drops
 * the cached parse and the "meta.json" companion and syncs the folder. A failure before the rename
 * removes the temporary file, so the target keeps either its old content or the whole new one.
 */
#include "sessions/record_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "journal/file_ops.h"
#include "platform/fd.h"
#include "platform/utf8.h"
#include "journal/sessions_folder.h"
#include "platform/uuid.h"
#include "platform/uuid_parse.h"
#include "recording/summary/metric_validity.h"
#include "sessions/record_cache.h"

namespace tavrin {
namespace {

}  // namespace

const TestSessionWriteForm& saved_record_form() {
  static const TestSessionWriteForm form{true, sanitize_performance_metrics};
  return form;
}

// Only the last component counts: "run.tvr" and "a.b.tvr" give "tvr", while ".hidden" and "noext"
// give none. "x." gives an empty string rather than none. ".." needs its own test because its last
// dot sits at index 1.
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// replace_extension swaps only the last extension, so "/s/abc.tvr" with "meta.json" becomes
// "/s/abc.meta.json".
std::filesystem::path with_extension(const std::filesystem::path& record, std::string_view ext) {
  std::filesystem::path out = record;
  std::string dotted(1, '.');
  dotted.append(ext);
  out.replace_extension(dotted);
  return out;
}

// The comparison is lexical, so both paths should already be canonical. inner must also have at
// least one component left over, so a path equal to the folder is not inside it. Example:
// "/s/a.tvr" against "/s" matches "/" and "s", and "a.tvr" remains, giving true.
bool path_is_inside(const std::filesystem::path& inner, const std::filesystem::path& folder) {
  auto i = inner.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *f) return false;
    ++i;
  }
  return i != inner.end();
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

// A rename becomes durable only once the directory that holds it is fsynced, so the directory
// itself is opened and synced.
Status sync_folder(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return fail(system_error_text(errno));
  if (file_ops().fsync(dir.get()) != 0) return fail(system_error_text(errno));
  return ok_status();
}

Result<std::filesystem::path> check_run_file_path(std::string_view path_text_in) {
  auto sessions = sessions_dir();
  if (!sessions) return fail(sessions.error());
  std::error_code ec;
  // canonical also fails on a path that does not exist, so existence is part of the check. A
  // differently cased extension such as "x.TVR" is rejected.
  const std::filesystem::path folder = std::filesystem::canonical(*sessions, ec);
  if (ec) return fail("无法校验 sessions 目录: " + system_error_text(ec.value()));
  const std::filesystem::path file =
      std::filesystem::canonical(std::filesystem::path(std::string(path_text_in)), ec);
  if (ec) return fail("无法校验跑次文件路径: " + system_error_text(ec.value()));
  if (!path_is_inside(file, folder) || extension_of(file) != std::optional<std::string>("tvr")) {
    return fail("跑次文件路径不在 TAVRIN sessions 目录内");
  }
  // A deleted record is only reachable through restore: nothing under the recycle folder may be
  // opened or annotated by path.
  for (const auto& part : file.lexically_relative(folder)) {
    if (part == RECYCLE_FOLDER_NAME) return fail("跑次文件路径不在 TAVRIN sessions 目录内");
  }
  return file;
}

Result<std::string> write_test_session(const std::filesystem::path& sessions,
                                       const TestSession& session) {
  std::lock_guard<std::mutex> store(RECORD_STORE_LOCK);
  // The id names both files, so it must parse as a UUID before any path is built from it.
  if (!parse_uuid_text(session.id)) return fail("跑次 ID 无效");
  const std::filesystem::path target = sessions / (session.id + ".tvr");
  // The random part keeps concurrent and leftover temporaries apart, and it produces the
  // "<id>.<uuid>.tmp" form that start-up cleanup recognises.
  const std::filesystem::path temp = sessions / (session.id + "." + uuid_v4() + ".tmp");

  UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.valid()) return fail(system_error_text(errno));
  (void)try_lock_file(file.get());  // start-up cleanup leaves a held temporary file alone
  // Used for every failure up to and including the rename. It closes the descriptor before
  // removing the temporary file.
  auto discard = [&](std::string message) -> Result<std::string> {
    file.reset();
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);  // nothing half-written stays behind
    return fail(std::move(message));
  };

  int write_error = 0;
  stream_test_session(
      session,
      [&](std::string_view piece) {
        // The callback returns false once a write fails. write_error keeps that code and is
        // checked after streaming.
        write_error = write_all(file.get(), piece.data(), piece.size());
        return write_error == 0;
      },
      saved_record_form());
  if (write_error != 0) return discard(system_error_text(write_error));
  // The data is synced before the rename, so after a crash the target name cannot point at a file
  // missing part of its content.
  if (file_ops().fsync(file.get()) != 0) return discard(system_error_text(errno));
  // release() passes the descriptor to an explicit close so that a close error is reported and the
  // descriptor is not closed a second time.
  if (::close(file.release()) != 0) return discard(system_error_text(errno));
  if (file_ops().rename(temp.c_str(), target.c_str()) != 0) {
    return discard("保存跑次失败：" + system_error_text(errno));
  }
  // This comes after the rename, so loads in flight that parsed the old file discard their result.
  invalidate_record_cache(target);
  std::error_code ignored;
  // Errors are ignored, because a missing companion is the normal case.
  std::filesystem::remove(with_extension(target, "meta.json"), ignored);
  // The rename must reach the disk before the caller deletes the run's journal: otherwise a
  // power loss could lose both the journal and the new record.
  if (Status synced = sync_folder(sessions); !synced.ok()) {
    return fail("保存跑次失败：" + synced.error());
  }
  return path_text(target);
}

}  // namespace tavrin
