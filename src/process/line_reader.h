#pragma once
// Line-by-line reading of a long-running child's output (or any descriptor), for data streams
// that are read until they end: the shell collector's adb shell, the frame-rate detector, the
// on-device collector's socket. The phone and children are untrusted: a line is bounded, and a
// read in progress is bounded by the caller's deadline.
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/fd.h"

namespace tavrin {

inline constexpr size_t LINE_READER_BUFFER_BYTES = 8192;
// No line of the collectors or the detector comes near it (a shell block is at most 1 MiB whole).
inline constexpr size_t LINE_READER_MAX_LINE_BYTES = 1024 * 1024;

class LineReader {
 public:
  enum class Status { Line, End, Error };

  // Takes ownership of the descriptor.
  explicit LineReader(UniqueFd fd, size_t max_line_bytes = LINE_READER_MAX_LINE_BYTES)
      : fd_(std::move(fd)), max_line_(max_line_bytes) {}

  // Next line without its line feed and one carriage return before it. A last line without a
  // line feed is still delivered; End follows. Error carries the text in error(): the system's,
  // LINE_TOO_LONG_TEXT for a line longer than the limit (the stream is then unusable), or
  // READ_DEADLINE_TEXT when `deadline` passed before a whole line came.
  Status next(std::string& line, std::optional<MonotonicTime> deadline = std::nullopt);

  const std::string& error() const { return error_; }
  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
  size_t max_line_;
  std::string pending_;
  size_t scan_from_ = 0;
  bool eof_ = false;
  std::string error_;
};

inline constexpr const char* LINE_TOO_LONG_TEXT = "数据行过长";
inline constexpr const char* READ_DEADLINE_TEXT = "读取超时";

}  // namespace tavrin
