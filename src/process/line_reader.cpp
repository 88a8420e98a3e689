/*
 * LineReader::next keeps unread bytes in pending_ across calls. scan_from_ records where the
 * line-feed search resumes, so bytes already searched are not searched again. Complete lines are
 * handed out first; more is read only when none is ready, bounded by the line limit and by the
 * optional deadline.
 */
#include "process/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/env.h"

namespace tavrin {

LineReader::Status LineReader::next(std::string& line, std::optional<MonotonicTime> deadline) {
  for (;;) {
    const auto nl = pending_.find('\n', scan_from_);
    if (nl != std::string::npos) {
      size_t end = nl;
      if (end > 0 && pending_[end - 1] == '\r') --end;
      // A line longer than max_line_ fails the stream even when its line feed has already arrived.
      if (end > max_line_) break;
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
    // A carriage return and a line feed may follow the longest line allowed.
    if (pending_.size() > max_line_ + 1) break;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - monotonic_now()).count();
      pollfd p{fd_.get(), POLLIN, 0};
      const int ready = left <= 0 ? 0 : ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        error_ = READ_DEADLINE_TEXT;
        return Status::Error;
      }
    }
    char buf[LINE_READER_BUFFER_BYTES];
    // The read asks for at most max_line_ + 2 - pending_.size() bytes, so pending_ never exceeds
    // the limit plus a carriage return and a line feed. The size check above keeps this at least
    // 1.
    const size_t want = std::min(sizeof buf, max_line_ + 2 - pending_.size());
    const ssize_t n = ::read(fd_.get(), buf, want);
    if (n > 0) {
      pending_.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      eof_ = true;
    } else if (errno != EINTR) {
      error_ = os_error_text(errno);
      return Status::Error;
    }
  }
  pending_.clear();
  scan_from_ = 0;
  error_ = LINE_TOO_LONG_TEXT;
  return Status::Error;
}

}  // namespace tavrin
