/*
 * Reads environment variables, and finds the running program's path and folder through the Linux
 * /proc/self/exe link; failures come back as Result text built from errno.
 */
#include "platform/env.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tavrin {

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text != nullptr ? text : "unknown error");
}

Result<std::string> executable_path() {
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail(os_error_text(errno));
    // readlink adds no terminator and silently truncates, so a result that fills the whole buffer
    // may be cut short. Only n below the size proves the path fit; otherwise the buffer doubles,
    // up to 1 MiB.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    if (buf.size() >= (1u << 20)) return fail("path too long");
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> executable_dir() {
  auto exe = executable_path();
  if (!exe) return fail(exe.error());
  const auto slash = exe->rfind('/');
  if (slash == std::string::npos) return fail("no parent folder");
  // A program directly in the root folder, such as "/app", gets "/" as its parent rather than an
  // empty string.
  if (slash == 0) return std::string("/");
  return exe->substr(0, slash);
}

}  // namespace tavrin
