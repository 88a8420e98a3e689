#pragma once
// Helpers shared by the records tests: feeding the same input to every reader kind.
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/fd.h"

namespace tavrin::test {

// An anonymous file holding `content`, positioned at its start.
inline UniqueFd file_with(std::string_view content) {
  UniqueFd fd(::memfd_create("records-test", MFD_CLOEXEC));
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd.get(), 0, SEEK_SET);
  return fd;
}

// The outcome of a read as one text: "ok" or the error text.
template <class R>
std::string outcome(const R& r) {
  return r.ok() ? std::string("ok") : r.error();
}

}  // namespace tavrin::test
