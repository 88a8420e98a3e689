/*
 * Opens or creates the lock file without following a link and tries a non-blocking lock on it.
 * Only EWOULDBLOCK counts as a second instance; every other failure returns an invalid descriptor
 * so the start continues.
 */
#include "sessions/instance_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "journal/file_ops.h"
#include "journal/sessions_folder.h"

namespace tavrin {

Result<UniqueFd> claim_reports_folder() {
  auto sessions = sessions_dir();
  if (!sessions) return UniqueFd();
  const std::filesystem::path path = *sessions / INSTANCE_LOCK_FILE_NAME;
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  if (!file.valid()) return UniqueFd();
  struct stat st;
  // A non-regular file under the lock name, such as a directory, gives up the lock rather than
  // failing the start.
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  if (try_lock_file(file.get()) == EWOULDBLOCK) return fail(SECOND_INSTANCE_TEXT);
  return file;
}

}  // namespace tavrin
