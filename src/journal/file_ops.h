#pragma once
// The few system calls whose failures the journal and the record files must survive, behind one
// replaceable table so tests can inject failures (CI runs as root: permissions prove nothing).
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "platform/result.h"

namespace tavrin {

struct FileOps {
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*fsync)(int fd);
  int (*dup_cloexec)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
};

// The table in use; the real system calls unless a test swapped it.
FileOps& file_ops();
FileOps real_file_ops();

// Test helper: installs a table for its lifetime and restores the previous one.
class ScopedFileOps {
 public:
  explicit ScopedFileOps(const FileOps& ops) : saved_(file_ops()) { file_ops() = ops; }
  ~ScopedFileOps() { file_ops() = saved_; }
  ScopedFileOps(const ScopedFileOps&) = delete;
  ScopedFileOps& operator=(const ScopedFileOps&) = delete;

 private:
  FileOps saved_;
};

// Writes every byte, repeating partial writes and EINTR; a write that accepts no byte fails.
// Returns 0 or the errno of the failure.
int write_all(int fd, const char* data, std::size_t size);

// Creates or truncates `path`, writes all of `text`, flushes it to the disk and closes it,
// holding the file's lock meanwhile.
// Returns 0 or the errno of the step that failed (the file may then be partly written).
int write_file_synced(const char* path, std::string_view text);

// The system's error text for an errno value.
std::string system_error_text(int err);

// Files in the sessions folder are untrusted: a FIFO or a device there must not block or feed the
// program. Opens an existing file for reading without blocking, and keeps it only when the opened
// descriptor is a regular file. Failure: the system's text, or NOT_REGULAR_FILE_TEXT.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path);
inline constexpr const char* NOT_REGULAR_FILE_TEXT = "不是普通文件";

// The whole of a regular file of at most `max_bytes`; a longer one fails with
// "文件过大（超过 N 字节）" and is never read whole. *missing is set when the file does not exist.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                      bool* missing = nullptr);

// Advisory whole-file locks (BSD flock: held by the open file, shared by its duplicates, gone when
// the process ends). try_lock_file answers 0, EWOULDBLOCK when another open file holds it, or the
// errno of the failure.
int try_lock_file(int fd);

}  // namespace tavrin
