/*
 * Starts child programs with posix_spawn and tracks them until they are reaped. Child::spawn makes
 * close-on-exec pipes for the piped streams and moves them off descriptors 0-2. It then builds
 * file actions that wire standard input to /dev/null and each output to its pipe or /dev/null,
 * closes everything above 2, resets SIGPIPE and the signal mask, and merges the environment when
 * the command sets variables. The Child owns the read ends and a pidfd. try_wait and wait store
 * the exit code once the child is reaped, and later calls return it without calling waitpid again;
 * wait_for_end only sleeps or polls the pidfd.
 */
#include "platform/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/env.h"

extern char** environ;

namespace tavrin {

// Only the first entry with exactly the same name is replaced, so setting a variable twice leaves
// one entry.
ProcessCommand& ProcessCommand::set_env(std::string name, std::string value) {
  for (auto& kv : env) {
    if (kv.first == name) {
      kv.second = std::move(value);
      return *this;
    }
  }
  env.emplace_back(std::move(name), std::move(value));
  return *this;
}

void ignore_sigpipe_process_wide() {
  static std::once_flag once;
  // std::call_once runs the sigaction a single time, even when several threads spawn at once.
  std::call_once(once, [] {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
  });
}

uint32_t exit_code_from_wait_status(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  // Example: a child killed by SIGKILL (9) yields 137. A status that is neither exited nor
  // signalled (the waitpid calls here request no stop reports) gives 1.
  if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
  return 1;
}

namespace {

// Destroys only the spawn objects whose init succeeded, so every early return from spawn releases
// exactly those.
struct SpawnResources {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ok = false;
  bool attr_ok = false;
  ~SpawnResources() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
  }
};

// The environment block: the inherited one with the command's variables put over it.
std::vector<std::string> build_environment(const ProcessCommand& cmd) {
  std::vector<std::string> out;
  // An inherited entry is dropped when its name (the text before the first '=', or the whole entry
  // without one) matches a command variable. The command's pairs are then appended in their own
  // order.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    bool overridden = false;
    for (const auto& kv : cmd.env) {
      if (kv.first == name) {
        overridden = true;
        break;
      }
    }
    if (!overridden) out.push_back(entry);
  }
  for (const auto& kv : cmd.env) out.push_back(kv.first + "=" + kv.second);
  return out;
}

// A program started without standard streams (a desktop launcher may do that) gets pipe
// descriptors 0-2 from the kernel; the child's own redirections onto 0-2 would then clobber
// them. Moving such a descriptor above 2 keeps the file actions independent of each other.
bool raise_above_stdio(int& fd) {
  // Negative values (streams that are not piped) and descriptors already above 2 are left alone.
  if (fd < 0 || fd > 2) return true;
  // F_DUPFD_CLOEXEC takes the lowest free descriptor of at least 3 and keeps close-on-exec on the
  // copy.
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  ::close(fd);
  fd = moved;
  return true;
}

}  // namespace

Result<Child> Child::spawn(const ProcessCommand& cmd, SpawnOptions options) {
  ignore_sigpipe_process_wide();
  // An empty program name fails with the ENOENT text, as a missing file would.
  if (cmd.program.empty()) return fail(os_error_text(ENOENT));

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // A pipe exists only in Pipe mode; otherwise the pair stays -1.
  if (options.stdout_mode == ChildStream::Pipe && pipe2(out_pipe, O_CLOEXEC) != 0) {
    return fail(os_error_text(errno));
  }
  UniqueFd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (options.stderr_mode == ChildStream::Pipe && pipe2(err_pipe, O_CLOEXEC) != 0) {
    return fail(os_error_text(errno));
  }
  UniqueFd err_r(err_pipe[0]), err_w(err_pipe[1]);
  for (UniqueFd* fd : {&out_r, &out_w, &err_r, &err_w}) {
    // The raw descriptor is put back whether or not raising succeeded (a failure leaves it
    // unchanged), so it stays owned and is closed on the failure return.
    int raw = fd->release();
    const bool ok = raise_above_stdio(raw);
    fd->reset(raw);
    if (!ok) return fail(os_error_text(errno));
  }

  SpawnResources res;
  int rc = posix_spawn_file_actions_init(&res.actions);
  if (rc != 0) return fail(os_error_text(rc));
  res.actions_ok = true;
  rc = posix_spawnattr_init(&res.attr);
  if (rc != 0) return fail(os_error_text(rc));
  res.attr_ok = true;

  // dup2 onto 0/1/2 clears close-on-exec on the copies only; the originals close at exec.
  posix_spawn_file_actions_addopen(&res.actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.stdout_mode == ChildStream::Pipe) {
    posix_spawn_file_actions_adddup2(&res.actions, out_w.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&res.actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (options.stderr_mode == ChildStream::Pipe) {
    posix_spawn_file_actions_adddup2(&res.actions, err_w.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&res.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Other code in the process (the web engine, libraries) opens descriptors without
  // close-on-exec; a child, and the adb server it may start, must not keep those files or ports.
  rc = posix_spawn_file_actions_addclosefrom_np(&res.actions, 3);
  // If the closefrom action, a glibc extension, cannot be added, the spawn fails rather than start
  // a child that inherits those descriptors.
  if (rc != 0) return fail(os_error_text(rc));

  // This process ignores SIGPIPE, and an ignored signal stays ignored across exec, so the child's
  // SIGPIPE is reset to its default explicitly.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&res.attr, &defaults);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  // The child starts with nothing blocked, whatever mask the spawning thread has.
  posix_spawnattr_setsigmask(&res.attr, &empty_mask);
  posix_spawnattr_setflags(&res.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // argv points into cmd's strings, which must outlive posix_spawn. const_cast only fits the C
  // signature; the strings are not written.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  std::vector<char*> envp;
  char** env_block = environ;
  // Without command variables, the parent's environ is passed as it is, with no copy.
  if (!cmd.env.empty()) {
    env_store = build_environment(cmd);
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    env_block = envp.data();
  }

  pid_t pid = -1;
  // A slash means the path is used as given; otherwise posix_spawnp searches PATH.
  if (cmd.program.find('/') != std::string::npos) {
    rc = posix_spawn(&pid, cmd.program.c_str(), &res.actions, &res.attr, argv.data(), env_block);
  } else {
    rc = posix_spawnp(&pid, cmd.program.c_str(), &res.actions, &res.attr, argv.data(), env_block);
  }
  if (rc != 0) return fail(os_error_text(rc));

  Child child;
  child.pid_ = pid;
  child.stdout_ = std::move(out_r);
  child.stderr_ = std::move(err_r);
  // A pidfd is close-on-exec by itself. Without one, wait_for_end falls back to sleeping.
  child.pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  return child;  // the write ends close here, so readers see end-of-file when the child ends
}

// The moved-from Child keeps pid -1 and no exit code, so its destructor does not kill the child
// this object now owns.
Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      exit_code_(std::exchange(o.exit_code_, std::nullopt)),
      stdout_(std::move(o.stdout_)),
      stderr_(std::move(o.stderr_)),
      pidfd_(std::move(o.pidfd_)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // A running child already held here is killed and reaped before it is replaced, as the
    // destructor would do.
    if (running()) kill_and_wait();
    pid_ = std::exchange(o.pid_, -1);
    exit_code_ = std::exchange(o.exit_code_, std::nullopt);
    stdout_ = std::move(o.stdout_);
    stderr_ = std::move(o.stderr_);
    pidfd_ = std::move(o.pidfd_);
  }
  return *this;
}

Child::~Child() {
  if (running()) kill_and_wait();
}

Result<std::optional<uint32_t>> Child::try_wait() {
  // A stored exit code answers without waitpid, so a pid that is already reaped is never queried
  // again.
  if (exit_code_) return std::optional<uint32_t>(*exit_code_);
  if (pid_ <= 0) return fail(os_error_text(ECHILD));
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    // With WNOHANG, waitpid returns 0 while the child still runs.
    if (r == 0) return std::optional<uint32_t>();
    if (r == pid_) {
      exit_code_ = exit_code_from_wait_status(status);
      return std::optional<uint32_t>(*exit_code_);
    }
    if (errno == EINTR) continue;
    return fail(os_error_text(errno));
  }
}

void Child::wait_for_end(std::chrono::milliseconds limit) {
  if (exit_code_ || pid_ <= 0) return;
  if (!pidfd_.valid()) {
    // Without a pidfd there is nothing to wait on, so the whole limit is slept even if the child
    // ends early.
    std::this_thread::sleep_for(limit);
    return;
  }
  pollfd p{pidfd_.get(), POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Rounding up turns a remainder such as 0.4 ms into a 1 ms poll instead of ending the wait
    // early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    // poll takes an int timeout, so very long limits are capped at INT32_MAX ms.
    const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT32_MAX)));
    // Only an interrupted poll retries. Readiness, time-out and other poll errors all end the
    // wait.
    if (r >= 0 || errno != EINTR) return;
  }
}

void Child::kill_and_wait() {
  // SIGKILL cannot be caught or ignored, so the unbounded wait that follows ends once the child
  // dies.
  if (pid_ <= 0 || exit_code_) return;
  ::kill(pid_, SIGKILL);
  (void)wait();
}

uint32_t Child::wait() {
  if (exit_code_) return *exit_code_;
  if (pid_ <= 0) return 1;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid_, &status, 0);
    if (r == pid_) {
      exit_code_ = exit_code_from_wait_status(status);
      return *exit_code_;
    }
    // Only EINTR retries. Any other result stores code 1, so later calls and running() treat the
    // child as ended.
    if (r < 0 && errno == EINTR) continue;
    // Someone else reaped it (or it never was ours): nothing is left to wait for.
    exit_code_ = 1;
    return 1;
  }
}

}  // namespace tavrin
