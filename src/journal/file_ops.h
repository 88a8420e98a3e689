#pragma once
// The few system calls whose failures the journal and the record files must survive, behind one
// replaceable table so tests can inject failures (CI runs as root: permissions prove nothing).
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

struct FileOps {
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*fsync)(int fd);
  int (*dup_cloexec)(int fd);
  int (*rename)(const char* from, const char* to);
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

// Creates or truncates `path`, writes all of `text`, flushes it to the disk and closes it.
// Returns 0 or the errno of the step that failed (the file may then be partly written).
int write_file_synced(const char* path, std::string_view text);

// The system's error text for an errno value.
std::string system_error_text(int err);

}  // namespace tavrin
