#pragma once
// Helpers for the process tests: shell commands, and checks that a runner leaves nothing behind.
#include <dirent.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/subprocess.h"

namespace tavrin::test {

// `script` run by /bin/sh -c.
inline ProcessCommand sh(const std::string& script) {
  ProcessCommand cmd;
  cmd.program = "/bin/sh";
  cmd.args = {"-c", script};
  return cmd;
}

inline int open_fd_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n - 1;  // the directory's own descriptor
}

// Detached readers close their pipe ends just after the child is gone; give them time.
inline bool fd_count_returns_to(int baseline, std::chrono::seconds within = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (open_fd_count() <= baseline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return open_fd_count() <= baseline;
}

// True when this process has no child at all, running or unreaped.
inline bool no_child_left() {
  int status = 0;
  return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace tavrin::test
