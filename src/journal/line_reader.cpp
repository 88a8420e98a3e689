#include "journal/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "journal/file_ops.h"

namespace tavrin {

LineReader::LineReader(int fd, std::optional<std::uint64_t> limit_bytes)
    : fd_(fd), remaining_(limit_bytes) {}

Result<std::optional<JournalLine>> LineReader::next() {
  JournalLine line;
  bool any = false;
  for (;;) {
    if (pos_ == len_) {
      if (eof_) break;
      std::size_t want = sizeof buffer_;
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
    line.text.append(start, lf);
    if (lf != end) {
      pos_ = static_cast<std::size_t>(lf - buffer_) + 1;
      line.terminated = true;
      if (!line.text.empty() && line.text.back() == '\r') line.text.pop_back();
      return std::optional<JournalLine>(std::move(line));
    }
    pos_ = len_;
  }
  if (!any || line.text.empty()) return std::optional<JournalLine>();
  return std::optional<JournalLine>(std::move(line));
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= n) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace tavrin
