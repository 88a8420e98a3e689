#pragma once
// Runs a program from an argument list (no shell), feeds it a text on standard input and
// collects its standard output. For the harness tests.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace tavrin::testing_support {

struct ChildResult {
  int exit_code = -1;  // -1: could not start or timed out (then killed)
  std::string out;
};

// A started child with pipes on its standard input and output; pid -1 when it could not start.
struct StartedChild {
  pid_t pid = -1;
  int in = -1;   // the child's standard input, to write to
  int out = -1;  // the child's standard output, to read from
};

inline StartedChild start_child(const std::vector<std::string>& argv) {
  StartedChild child;
  int in_pipe[2];
  int out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return child;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return child;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (pid < 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    return child;
  }
  child.pid = pid;
  child.in = in_pipe[1];
  child.out = out_pipe[0];
  return child;
}

inline ChildResult run_child(const std::vector<std::string>& argv, const std::string& input,
                             int timeout_ms = 120000) {
  ChildResult result;
  const StartedChild child = start_child(argv);
  if (child.pid < 0) return result;
  signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  while (written < input.size()) {
    ssize_t n = write(child.in, input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  close(child.in);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  bool timed_out = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{child.out, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = read(child.out, buf, sizeof buf);
    if (n <= 0) break;
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  close(child.out);
  if (timed_out) kill(child.pid, SIGKILL);
  int status = 0;
  waitpid(child.pid, &status, 0);
  if (!timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace tavrin::testing_support
