#include "process/line_reader.h"

#include <unistd.h>

#include <cerrno>

#include "platform/env.h"

namespace tavrin {

LineReader::Status LineReader::next(std::string& line) {
  for (;;) {
    const auto nl = pending_.find('\n', scan_from_);
    if (nl != std::string::npos) {
      size_t end = nl;
      if (end > 0 && pending_[end - 1] == '\r') --end;
      line.assign(pending_, 0, end);
      pending_.erase(0, nl + 1);
      scan_from_ = 0;
      return Status::Line;
    }
    scan_from_ = pending_.size();
    if (eof_ || !fd_.valid()) {
      if (!pending_.empty()) {
        line = std::move(pending_);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pending_.clear();
        scan_from_ = 0;
        return Status::Line;
      }
      return Status::End;
    }
    char buf[LINE_READER_BUFFER_BYTES];
    const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
    if (n > 0) {
      pending_.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      eof_ = true;
    } else if (errno != EINTR) {
      error_ = os_error_text(errno);
      return Status::Error;
    }
  }
}

}  // namespace tavrin
