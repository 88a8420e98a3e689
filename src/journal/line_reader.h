#pragma once
// Reads a file line by line through a 64 KiB buffer, never past an optional byte limit.
// A line ends at a line feed (removed, with one carriage return before it).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/utf8.h"

namespace tavrin {

inline constexpr std::size_t JOURNAL_READ_BUFFER_BYTES = 64u * 1024u;
// No line the program writes comes near this (a tags line of 100,000 capped names stays below
// it); a longer one is damage, skipped to its end without being held.
inline constexpr std::size_t JOURNAL_LINE_MAX_BYTES = 64u * 1024u * 1024u;

struct JournalLine {
  std::string text;
  bool terminated = false;  // ended by a line feed (false only for a file's last line)
  bool overlong = false;    // longer than the limit: text is empty, the bytes were skipped
};

class LineReader {
 public:
  // Reads from the file's current offset; fd is borrowed.
  LineReader(int fd, std::optional<std::uint64_t> limit_bytes,
             std::size_t line_max_bytes = JOURNAL_LINE_MAX_BYTES);

  // The next line, nothing at the end, or the system's error text of a failed read.
  Result<std::optional<JournalLine>> next();

 private:
  int fd_;
  std::optional<std::uint64_t> remaining_;
  std::size_t line_max_;
  char buffer_[JOURNAL_READ_BUFFER_BYTES];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
};

// Text used when a line is not UTF-8.
inline constexpr const char* INVALID_UTF8_LINE_TEXT = "stream did not contain valid UTF-8";

}  // namespace tavrin
