/*
 * Starts the Python phone simulator as a child process, gives this process a private adb server on
 * a leased loopback port, and drives the real adb binary against it. start() works in a fixed
 * order: scratch folders, port lease, environment overrides, simulator spawn, banner read,
 * repeated `adb connect` and a wait for `adb devices` to list the serial. Any failure returns
 * nullptr, and the destroyed object's stop() undoes whatever was already done. Child programs run
 * through spawn and run_capture, which drain stdout and stderr with poll under a single deadline.
 * control() and commands() exchange one JSON line per connection with the simulator's control
 * port.
 */
#include "phone_sim/phone_sim.h"

#include <arpa/inet.h>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <random>
#include <thread>
#include <vector>
#include <unistd.h>

#ifndef TAVRIN_SOURCE_DIR
#error "TAVRIN_SOURCE_DIR must be defined"
#endif
#ifndef TAVRIN_PYTHON
// Used only when the build does not define its own interpreter path.
#define TAVRIN_PYTHON "/usr/bin/python3"
#endif

namespace tavrin::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The time stop() gives the simulator between SIGTERM and SIGKILL.
constexpr int kStopGraceMs = 3000;
// The pause between `adb connect` and `adb devices` retries in start().
constexpr int kPollStepMs = 50;
// One `adb connect` may spend this long starting the isolated adb server on a loaded machine;
// a connect that gives up is tried again until the start deadline.
constexpr int kConnectAttemptMs = 10000;
// Each captured stream stops growing after it reaches this size. It can overshoot by at most one
// 65536-byte read. Reading goes on past the cap, so the child never blocks on a full pipe.
constexpr size_t kMaxCapturedBytes = 64 * 1024 * 1024;

// Clamped at zero, so callers can treat 0 as "expired" and pass the value straight to poll as a
// non-negative timeout.
int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for pid up to timeout_ms; kills it (SIGKILL) if it is still running then.
int wait_or_kill(pid_t pid, int timeout_ms) {
    // Polls with WNOHANG every 5 ms instead of blocking, so the deadline can be enforced.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        // Any waitpid error other than EINTR gives -1, for example when pid is not a child of this
        // process.
        if (r < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // After SIGKILL, blocks until the child is reaped and retries on EINTR, so no zombie
            // is left behind.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Gives the exit code after a normal exit. Otherwise it follows the shell convention of 128
    // plus the signal number, for example 137 after SIGKILL.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// fork+exec with the given descriptors for stdin/stdout/stderr (-1: /dev/null).
pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd, int in_fd = -1) {
    // The argv array is built before fork, so the child only opens, duplicates descriptors and
    // execs.
    std::vector<char*> raw;
    for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    pid_t pid = fork();
    // The parent returns here with the child's pid, or with -1 if fork failed.
    if (pid != 0) return pid;
    // The O_CLOEXEC pipe ends close at exec, but their dup2 copies on 0, 1 and 2 do not carry
    // close-on-exec and stay open.
    int null_fd = open("/dev/null", O_RDWR);
    dup2(in_fd >= 0 ? in_fd : null_fd, 0);
    dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    dup2(err_fd >= 0 ? err_fd : null_fd, 2);
    // execv does no PATH search, so argv[0] must be a path.
    execv(raw[0], raw.data());
    // 127 follows the shell convention for a command that could not be run.
    _exit(127);
}

// Runs a program to completion with a time-out, capturing its output.
int run_capture(const std::vector<std::string>& argv, std::string* out, std::string* err, int timeout_ms) {
    // Returns the child's exit code. It returns -1 when a pipe or fork fails, and -2 on time-out,
    // in which case the child has been killed.
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return -1;
    }
    // The child's stdin is /dev/null.
    pid_t pid = spawn(argv, out_pipe[1], err_pipe[1]);
    // The parent's write ends must close here. Otherwise the read ends would never reach end of
    // file. End of file arrives only once every process holding a write end has closed it.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return -1;
    }
    std::string out_buf;
    std::string err_buf;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    // The loop ends when both streams hit end of file or an error, or when the deadline passes.
    int open_count = 2;
    bool timed_out = false;
    while (open_count > 0) {
        int left = ms_left(deadline);
        if (left == 0) {
            timed_out = true;
            break;
        }
        // Poll waits only for the time left, so the whole capture stays within timeout_ms.
        int r = poll(fds, 2, left);
        if (r < 0 && errno == EINTR) continue;
        // r == 0 means poll timed out, and the loop then sees the expired deadline.
        if (r <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                std::string& target = i == 0 ? out_buf : err_buf;
                if (target.size() < kMaxCapturedBytes) target.append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    // After both pipes close, the child gets the remaining time plus one second to exit. After a
    // time-out, a timeout of 0 kills it at once.
    int code = wait_or_kill(pid, timed_out ? 0 : ms_left(deadline) + 1000);
    if (out) *out = std::move(out_buf);
    if (err) *err = std::move(err_buf);
    // -2 replaces the exit code, so callers can tell a time-out from the child's own failure.
    return timed_out ? -2 : code;
}

bool loopback_bindable(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// A port for the adb server, which binds it only later. A port found free by binding port 0
// lies in the kernel's ephemeral range, where any connection on the machine may take it first;
// these come from below that range, leased through a lock file held in *lease_fd, the same
// leases port_lease.py hands to the Python and Node suites.
int lease_loopback_port(int* lease_fd) {
    // Candidate ports run from 20000 to 31999, 12000 in all.
    constexpr int kFirstPort = 20000;
    constexpr int kEndPort = 32000;
    const std::string dir = "/tmp/tavrin-port-leases";
    // An existing folder makes mkdir fail harmlessly. If the folder cannot exist, every open below
    // fails and no port is leased.
    mkdir(dir.c_str(), 0755);
    std::vector<int> ports;
    for (int p = kFirstPort; p < kEndPort; ++p) ports.push_back(p);
    // Shuffling spreads concurrent test processes over the range, so they rarely contend for the
    // same lock file.
    std::shuffle(ports.begin(), ports.end(), std::mt19937(std::random_device{}()));
    for (int port : ports) {
        const std::string path = dir + "/" + std::to_string(port);
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) continue;
        // A lock held by another process fails at once instead of waiting. The bind check also
        // skips ports that programs outside the lease scheme already use. The lock lasts as long
        // as fd stays open.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && loopback_bindable(port)) {
            *lease_fd = fd;
            return port;
        }
        // Closing also drops a lock that was taken on a port that turned out to be busy.
        close(fd);
    }
    // 0 means nothing could be leased, and start() reports that as a failure.
    return 0;
}

// Reads one line from fd within the deadline.
bool read_line(int fd, std::string* line, Clock::time_point deadline) {
    // Reads one byte at a time, so nothing after the newline is taken from fd. The newline is not
    // stored. On time-out, end of file or an error it returns false, and *line keeps the partial
    // text.
    line->clear();
    for (;;) {
        int left = ms_left(deadline);
        if (left == 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        line->push_back(c);
    }
}

// Returns the value of a key=value token in a space-separated line. The key must start the line or
// follow a space. For the line "export=1 port=5555", key "port" skips the match inside "export"
// and returns "5555". A missing key gives "".
std::string field(const std::string& line, const std::string& key) {
    std::string probe = key + "=";
    size_t pos = 0;
    while ((pos = line.find(probe, pos)) != std::string::npos) {
        if (pos == 0 || line[pos - 1] == ' ') {
            size_t start = pos + probe.size();
            size_t end = line.find(' ', start);
            return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        pos += probe.size();
    }
    return {};
}

// Builds the failure object locally. Quotes and backslashes are escaped, and bytes below 0x20,
// such as a newline, are dropped.
std::string json_error(const std::string& message) {
    std::string escaped;
    for (char c : message) {
        if (c == '"' || c == '\\') escaped.push_back('\\');
        if (static_cast<unsigned char>(c) >= 0x20) escaped.push_back(c);
    }
    return "{\"ok\":false,\"error\":\"" + escaped + "\"}";
}

} // namespace

std::unique_ptr<PhoneSim> PhoneSim::start(PhoneSimOptions options, std::string* error) {
    // Returning nullptr destroys sim, and its destructor's stop() releases whatever start() had
    // set up by then.
    auto fail = [&](const std::string& message) -> std::unique_ptr<PhoneSim> {
        if (error) *error = message;
        return nullptr;
    };
    // new is used because the constructor is private, which std::make_unique cannot reach.
    std::unique_ptr<PhoneSim> sim(new PhoneSim());

    // mkdtemp replaces the XXXXXX in place, so tmpl then holds the created folder's name.
    char tmpl[] = "/tmp/tavrin-phone-sim-XXXXXX";
    if (!mkdtemp(tmpl)) return fail(std::string("mkdtemp: ") + std::strerror(errno));
    sim->root_ = tmpl;
    sim->home_ = sim->root_ / "home";
    sim->files_ = sim->root_ / "device";
    // Folder creation errors land in ec and are not checked here.
    std::error_code ec;
    std::filesystem::create_directories(sim->home_, ec);
    std::filesystem::create_directories(sim->root_ / "tmp", ec);
    std::filesystem::create_directories(sim->files_, ec);

    // The port is leased before the environment is set, because ANDROID_ADB_SERVER_PORT needs its
    // number.
    sim->server_port_ = lease_loopback_port(&sim->port_lease_fd_);
    if (sim->server_port_ == 0) return fail("no free loopback port for the adb server");

    // Every adb child of this process must talk to our own server and keep its keys here.
    const std::map<std::string, std::string> env = {
        {"ANDROID_ADB_SERVER_PORT", std::to_string(sim->server_port_)},
        {"HOME", sim->home_.string()},
        {"TMPDIR", (sim->root_ / "tmp").string()},
    };
    // Records whether each variable existed, and its old value, so stop() can restore it or unset
    // it.
    for (const auto& [key, value] : env) {
        const char* old = std::getenv(key.c_str());
        sim->had_env_[key] = old != nullptr;
        if (old) sim->saved_env_[key] = old;
        setenv(key.c_str(), value.c_str(), 1);
    }

    // The simulator's first stdout line, read below, must carry positive port= and control=
    // values.
    std::vector<std::string> argv = {TAVRIN_PYTHON,
                                     std::string(TAVRIN_SOURCE_DIR) + "/tests/phone_sim/phone_sim.py",
                                     "--profile",
                                     options.profile,
                                     "--port",
                                     "0",
                                     "--files",
                                     sim->files_.string(),
                                     "--adb-server-port",
                                     std::to_string(sim->server_port_),
                                     // If this test process dies, the simulator cleans up after it.
                                     "--remove-on-exit",
                                     sim->root_.string()};
    for (const auto& [key, value] : options.script_env) {
        argv.push_back("--script-env");
        argv.push_back(key + "=" + value);
    }
    for (const auto& dir : options.script_path) {
        argv.push_back("--script-path");
        argv.push_back(dir.string());
    }
    // extra_args follow the script options, and --exit-on-stdin-eof comes after them.
    argv.insert(argv.end(), options.extra_args.begin(), options.extra_args.end());

    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return fail("pipe failed");
    // The simulator's stdin is a pipe whose other end only this process holds: when the test
    // process ends in any way, the simulator sees end of file and cleans up after it.
    int life_pipe[2];
    if (pipe2(life_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return fail("pipe failed");
    }
    argv.push_back("--exit-on-stdin-eof");
    // stderr of the simulator goes to this test's stderr so its tracebacks show in CTest logs.
    sim->sim_pid_ = spawn(argv, out_pipe[1], 2, life_pipe[0]);
    close(out_pipe[1]);
    close(life_pipe[0]);
    // Nothing is ever written to life_fd_. Closing it, in stop() or when this process dies, is the
    // signal.
    sim->life_fd_ = life_pipe[1];
    if (sim->sim_pid_ < 0) {
        close(out_pipe[0]);
        return fail("cannot start the simulator");
    }
    // One deadline covers the banner, every connect attempt and the devices wait together.
    auto deadline = Clock::now() + std::chrono::milliseconds(options.start_timeout_ms);
    std::string line;
    bool got = read_line(out_pipe[0], &line, deadline);
    close(out_pipe[0]);
    if (!got) return fail("the simulator did not report its port");
    // atoi yields 0 for a missing or non-numeric field, which the next check rejects.
    sim->adb_port_ = std::atoi(field(line, "port").c_str());
    sim->control_port_ = std::atoi(field(line, "control").c_str());
    if (sim->adb_port_ <= 0 || sim->control_port_ <= 0) return fail("bad simulator banner: " + line);

    std::string out;
    std::string err;
    for (;;) {
        // Each attempt gets at most 10 s and at least 1 ms. With 3 s left the timeout is 3000 ms.
        // With nothing left it is 1 ms, because a 0 ms run_capture would time out before polling
        // once.
        int code = sim->adb({"connect", sim->serial()}, &out, &err,
                            std::max(std::min(ms_left(deadline), kConnectAttemptMs), 1));
        // A zero exit alone is not enough; the output must also contain "connected to".
        if (code == 0 && out.find("connected to") != std::string::npos) break;
        if (ms_left(deadline) == 0) return fail("adb connect failed: " + out + err);
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
    }
    for (;;) {
        // The serial must be followed by a tab and "device", so the device is in the ready state.
        sim->adb({"devices"}, &out, nullptr, std::max(ms_left(deadline), 1));
        if (out.find(sim->serial() + "\tdevice") != std::string::npos) break;
        if (ms_left(deadline) == 0) return fail("device never came up: " + out);
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
    }
    return sim;
}

PhoneSim::~PhoneSim() { stop(); }

// Each step resets its field, so a second call does nothing. kill-server runs first, while
// ANDROID_ADB_SERVER_PORT still names this fixture's server.
void PhoneSim::stop() {
    if (server_port_ != 0) {
        // kill-server finds the server through the inherited environment, which is restored only
        // further down.
        run_capture({kRealAdbPath, "kill-server"}, nullptr, nullptr, 10000);
        server_port_ = 0;
    }
    if (life_fd_ >= 0) {
        // Closing the write end gives the simulator end of file on its stdin.
        close(life_fd_);
        life_fd_ = -1;
    }
    // The lease is released only after kill-server, so no other process can lease the port while
    // this server may still hold it.
    if (port_lease_fd_ >= 0) {
        close(port_lease_fd_);
        port_lease_fd_ = -1;
    }
    if (sim_pid_ > 0) {
        // SIGTERM first; kStopGraceMs later the simulator is killed if it is still running.
        kill(sim_pid_, SIGTERM);
        wait_or_kill(sim_pid_, kStopGraceMs);
        sim_pid_ = -1;
    }
    for (const auto& [key, had] : had_env_) {
        if (had)
            setenv(key.c_str(), saved_env_[key].c_str(), 1);
        else
            unsetenv(key.c_str());
    }
    had_env_.clear();
    // Removal errors are ignored.
    if (!root_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        root_.clear();
    }
}

// Uses the simulator's adbd port, which start() read from the banner.
std::string PhoneSim::serial() const { return "127.0.0.1:" + std::to_string(adb_port_); }

// The arguments go to adb as they are, with no shell quoting. adb inherits this process's
// environment and so talks to the private server.
int PhoneSim::adb(const std::vector<std::string>& args, std::string* out, std::string* err, int timeout_ms) const {
    std::vector<std::string> argv = {kRealAdbPath};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_capture(argv, out, err, timeout_ms);
}

std::string PhoneSim::control(const std::string& json_line) const {
    // Opens a new TCP connection to the control port for every request.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return json_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(control_port_));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return json_error("cannot reach the simulator's control channel");
    }
    std::string request = json_line + "\n";
    size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE in the test
        // process. The loop finishes partial sends.
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return json_error("control send failed");
        }
        sent += static_cast<size_t>(n);
    }
    std::string reply;
    // Waits up to 10 s for a reply and keeps only its first line.
    bool got = read_line(fd, &reply, Clock::now() + std::chrono::seconds(10));
    close(fd);
    return got ? reply : json_error("no reply from the control channel");
}

// Returns an empty list when the reply has no "commands" key, for example an error reply.
std::vector<std::string> PhoneSim::commands() const {
    // The reply lists one command per element; the simulator escapes only what JSON needs,
    // so a tiny reader for an array of strings is enough here.
    std::string reply = control(R"({"op":"commands"})");
    std::vector<std::string> result;
    size_t pos = reply.find("\"commands\":");
    if (pos == std::string::npos) return result;
    pos = reply.find('[', pos);
    if (pos == std::string::npos) return result;
    ++pos;
    // Characters between strings, such as commas and spaces, are skipped. A ']' inside a string is
    // consumed by the inner loop and does not end the array.
    while (pos < reply.size() && reply[pos] != ']') {
        if (reply[pos] != '"') {
            ++pos;
            continue;
        }
        std::string item;
        for (++pos; pos < reply.size() && reply[pos] != '"'; ++pos) {
            char c = reply[pos];
            // \n, \r and \t are decoded. Every other escaped character, such as a quote or a
            // backslash, is kept as written.
            if (c == '\\' && pos + 1 < reply.size()) {
                char e = reply[++pos];
                switch (e) {
                case 'n': item.push_back('\n'); break;
                case 'r': item.push_back('\r'); break;
                case 't': item.push_back('\t'); break;
                case 'u': {
                    unsigned code = std::strtoul(reply.substr(pos + 1, 4).c_str(), nullptr, 16);
                    // pos moves to the last hex digit, and the loop's ++pos steps past it.
                    pos += 4;
                    if (code < 0x80) {
                        item.push_back(static_cast<char>(code));
                    } else if (code < 0x800) {
                        item.push_back(static_cast<char>(0xC0 | (code >> 6)));
                        item.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                    } else {
                        item.push_back(static_cast<char>(0xE0 | (code >> 12)));
                        item.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                        item.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                    }
                    break;
                }
                default: item.push_back(e);
                }
            } else {
                item.push_back(c);
            }
        }
        // Skips the closing quote.
        ++pos;
        result.push_back(std::move(item));
    }
    return result;
}

} // namespace tavrin::testing
