#include "journal/file_ops.h"

#include "platform/env.h"
#include "platform/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tavrin {
namespace {

ssize_t sys_write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int sys_fsync(int fd) { return ::fsync(fd); }
int sys_dup(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
int sys_rename(const char* from, const char* to) { return std::rename(from, to); }

}  // namespace

FileOps real_file_ops() { return FileOps{&sys_write, &sys_fsync, &sys_dup, &sys_rename}; }

FileOps& file_ops() {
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
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int write_file_synced(const char* path, std::string_view text) {
  UniqueFd file(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.valid()) return errno;
  if (int err = write_all(file.get(), text.data(), text.size()); err != 0) return err;
  if (file_ops().fsync(file.get()) != 0) return errno;
  if (::close(file.release()) != 0) return errno;
  return 0;
}

std::string system_error_text(int err) { return os_error_text(err); }

}  // namespace tavrin
