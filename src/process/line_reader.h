#pragma once
// Line-by-line reading of a long-running child's output (or any descriptor), for data streams
// that are read until they end: the shell collector's adb shell, the frame-rate detector.
#include <string>

#include "platform/fd.h"

namespace tavrin {

inline constexpr size_t LINE_READER_BUFFER_BYTES = 8192;

class LineReader {
 public:
  enum class Status { Line, End, Error };

  // Takes ownership of the descriptor.
  explicit LineReader(UniqueFd fd) : fd_(std::move(fd)) {}

  // Next line without its line feed and one carriage return before it. A last line without a
  // line feed is still delivered; End follows. Error carries the system's text in error().
  Status next(std::string& line);

  const std::string& error() const { return error_; }
  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
  std::string pending_;
  size_t scan_from_ = 0;
  bool eof_ = false;
  std::string error_;
};

}  // namespace tavrin
