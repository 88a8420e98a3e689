#pragma once
// Starting and ending child programs (POSIX backend).
//
// Every child gets /dev/null as standard input; standard output and standard error are either
// pipes (read ends returned to the caller) or /dev/null. Every descriptor this layer creates is
// close-on-exec, so concurrent children never inherit each other's pipe ends, and the child
// closes every descriptor above 2 before it runs, so it inherits nothing else either. The child starts
// with SIGPIPE back at its default action and an empty signal mask, whatever the parent set.
//
// Exit codes: a child that exits normally reports its exit status (0..255); a child ended by a
// signal reports 128 + the signal number (so SIGKILL gives 137), as shells do.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fd.h"
#include "platform/result.h"

namespace tavrin {

// A prepared command. `program` containing a "/" is used as a path, otherwise it is looked up
// on PATH when the child starts. `env` entries are added to the inherited environment,
// replacing a variable of the same name. The working folder is inherited.
struct ProcessCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;

  ProcessCommand& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
  ProcessCommand& set_env(std::string name, std::string value);
};

enum class ChildStream { Pipe, Discard };

struct SpawnOptions {
  ChildStream stdout_mode = ChildStream::Pipe;
  ChildStream stderr_mode = ChildStream::Pipe;
};

// One started child. Dropping a Child that has not been waited for kills and reaps it, so no
// child outlives its owner.
class Child {
 public:
  // The error text is the operating system's description of why the start failed.
  static Result<Child> spawn(const ProcessCommand& cmd, SpawnOptions options = {});

  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !exit_code_; }

  // Read ends of the piped streams; invalid after being taken or when discarded.
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Non-blocking exit query: nothing while the child runs, its exit code once it has ended.
  // Fails with the system's error text when the query itself fails.
  Result<std::optional<uint32_t>> try_wait();

  // Blocks until the child ends or `limit` passes, whichever is first; wakes as the child ends.
  // Says nothing about the exit (ask try_wait).
  void wait_for_end(std::chrono::milliseconds limit);

  // SIGKILL to this child only, then wait for this pid without a time limit. Failures are
  // ignored (an already-ended child is no failure). Afterwards the child is reaped.
  void kill_and_wait();

  // Blocks until the child ends and returns its exit code.
  uint32_t wait();

  std::optional<uint32_t> exit_code() const { return exit_code_; }

 private:
  Child() = default;
  pid_t pid_ = -1;
  std::optional<uint32_t> exit_code_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  UniqueFd pidfd_;  // readable once the child ended; invalid where the kernel has none
};

// Ignores SIGPIPE for the whole process (a write to a closed pipe or socket then fails with
// EPIPE instead of ending the program). Called by Child::spawn; idempotent.
void ignore_sigpipe_process_wide();

// Exit code of a wait status by the rule documented above.
uint32_t exit_code_from_wait_status(int status);

}  // namespace tavrin
