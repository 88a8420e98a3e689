// The adb layer and wireless debugging against the fake adb beside this executable.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "adb/adb.h"
#include "adb/fake_adb_support.h"
#include "adb/wifi_adb.h"
#include "process/test_support.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test::FakeAdb;

const char kTimeoutSuffix[] = "超时，请检查手机 USB 调试授权或 ADB 状态";

// Expects the fake adb path that the build defines to be resolved, and adb_command to use that
// same path as its program.
TEST(AdbPath, PlatformToolsBesideTheProgramIsUsed) {
  EXPECT_EQ(resolve_adb_path(), TAVRIN_FAKE_ADB_PATH);
  EXPECT_EQ(adb_command().program, TAVRIN_FAKE_ADB_PATH);
}

// The fake records each argv as a JSON array, so matching the four-element array shows that the
// serial and the shell command each arrive as one argument, not split and not shell-expanded.
TEST(AdbArgs, SerialAndArgumentsTravelAsSeparateArguments) {
  FakeAdb fake;
  fake.canned("ok\n", "", 3);
  // Contains a semicolon, $(...) and quotes, which a shell would have acted on.
  const std::string hostile = "127.0.0.1:5555; reboot $(id) 'x'";
  auto r = run_adb_args(hostile, {"shell", "pm grant com.a android.permission.X"});
  ASSERT_TRUE(r.ok()) << r.error();
  // run_adb_args returns exit code 3 as a success, so callers must read exit_code themselves.
  EXPECT_EQ(r->exit_code, 3u);  // not judged
  EXPECT_EQ(r->stdout, "ok\n");
  ASSERT_EQ(fake.calls().size(), 1u);
  EXPECT_EQ(fake.calls()[0],
            R"(["-s", "127.0.0.1:5555; reboot $(id) 'x'", "shell", "pm grant com.a android.permission.X"])");
}

// adb_shell_text returns stdout even when the exit code is 1 and stderr is not empty. Unreadable
// output and a cancel predicate that is already true both give nullopt.
TEST(AdbShellText, OutputWhateverTheExitCodeOrNothing) {
  FakeAdb fake;
  fake.canned("partial answer\n", "error", 1);
  EXPECT_EQ(adb_shell_text("S", never_cancelled, "dumpsys x", "读取"), "partial answer\n");
  EXPECT_EQ(fake.calls().back(), R"(["-s", "S", "shell", "dumpsys x"])");

  fake.mode("garbage");
  EXPECT_EQ(adb_shell_text("S", never_cancelled, "x", "读取"), std::nullopt);

  fake.canned("never seen");
  // Cancellation wins even though the canned output is valid.
  EXPECT_EQ(adb_shell_text("S", [] { return true; }, "x", "读取"), std::nullopt);
}

TEST(AdbShellText, HangingAdbGivesNothingAndLeavesNothingBehind) {
  FakeAdb fake;
  // The descriptor count is taken before the run, so the check after the timeout shows that the
  // runner closed its pipes.
  const int fds = test::open_fd_count();
  fake.mode("hang");
  EXPECT_EQ(adb_shell_text("S", never_cancelled, "wm size", "读取分辨率"), std::nullopt);
  // No child is left, so the hung fake was killed and reaped.
  EXPECT_TRUE(test::no_child_left());
  EXPECT_TRUE(test::fd_count_returns_to(fds));
}

TEST(AdbArgs, HangingAdbTimesOutWithTheLabel) {
  FakeAdb fake;
  fake.mode("hang");
  auto r = run_adb_args("S", {"forward", "--list"});
  ASSERT_FALSE(r.ok());
  // The expected text is the runner's own label followed by the shared timeout suffix.
  EXPECT_EQ(r.error(), std::string("执行 ADB") + kTimeoutSuffix);
  EXPECT_TRUE(test::no_child_left());
}

TEST(DeadlineRunner, TextsOfTheDetectionRunner) {
  FakeAdb fake;
  fake.canned("fine");
  // A deadline one second in the past must fail before any process starts.
  auto passed = run_adb_with_deadline("S", {"shell", "dumpsys", "window"}, monotonic_now() - 1s);
  ASSERT_FALSE(passed.ok());
  EXPECT_EQ(passed.error(), "分辨率检测超时，请在应用画面稳定后重试");
  EXPECT_TRUE(fake.calls().empty());  // nothing was started

  auto ok = run_adb_text("S", {"shell", "dumpsys", "window"}, monotonic_now() + 20s);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, "fine");
  EXPECT_EQ(fake.calls().back(), R"(["-s", "S", "shell", "dumpsys", "window"])");

  // When the exit code is not zero, the error is the runner's fixed text and the stdout is
  // dropped.
  fake.canned("some text", "", 2);
  auto nonzero = run_adb_text("S", {"shell", "x"}, monotonic_now() + 20s);
  ASSERT_FALSE(nonzero.ok());
  EXPECT_EQ(nonzero.error(), "设备未提供所需的分辨率信息");

  fake.mode("garbage");
  auto invalid = run_adb_text("S", {"shell", "x"}, monotonic_now() + 20s);
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error(), "设备返回了无效文本");

  fake.mode("hang");
  const auto start = monotonic_now();
  // A 1.5 s deadline against a fake that hangs gives the labelled timeout text and leaves no child
  // behind.
  auto hung = run_adb_with_deadline("S", {"shell", "x"}, start + 1500ms);
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error(), std::string("读取分辨率信息") + kTimeoutSuffix);
  EXPECT_TRUE(test::no_child_left());
}

// The flood mode writes TAVRIN_FAKE_ADB_BYTES bytes. Exactly DETECTION_OUTPUT_LIMIT bytes are kept
// in full, and one byte more fails.
TEST(DeadlineRunner, SixteenMebibytesPerPipeAndNotOneByteMore) {
  FakeAdb fake;
  fake.mode("flood");
  fake.set("TAVRIN_FAKE_ADB_BYTES", std::to_string(DETECTION_OUTPUT_LIMIT));
  auto exact = run_adb_with_deadline("S", {"exec-out", "x"}, monotonic_now() + 60s);
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ(exact->stdout.size(), DETECTION_OUTPUT_LIMIT);

  fake.set("TAVRIN_FAKE_ADB_BYTES", std::to_string(DETECTION_OUTPUT_LIMIT + 1));
  auto over = run_adb_with_deadline("S", {"exec-out", "x"}, monotonic_now() + 60s);
  ASSERT_FALSE(over.ok());
  // Which text depends on whether the flood had already ended when the excess was seen.
  EXPECT_TRUE(over.error() == "读取分辨率信息输出超过大小限制" ||
              over.error() == "读取读取分辨率信息输出失败: 输出超过大小限制")
      << over.error();
  EXPECT_TRUE(test::no_child_left());
}

TEST(AdbPush, RetriesOnceAndReportsTheSecondFailure) {
  FakeAdb fake;
  // The first push fails and the second succeeds, so a single retry is enough for adb_push to
  // succeed.
  fake.rules(R"([{"match": "push", "responses": [
      {"stderr": "adb: error: failed to copy\n", "exit": 1},
      {"stdout": "1 file pushed\n", "exit": 0}]}])");
  const auto start = monotonic_now();
  auto ok = adb_push("S", "/tmp/local file", "/data/local/tmp/x.dex", "推送 dex", never_cancelled);
  EXPECT_TRUE(ok.ok()) << ok.error();
  // At least 300 ms must pass between the two attempts.
  EXPECT_GE(monotonic_now() - start, 300ms);
  ASSERT_EQ(fake.calls().size(), 2u);
  // The local path with a space stays a single argument on the retry.
  EXPECT_EQ(fake.calls()[1], R"(["-s", "S", "push", "/tmp/local file", "/data/local/tmp/x.dex"])");

  struct Case {
    const char* stdout_text;
    const char* stderr_text;
    const char* expected;
  };
  // The failure text is the label, then ": " and the trimmed stderr if it is not empty, otherwise
  // the trimmed stdout. With both empty it is the exit-code text. The second case shows that
  // stderr is preferred over stdout.
  const Case cases[] = {
      {"  out text \n", "", "推送 dex失败: out text"},
      {"out", " err text\n", "推送 dex失败: err text"},
      {"", "", "推送 dex失败（ADB 退出码 exit code: 1）"},
  };
  for (const auto& c : cases) {
    // Each case has its own FakeAdb, and every failed push makes exactly two calls.
    FakeAdb f;
    f.canned(c.stdout_text, c.stderr_text, 1);
    auto r = adb_push("S", "a", "b", "推送 dex", never_cancelled);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
    EXPECT_EQ(f.calls().size(), 2u);
  }
}

TEST(AdbPush, CancellationAlwaysReadsTheSame) {
  FakeAdb fake;
  fake.canned("", "", 1);
  // A predicate that is true from the start gives the cancellation text without calling adb.
  auto before = adb_push("S", "a", "b", "推送脚本", [] { return true; });
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error(), "采集准备已取消");
  EXPECT_TRUE(fake.calls().empty());

  // Cancelled while the first attempt hangs: the runner's own text is replaced.
  fake.mode("hang");
  // The predicate turns true once the first call has been recorded. That attempt is aborted, its
  // timeout text is replaced, no retry follows and no child is left.
  auto during = adb_push("S", "a", "b", "推送脚本", [&] { return !fake.calls().empty(); });
  ASSERT_FALSE(during.ok());
  EXPECT_EQ(during.error(), "采集准备已取消");
  EXPECT_EQ(fake.calls().size(), 1u);
  EXPECT_TRUE(test::no_child_left());
}

TEST(AdbChecked, ExitCodeJudged) {
  FakeAdb fake;
  // On exit 0 the result is the trimmed stdout, and stderr is ignored.
  fake.canned("  out \n", "ignored", 0);
  auto ok = run_adb_checked({"devices"}, "读取设备列表");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "out");

  // On failure the stdout is never used. The text is the label, "失败: " and the trimmed stderr.
  fake.canned("out is not used", " error: closed \n", 1);
  auto with_err = run_adb_checked({"devices"}, "读取设备列表");
  ASSERT_FALSE(with_err.ok());
  EXPECT_EQ(with_err.error(), "读取设备列表失败: error: closed");

  fake.canned("out is not used", "", 1);
  // With stderr empty, only the label and "失败" remain.
  auto bare = run_adb_checked({"devices"}, "断开无线 ADB");
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error(), "断开无线 ADB失败");
}

TEST(EnableWifiAdb, ReadsTheAddressAndSwitchesToTcp) {
  FakeAdb fake;
  // The mobile rmnet line comes first, but the wlan0 line's source address is the one used. The
  // tcpip command gets the default port 5555.
  fake.rules(R"([
    {"match": "shell ip route", "stdout": "10.0.0.0/8 dev rmnet0 src 10.9.9.9\n192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.23\n"},
    {"match": "tcpip", "stdout": "restarting in TCP mode port: 5555\n"}])");
  auto r = enable_wifi_adb("SER", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  // The result is a JSON object with the fields in a fixed order: ip, port, target and message.
  EXPECT_EQ(*r,
            "{\"ip\":\"192.168.1.23\",\"port\":5555,\"target\":\"192.168.1.23:5555\","
            "\"message\":\"无线模式已开启，拔掉 USB 后点击无线连接\"}");
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], R"(["-s", "SER", "shell", "ip", "route"])");
  EXPECT_EQ(calls[1], R"(["-s", "SER", "tcpip", "5555"])");

  // A custom port appears both as the port field and in the target.
  auto custom = enable_wifi_adb("SER", uint16_t{40000});
  ASSERT_TRUE(custom.ok());
  EXPECT_NE(custom->find("\"port\":40000,\"target\":\"192.168.1.23:40000\""), std::string::npos);
}

TEST(EnableWifiAdb, Refusals) {
  FakeAdb fake;
  fake.rules(R"([{"match": "shell ip route", "stdout": "default via 10.0.0.1 dev eth0\n"},
                 {"match": "tcpip", "stdout": ""}])");
  // Each pair is serial and port, then the expected error. A serial of only whitespace and port 0
  // are both refused before adb is called.
  const std::pair<std::pair<std::string, std::optional<uint16_t>>, const char*> cases[] = {
      {{"  ", std::nullopt}, "请先通过 USB 连接设备"},
      {{"SER", uint16_t{0}}, "无线 ADB 端口无效"},
      {{"SER", std::nullopt}, "无法获取设备 IP，请确保设备已连接 WiFi"},
  };
  for (const auto& [args, text] : cases) {
    auto r = enable_wifi_adb(args.first, args.second);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), text);
  }
  // Only the last case reached adb, and it never switched to TCP.
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], R"(["-s", "SER", "shell", "ip", "route"])");

  FakeAdb failing;
  // An adb failure is reported as the label for the IP read, followed by adb's stderr.
  failing.canned("", "error: device unauthorized.", 1);
  auto r = enable_wifi_adb("SER", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "读取设备 WiFi IP失败: error: device unauthorized.");
}

// A loopback listener on a free port, so that the probe has something to reach.
struct Listener {
  // Descriptor of the listening socket. A closed listener sets it to -1 by hand.
  int fd = -1;
  uint16_t port = 0;
  Listener() {
    // The zeroed address leaves sin_port at 0, so bind lets the kernel choose a free loopback
    // port, and getsockname reads that port back.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
};

// Builds fake rules: "^connect " is answered from a list of responses in order, and "^devices$"
// with one stdout. The devices argument must already be a quoted JSON string.
std::string connect_rules(const std::string& connect_responses, const std::string& devices) {
  return R"([{"match": "^connect ", "responses": )" + connect_responses + R"(},
             {"match": "^devices$", "stdout": )" + devices + "}]";
}

TEST(ConnectWifiAdb, ConfirmsTheTargetInTheDeviceList) {
  FakeAdb fake;
  fake.rules(connect_rules(R"([{"stdout": "already connected to 127.0.0.1:5555\n"}])",
                           R"("List of devices attached\nR5CT\tdevice\n127.0.0.1:5555\tdevice\n")"));
  // The address is trimmed and the default port 5555 is appended. "already connected" counts as
  // success.
  auto r = connect_wifi_adb(" 127.0.0.1 ", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  // The result is a JSON array of every serial whose state is "device", not only the target.
  EXPECT_EQ(*r, R"(["R5CT","127.0.0.1:5555"])");
  EXPECT_EQ(fake.calls()[0], R"(["connect", "127.0.0.1:5555"])");

  auto disconnected = disconnect_wifi_adb("127.0.0.1", std::nullopt);
  EXPECT_FALSE(disconnected.ok());  // no rule answers "disconnect": exit 1
  fake.rules(R"([{"match": "^disconnect 127.0.0.1:6000$", "stdout": "error: no such device"}])");
  // The rule answers with exit 0. The "error: no such device" text in stdout is still accepted,
  // and the result is JSON null.
  auto dropped = disconnect_wifi_adb("127.0.0.1", uint16_t{6000});
  ASSERT_TRUE(dropped.ok()) << dropped.error();
  EXPECT_EQ(*dropped, "null");
}

TEST(ConnectWifiAdb, FailureTexts) {
  Listener open_port;
  Listener closed_port;
  // The port is kept and the listener is closed, so a probe to that port is refused.
  const uint16_t closed = closed_port.port;
  close(closed_port.fd);
  // Set to -1 so that the destructor does not close the same descriptor number again, when it may
  // already belong to something else.
  closed_port.fd = -1;
  const std::string open_target = "127.0.0.1:" + std::to_string(open_port.port);
  const std::string closed_target = "127.0.0.1:" + std::to_string(closed);

  struct Case {
    const char* name;
    std::string ip;
    std::optional<uint16_t> port;
    std::string connect_responses;
    std::string devices;
    std::string expected;  // empty: success
    size_t connect_calls;
  };
  // A plain refusal is reported at once. "No route to host" starts a TCP probe: if the probe
  // reaches the address, one more connect decides the result; if not, the probe's error is
  // reported. A target that is not listed as device fails with adb's output, or "无输出" if there is
  // none. IPv6 targets get no brackets. An invalid port or address fails before any connect.
  const Case cases[] = {
      {"refused: no probe, no retry", "127.0.0.1", uint16_t{5555},
       R"([{"stdout": "failed to connect to '127.0.0.1:5555': Connection refused\n"}])", R"("")",
       "连接无线 ADB 失败: failed to connect to '127.0.0.1:5555': Connection refused", 1},
      {"no route, reachable: the retry decides (success)", "127.0.0.1", open_port.port,
       R"([{"stdout": "failed to connect: No route to host"}, {"stdout": "connected to )" + open_target + R"("}])",
       R"("List\n)" + open_target + R"(\tdevice\n")", "", 2},
      {"no route, reachable: the retry fails", "127.0.0.1", open_port.port,
       R"([{"stdout": "failed to connect: No route to host"}, {"stdout": "unable to connect again"}])",
       R"("")", "连接无线 ADB 失败: unable to connect again", 2},
      {"no route, unreachable: probe text", "127.0.0.1", closed,
       R"([{"stdout": "cannot connect: no route to host"}])", R"("")",
       "无法访问无线 ADB 地址 " + closed_target + ": Connection refused", 1},
      {"target listed offline", "127.0.0.1", uint16_t{5555},
       R"([{"stdout": "connected to 127.0.0.1:5555"}])", R"("List\n127.0.0.1:5555\toffline\n")",
       "无线 ADB 未出现在设备列表中（目标 127.0.0.1:5555，ADB 返回: connected to 127.0.0.1:5555）", 1},
      {"empty connect output", "127.0.0.1", uint16_t{5555}, R"([{"stdout": ""}])", R"("List\n")",
       "无线 ADB 未出现在设备列表中（目标 127.0.0.1:5555，ADB 返回: 无输出）", 1},
      {"ipv6 target has no brackets", "::1", uint16_t{5555}, R"([{"stdout": ""}])",
       R"("List\n::1:5555\tdevice\n")", "", 1},
      {"port zero", "127.0.0.1", uint16_t{0}, R"([{"stdout": ""}])", R"("")", "无线 ADB 端口无效", 0},
      {"bad address", "192.168.01.5", std::nullopt, R"([{"stdout": ""}])", R"("")",
       "无线 ADB IP 地址格式无效", 0},
  };
  for (const auto& c : cases) {
    FakeAdb fake;
    fake.rules(connect_rules(c.connect_responses, c.devices));
    auto r = connect_wifi_adb(c.ip, c.port);
    if (c.expected.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.expected) << c.name;
    }
    size_t connects = 0;
    // A call counts if its recorded argv starts with ["connect". rfind(..., 0) == 0 is a prefix
    // test, and the bool adds 0 or 1.
    for (const auto& call : fake.calls()) connects += call.rfind("[\"connect\"", 0) == 0;
    EXPECT_EQ(connects, c.connect_calls) << c.name;
  }
}

}  // namespace
}  // namespace tavrin
