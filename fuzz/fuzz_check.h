#pragma once
// Shared properties of the record fuzzers: no crash or hang on any input, and
// every record that reads writes back to text that reads back to the same record.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/json.h"

namespace tavrin::fuzz {

[[noreturn]] inline void broken(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz property broken: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// A parsed value writes to text that parses to the same value.
inline void check_value_round_trip(std::string_view input) {
  auto v = parse_json_text(input);
  if (!v.ok()) return;
  std::string text = json_value_to_text(*v);
  auto again = parse_json_text(text);
  if (!again.ok()) broken("written value does not parse", text);
  if (!(*again == *v)) broken("value changed on round trip", text);
}

// The bounded-stream reader gives exactly the text reader's outcome.
template <class ReadText, class ReadBounded>
void check_stream_agrees(std::string_view input, ReadText read_text, ReadBounded read_bounded) {
  int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < input.size()) {
    ssize_t n = ::write(fd, input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  auto a = read_text(input);
  auto b = read_bounded(fd, input.size());
  ::close(fd);
  std::string oa = a.ok() ? "ok" : a.error();
  std::string ob = b.ok() ? "ok" : b.error();
  if (oa != ob) broken("stream and text readers disagree", oa + " / " + ob);
}

}  // namespace tavrin::fuzz
