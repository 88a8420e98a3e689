/*
 * Splits a descriptor's bytes into lines through one fixed buffer. pos_, len_ and eof_ persist
 * between calls to next(), so any bytes left after one line feed begin the next line. remaining_
 * shrinks by every read, so the file is never read past the limit.
 */
#include "journal/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "journal/file_ops.h"

namespace tavrin {

LineReader::LineReader(int fd, std::optional<std::uint64_t> limit_bytes, std::size_t line_max_bytes)
    : fd_(fd), remaining_(limit_bytes), line_max_(line_max_bytes) {}

Result<std::optional<JournalLine>> LineReader::next() {
  JournalLine line;
  bool any = false;
  for (;;) {
    if (pos_ == len_) {
      if (eof_) break;
      std::size_t want = sizeof buffer_;
      // A limit reduces the read size; once it is used up, want is 0 and the file counts as ended.
      if (remaining_) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *remaining_));
      if (want == 0) {
        eof_ = true;
        break;
      }
      ssize_t n;
      do {
        n = ::read(fd_, buffer_, want);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return fail(system_error_text(errno));
      if (n == 0) {
        eof_ = true;
        break;
      }
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      if (remaining_) *remaining_ -= static_cast<std::uint64_t>(n);
    }
    any = true;
    const char* start = buffer_ + pos_;
    const char* end = buffer_ + len_;
    const char* lf = std::find(start, end, '\n');
    if (!line.overlong) {
      // With a limit of 10, 8 bytes held and 5 more before the line feed gives 13 > 10, so the
      // line is marked overlong. Its remaining bytes are then skipped up to the line feed.
      if (line.text.size() + static_cast<std::size_t>(lf - start) > line_max_) {
        line.overlong = true;
        // Swapping with an empty string releases the capacity, while clear() would keep it.
        std::string().swap(line.text);
      } else {
        line.text.append(start, lf);
      }
    }
    if (lf != end) {
      pos_ = static_cast<std::size_t>(lf - buffer_) + 1;
      line.terminated = true;
      if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
      return std::optional<JournalLine>(std::move(line));
    }
    pos_ = len_;
  }
  // A file that ends right after a line feed yields nothing here. An unterminated tail is returned
  // with terminated false, and so is an overlong one, so the caller can report it.
  if (!any || (line.text.empty() && !line.overlong)) return std::optional<JournalLine>();
  return std::optional<JournalLine>(std::move(line));
}

}  // namespace tavrin
