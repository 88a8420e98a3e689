/*
 * Tests LineReader two ways: fixed strings written into a pipe by a helper thread, and the
 * standard output of a live shell child read with a small line limit and one shared deadline. The
 * first shows how bytes are split into lines. The second shows how an over-long line or a stalled
 * stream ends the stream with an error text instead of a line.
 */
#include "process/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/subprocess.h"
#include "process/test_support.h"

namespace tavrin {
namespace {

std::vector<std::string> read_all_lines(const std::string& input) {
  int p[2];
  EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
  // The writer runs on its own thread so that a write which fills the pipe waits for the reader
  // below instead of stalling the test.
  std::thread writer([&] {
    size_t off = 0;
    while (off < input.size()) {
      const ssize_t n = write(p[1], input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    // Closing the write end is what lets the reader return End; if it stayed open, next would wait
    // for more bytes forever.
    close(p[1]);
  });
  LineReader reader{UniqueFd(p[0])};
  std::vector<std::string> lines;
  std::string line;
  while (reader.next(line) == LineReader::Status::Line) lines.push_back(line);
  writer.join();
  return lines;
}

TEST(LineReader, SplitsUglyInput) {
  const std::string long_line(20000, 'x');
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  // Empty input gives no lines, and a last segment without a feed is still a line. Only a CR
  // directly before the LF is dropped, so "a\r\r\n" yields "a\r".
  const Case cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\r\nb", {"a\r", "b"}},  // only one carriage return goes
      {"no final feed", {"no final feed"}},
      {"\n\n", {"", ""}},
      {"中文\n===TAVRIN_DATA_START===\n", {"中文", "===TAVRIN_DATA_START==="}},
      {long_line + "\n" + "tail", {long_line, "tail"}},
  };
  // Only the first 40 bytes are printed on failure, so the 20000-byte case does not flood the log.
  for (const auto& c : cases) EXPECT_EQ(read_all_lines(c.input), c.lines) << c.input.substr(0, 40);
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

// What comes after `lines` good lines from a child's stream, with a small line limit.
struct Outcome {
  std::vector<std::string> lines;
  LineReader::Status last;
  std::string error;
};

// The deadline is fixed once, before the loop, so it bounds the whole read rather than each line.
// kill_and_wait is needed afterwards because several scripts sleep or loop forever.
Outcome read_child(const std::string& script, size_t max_line, std::chrono::milliseconds deadline) {
  auto child = Child::spawn(test::sh(script), SpawnOptions{ChildStream::Pipe, ChildStream::Discard});
  EXPECT_TRUE(child.ok());
  LineReader reader(child->take_stdout(), max_line);
  const MonotonicTime until = monotonic_now() + deadline;
  Outcome out;
  std::string line;
  while ((out.last = reader.next(line, until)) == LineReader::Status::Line) out.lines.push_back(line);
  out.error = reader.error();
  child->kill_and_wait();
  return out;
}

TEST(LineReader, LongLinesAndStalledStreamsEndTheStream) {
  using namespace std::chrono_literals;
  using S = LineReader::Status;
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::string> lines;
    S last;
    std::string error;
  };
  const Case cases[] = {
      {"a line at the limit, with CR LF", "printf '0123456789\\r\\nok\\n'", {"0123456789", "ok"}, S::End, ""},
      {"one byte over the limit", "printf 'ok\\n01234567890\\nnever\\n'", {"ok"}, S::Error, LINE_TOO_LONG_TEXT},
      // A phone that streams without a line feed: megabytes, never held.
      {"endless bytes", "echo ok; exec cat /dev/zero", {"ok"}, S::Error, LINE_TOO_LONG_TEXT},
      {"a half line, then silence", "printf 'ok\\nhalf'; exec sleep 30", {"ok"}, S::Error, READ_DEADLINE_TEXT},
      // Every read returns a byte, so only a deadline checked inside the wait for a line ends it.
      {"a trickle without a line feed", "while :; do printf a; sleep 0.05; done", {}, S::Error, READ_DEADLINE_TEXT},
  };
  for (const Case& c : cases) {
    // The trickle sends about one byte every 50 ms, so a limit of 10 would be reached in roughly
    // 500 ms and race the deadline. A limit of 1000 leaves the deadline as the only way out.
    const size_t max_line = std::string(c.what) == "a trickle without a line feed" ? 1000 : 10;
    const Outcome out = read_child(c.script, max_line, 500ms);
    EXPECT_EQ(out.lines, c.lines) << c.what;
    EXPECT_EQ(out.last, c.last) << c.what;
    EXPECT_EQ(out.error, c.error) << c.what;
  }
}

}  // namespace
}  // namespace tavrin
