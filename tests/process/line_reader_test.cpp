#include "process/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace tavrin {
namespace {

std::vector<std::string> read_all_lines(const std::string& input) {
  int p[2];
  EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
  std::thread writer([&] {
    size_t off = 0;
    while (off < input.size()) {
      const ssize_t n = write(p[1], input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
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
  for (const auto& c : cases) EXPECT_EQ(read_all_lines(c.input), c.lines) << c.input.substr(0, 40);
}

}  // namespace
}  // namespace tavrin
