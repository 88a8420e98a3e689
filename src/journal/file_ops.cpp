/*
 * Puts the system calls for writing, flushing, duplicating, renaming and unlinking behind a
 * swappable function table, and builds whole writes, synced file creation, regular-file opens,
 * bounded reads and non-blocking locks on top of it. write_all and write_file_synced write and
 * flush through file_ops(), so a table a test installs sees those calls. The opens, reads, stats
 * and locks call the system directly. open_regular serves both public openers and reports the
 * open's own errno, so read_regular_file can tell a missing file from other failures.
 */
#include "journal/file_ops.h"

#include "platform/env.h"
#include "platform/fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>

namespace tavrin {
namespace {

ssize_t sys_write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int sys_fsync(int fd) { return ::fsync(fd); }
int sys_dup(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
int sys_rename(const char* from, const char* to) { return std::rename(from, to); }
int sys_unlink(const char* path) { return ::unlink(path); }

}  // namespace

FileOps real_file_ops() { return FileOps{&sys_write, &sys_fsync, &sys_dup, &sys_rename, &sys_unlink}; }

FileOps& file_ops() {
  // Built once, on the first call; ScopedFileOps overwrites this same object in place, so every
  // later call sees the swapped table.
  static FileOps ops = real_file_ops();
  return ops;
}

int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = file_ops().write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that accepts nothing would otherwise repeat forever.
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int write_file_synced(const char* path, std::string_view text) {
  UniqueFd file(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.valid()) return errno;
  (void)try_lock_file(file.get());  // start-up cleanup leaves a held temporary file alone
  if (int err = write_all(file.get(), text.data(), text.size()); err != 0) return err;
  if (file_ops().fsync(file.get()) != 0) return errno;
  // release() hands the descriptor over first, so UniqueFd does not close it a second time; an
  // error from close is still reported.
  if (::close(file.release()) != 0) return errno;
  return 0;
}

std::string system_error_text(int err) { return os_error_text(err); }

}  // namespace tavrin

namespace tavrin {

namespace {

Result<UniqueFd> open_regular(const std::filesystem::path& path, int& open_errno) {
  open_errno = 0;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is cleared again below, once
  // the file is known to be regular.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) {
    // Saved at once, before the failure text is built, because the caller needs this value to
    // detect ENOENT.
    open_errno = errno;
    return fail(system_error_text(open_errno));
  }
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return fail(system_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(NOT_REGULAR_FILE_TEXT);
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(system_error_text(errno));
  }
  return file;
}

}  // namespace

Result<UniqueFd> open_regular_file(const std::filesystem::path& path) {
  int open_errno = 0;
  return open_regular(path, open_errno);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                      bool* missing) {
  int open_errno = 0;
  auto file = open_regular(path, open_errno);
  // Set on every path, so a successful read leaves it false.
  if (missing != nullptr) *missing = open_errno == ENOENT;
  if (!file) return fail(file.error());
  std::string bytes;
  char buffer[65536];
  for (;;) {
    // One byte past the limit proves the file too long, whatever its size said before.
    const std::size_t want = std::min(sizeof buffer, max_bytes + 1 - bytes.size());
    // With max_bytes 100, the first read asks for min(65536, 101) = 101 bytes; receiving all 101
    // makes the size 101 > 100 and fails. The size never exceeds max_bytes here, so the
    // subtraction cannot underflow.
    const ssize_t n = ::read(file->get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > max_bytes) {
      return fail("文件过大（超过 " + std::to_string(max_bytes) + " 字节）");
    }
  }
  return bytes;
}

int try_lock_file(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace tavrin
