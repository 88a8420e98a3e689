// The simulated phone, driven through Debian's real adb the way the program drives a phone.
#include "phone_sim/phone_sim.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn, so each adb child inherits the server port, HOME and TMPDIR that PhoneSim
// set.
extern char** environ;

namespace {

using tavrin::testing::PhoneSim;
using tavrin::testing::PhoneSimOptions;

// Uses EXPECT because gtest's ASSERT macros only work in void functions. Callers ASSERT on the
// returned pointer instead.
std::unique_ptr<PhoneSim> start_sim(PhoneSimOptions options = {}) {
    std::string error;
    auto sim = PhoneSim::start(std::move(options), &error);
    EXPECT_TRUE(sim) << error;
    return sim;
}

// A long-running adb child, as the program keeps one for a collector; killed by the destructor.
struct AdbChild {
    // -1 once the child has been reaped. A test that reaps the child itself sets it back to -1, so
    // the destructor does not kill twice.
    pid_t pid = -1;
    explicit AdbChild(const std::vector<std::string>& args) {
        std::vector<std::string> all = {tavrin::testing::kRealAdbPath};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // data() on a non-const string gives the char* that posix_spawn's argv needs.
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // stdin and stdout go to /dev/null. stderr is inherited, so adb's errors show in the test
        // log.
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        // posix_spawn does no PATH search, so argv[0] must be a path.
        posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
    }
    void kill_and_wait() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~AdbChild() { kill_and_wait(); }
};

// Reads one line from 127.0.0.1:port; empty when the connection ends first or in 5 s.
std::string read_line_from(int port, int* fd_out = nullptr) {
    // With fd_out set, the caller gets the socket, even after a failed connect, and must close it.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    std::string line;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        timeval tv{1, 0};
        // Each read waits at most 1 s, so a pause of that length ends the line just like end of
        // file does.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    }
    if (fd_out)
        *fd_out = fd;
    else
        close(fd);
    return line;
}

TEST(PhoneSim, ListedAsDeviceAndShellExitCodesComeThrough) {
    auto sim = start_sim();
    ASSERT_TRUE(sim);
    std::string out;
    ASSERT_EQ(sim->adb({"devices"}, &out), 0);
    // Each line that adb devices prints ends with the state and a newline.
    EXPECT_NE(out.find(sim->serial() + "\tdevice\n"), std::string::npos) << out;

    // An empty expected substring always matches, because find("") returns 0.
    struct Case {
        std::string command;
        int exit;
        std::string stdout_has;
        std::string stderr_has;
    } cases[] = {
        {"getprop ro.product.model", 0, "Pixel 8\n", ""},
        {"dumpsys SurfaceFlinger | grep 'GLES:'", 0, "GLES: ARM, Mali-G715 (TM)", ""},
        {"ls /sys/devices/system/cpu/ | grep -c 'cpu[0-9]'", 0, "9\n", ""},
        {"su -c id", 127, "", "su: inaccessible or not found"},
        {"xyz --help", 127, "", "/system/bin/sh: xyz: inaccessible or not found"},
        {"echo 'unterminated", 2, "", "syntax error"},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_EQ(sim->adb({"-s", sim->serial(), "shell", c.command}, &out, &err), c.exit) << c.command;
        EXPECT_NE(out.find(c.stdout_has), std::string::npos) << c.command << ": " << out;
        EXPECT_NE(err.find(c.stderr_has), std::string::npos) << c.command << ": " << err;
    }
    // The first entry must be the first shell call, so the connect and devices steps in start()
    // must add no entries.
    auto log = sim->commands();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "getprop ro.product.model");
}

TEST(PhoneSim, ProfilesCarryTheirQuirks) {
    PhoneSimOptions options;
    options.profile = "xiaomi_android13";
    auto sim = start_sim(options);
    ASSERT_TRUE(sim);
    std::string out;
    EXPECT_EQ(sim->adb({"-s", sim->serial(), "shell", "wm size"}, &out), 0);
    // This profile ends its lines with CRLF.
    EXPECT_EQ(out, "Physical size: 1200x2670\r\nOverride size: 1080x2400\r\n");
    EXPECT_EQ(sim->adb({"-s", sim->serial(), "shell", "su -c id"}, &out), 0);
    EXPECT_NE(out.find("uid=0(root)"), std::string::npos);
    EXPECT_EQ(sim->adb({"-s", sim->serial(), "shell", "ps -A -o USER,PID,%CPU,RSS,NAME"}, &out), 0);
    // rfind(x, 0) == 0 tests whether out starts with x.
    EXPECT_EQ(out.rfind("user ", 0), 0u) << "lower-case header expected: " << out;
}

TEST(PhoneSim, PushAndPullRoundTripLargeBinaryFile) {
    auto sim = start_sim();
    ASSERT_TRUE(sim);
    auto local = sim->home() / "blob.bin";
    std::string data;
    // 700 KiB of varying bytes. For example, i = 1 gives 7919 & 0xFF = 239.
    for (int i = 0; i < 700 * 1024; ++i) data.push_back(static_cast<char>((i * 7919) & 0xFF));
    // The temporary stream flushes and closes at the end of the statement, before adb reads the
    // file.
    std::ofstream(local, std::ios::binary) << data;
    std::string out;
    std::string err;
    ASSERT_EQ(sim->adb({"-s", sim->serial(), "push", local.string(), "/data/local/tmp/tavrin-collector.dex"},
                       &out, &err),
              0)
        << err;
    // A device path maps under device_files() with its leading slash removed.
    std::ifstream stored(sim->device_files() / "data/local/tmp/tavrin-collector.dex", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), data);

    auto back = sim->home() / "back.bin";
    ASSERT_EQ(sim->adb({"-s", sim->serial(), "pull", "/data/local/tmp/tavrin-collector.dex", back.string()},
                       &out, &err),
              0)
        << err;
    std::ifstream pulled(back, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(pulled), {}), data);

    // A push that the phone refuses once: adb reports it, the retry lands.
    sim->control(R"({"op":"fault","kind":"push_fail","command":"tavrin_collector\\.sh","times":1})");
    EXPECT_NE(sim->adb({"-s", sim->serial(), "push", local.string(), "/data/local/tmp/tavrin_collector.sh"}, &out,
                       &err),
              0);
    // This adb prints the phone's refusal on stdout.
    EXPECT_NE((out + err).find("remote couldn't create file: Permission denied"), std::string::npos) << out << err;
    EXPECT_EQ(sim->adb({"-s", sim->serial(), "push", local.string(), "/data/local/tmp/tavrin_collector.sh"}, &out,
                       &err),
              0)
        << err;
    // Paths outside the phone's tree never escape the device folder.
    EXPECT_NE(sim->adb({"-s", sim->serial(), "push", local.string(), "/system/x"}, &out, &err), 0);
}

TEST(PhoneSim, CollectorStreamsOnlyWhileAppProcessRuns) {
    PhoneSimOptions options;
    options.extra_args = {"--collector", R"({"interval_ms":100})"};
    auto sim = start_sim(options);
    ASSERT_TRUE(sim);
    auto dex = sim->home() / "c.dex";
    std::ofstream(dex) << "dex";
    std::string out;
    ASSERT_EQ(sim->adb({"-s", sim->serial(), "push", dex.string(), "/data/local/tmp/tavrin-collector.dex"}), 0);
    ASSERT_EQ(sim->adb({"-s", sim->serial(), "forward", "tcp:0", "tcp:28901"}, &out), 0);
    // forward tcp:0 prints the chosen local port, and stoi stops at the trailing newline.
    int port = std::stoi(out);
    // Nothing listens on the phone yet: the forward accepts and closes at once.
    EXPECT_EQ(read_line_from(port), "");

    AdbChild collector({"-s", sim->serial(), "shell",
                        "ANDROID_DATA=/data/local/tmp app_process "
                        "-Djava.class.path=/data/local/tmp/tavrin-collector.dex /data/local/tmp "
                        "com.tavrin.collector.Collector 200 com.example.game 28901"});
    std::string line;
    // An empty line means the collector is not streaming yet. The wait allows up to 100 tries with
    // 50 ms pauses.
    for (int attempt = 0; attempt < 100 && line.empty(); ++attempt) {
        line = read_line_from(port);
        if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(line.find("\"monitored_app\": \"com.example.game\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"cpu_freqs\": [1804800"), std::string::npos) << line;

    int fd = -1;
    // Keeps this connection open through fd, to watch it end below.
    EXPECT_FALSE(read_line_from(port, &fd).empty());
    collector.kill_and_wait(); // killing the adb shell ends the collector and its stream
    char buf[4096];
    ssize_t n = 0;
    // The socket keeps the 1 s receive timeout. n == 0 means the stream ended, while -1 would mean
    // that timeout expired.
    while ((n = read(fd, buf, sizeof buf)) > 0) {
    }
    EXPECT_EQ(n, 0) << "stream should end, not time out";
    close(fd);
    std::string state;
    // The state reply puts a space after each colon, so the probe text must match that.
    for (int attempt = 0; attempt < 100; ++attempt) {
        state = sim->control(R"({"op":"state"})");
        if (state.find("\"collector_running\": []") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(state.find("\"collector_running\": []"), std::string::npos) << state;
}

TEST(PhoneSim, PushedScriptRunsOnMkshWithTestEnvironmentAndPhoneTools) {
    PhoneSimOptions options;
    options.script_env = {{"FIXTURE_ROOT", "/fixture"}};
    auto sim = start_sim(options);
    ASSERT_TRUE(sim);
    auto script = sim->home() / "collector.sh";
    // The script checks its argument, the test environment, a phone tool, a pushed awk file,
    // stderr and its own exit code of 3.
    std::ofstream(script) << "echo \"arg=$1 root=$FIXTURE_ROOT model=$(getprop ro.product.model)\"\n"
                             "echo 'x y' | awk -f /data/local/tmp/extract.awk\n"
                             "echo oops >&2\n"
                             "exit 3\n";
    auto awk = sim->home() / "extract.awk";
    std::ofstream(awk) << "{ print $2 }\n";
    ASSERT_EQ(sim->adb({"-s", sim->serial(), "push", script.string(), "/data/local/tmp/tavrin_collector.sh"}), 0);
    ASSERT_EQ(sim->adb({"-s", sim->serial(), "push", awk.string(), "/data/local/tmp/extract.awk"}), 0);
    std::string out;
    std::string err;
    // adb passes the script's exit code 3 back as its own.
    EXPECT_EQ(sim->adb({"-s", sim->serial(), "shell", "sh", "/data/local/tmp/tavrin_collector.sh", "0.5"}, &out, &err),
              3);
    EXPECT_EQ(out, "arg=0.5 root=/fixture model=Pixel 8\ny\n");
    EXPECT_EQ(err, "oops\n");

    // A script that never ends is ended by pkill on the phone, and its adb shell returns.
    std::ofstream(script) << "while true; do echo tick; sleep 0.1; done\n";
    ASSERT_EQ(sim->adb({"-s", sim->serial(), "push", script.string(), "/data/local/tmp/tavrin_collector.sh"}), 0);
    AdbChild running({"-s", sim->serial(), "shell", "sh /data/local/tmp/tavrin_collector.sh 1"});
    bool seen = false;
    for (int attempt = 0; attempt < 100 && !seen; ++attempt) {
        // The state reply includes running command lines, so the script's appearance there shows
        // it has started.
        seen = sim->control(R"({"op":"state"})").find("tavrin_collector.sh 1") != std::string::npos;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(sim->adb({"-s", sim->serial(), "shell", "pkill -f tavrin_collector.sh"}), 0);
    int status = 0;
    // A returning waitpid shows the adb shell ended after pkill. The pid is then cleared so the
    // destructor does not kill it again.
    EXPECT_EQ(waitpid(running.pid, &status, 0), running.pid);
    running.pid = -1;
}

TEST(PhoneSim, OverlayInstallsStartsAndAnswersItsLink) {
    auto sim = start_sim();
    ASSERT_TRUE(sim);
    std::string out;
    std::string err;
    // Before install, pm path fails for the package.
    EXPECT_NE(sim->adb({"-s", sim->serial(), "shell", "pm path com.tavrin.overlay"}, &out), 0);
    // adb streams the package through the exec stream's input; it must arrive whole.
    auto apk = sim->home() / "overlay.apk";
    std::string data = "PK\x03\x04";
    // Padded to 614400 bytes.
    data.resize(600 * 1024, 'z');
    std::ofstream(apk, std::ios::binary) << data;
    ASSERT_EQ(sim->adb({"-s", sim->serial(), "install", "-r", "-t", apk.string()}, &out, &err), 0) << out << err;
    // An equal size shows the whole stream arrived.
    EXPECT_EQ(std::filesystem::file_size(sim->device_files() / "data/app/com.tavrin.overlay/base.apk"), data.size());
    EXPECT_EQ(sim->adb({"-s", sim->serial(), "shell", "pm path com.tavrin.overlay"}, &out), 0);

    ASSERT_EQ(sim->adb({"-s", sim->serial(), "forward", "tcp:0", "tcp:28900"}, &out), 0);
    int port = std::stoi(out);
    // With no service listening, the forward accepts the connection and closes it at once.
    EXPECT_EQ(read_line_from(port), "") << "no service yet";
    ASSERT_EQ(sim->adb({"-s", sim->serial(), "shell", "am", "start-foreground-service", "-n",
                        "com.tavrin.overlay/.OverlayService"}),
              0);
    // The command is queued before the connection opens, so the service's first reply carries it.
    sim->control(R"({"op":"overlay_command","id":"r1","action":"tag"})");
    int fd = -1;
    // Returns an empty line after the 1 s receive timeout and keeps the socket open.
    read_line_from(port, &fd); // nothing to read: the desktop speaks first
    ASSERT_GE(fd, 0);
    std::string replies;
    // The reply to the first status carries the queued command, and the reply to the second is
    // plain OK.
    for (const char* line : {"{\"status\":1}\n", "{\"status\":2}\n"}) {
        ASSERT_GT(write(fd, line, std::strlen(line)), 0);
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n') replies.push_back(c);
        replies.push_back('|');
    }
    close(fd);
    EXPECT_EQ(replies, R"({"ok": true, "command": {"id": "r1", "action": "tag"}}|OK|)");
}

TEST(PhoneSim, FaultsHangFloodAndDisconnect) {
    auto sim = start_sim();
    ASSERT_TRUE(sim);
    // 20971520 bytes is 20 MiB, below run_capture's 64 MiB cap, so the full count can arrive.
    sim->control(R"({"op":"fault","kind":"flood","command":"^getprop$","bytes":20971520})");
    std::string out;
    // Gives 60 s instead of the default 20 s for the large output.
    EXPECT_EQ(sim->adb({"-s", sim->serial(), "shell", "getprop"}, &out, nullptr, 60000), 0);
    EXPECT_EQ(out.size(), 20971520u);

    sim->control(R"({"op":"fault","kind":"hang","command":"^wm size$"})");
    // The 1 s limit expires while the command hangs, and run_capture returns -2.
    EXPECT_EQ(sim->adb({"-s", sim->serial(), "shell", "wm size"}, &out, nullptr, 1000), -2) << "time-out expected";

    // The simulator's own error reply puts a space after each colon, unlike json_error.
    EXPECT_EQ(sim->control(R"({"op":"fault","kind":"bogus"})"), R"({"ok": false, "error": "unknown fault kind"})");
    sim->control(R"({"op":"disconnect"})");
    // adb reconnects to a device that was only disconnected.
    bool back = false;
    // Waits up to 200 tries with 100 ms pauses. Both adb and the simulator's state must show the
    // device back.
    for (int attempt = 0; attempt < 200 && !back; ++attempt) {
        sim->adb({"devices"}, &out);
        back = out.find(sim->serial() + "\tdevice") != std::string::npos &&
               sim->control(R"({"op":"state"})").find("\"connections\": 1") != std::string::npos;
        if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(back) << out;
}

} // namespace
