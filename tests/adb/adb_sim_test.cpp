// The adb layer and wireless debugging against the simulated phone through the real adb.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "adb/adb.h"
#include "adb/wifi_adb.h"
#include "device/device_list.h"
#include "phone_sim/phone_sim.h"
#include "phone_sim/start_sim.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::start_sim;

// Each test starts its own simulator and stops at once if it is missing, since every later call
// needs its serial.
TEST(SimAdb, ShellTextAndDeadlineText) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  // adb_shell_text returns the command's stdout as is; this size is the simulator's default answer
  // to "wm size".
  EXPECT_EQ(adb_shell_text(sim->serial(), never_cancelled, "wm size", "读取分辨率"),
            "Physical size: 1080x2400\n");
  // A failing shell command still yields what it printed.
  sim->control(R"({"op":"answer","command":"^dumpsys gfxinfo","stdout":"partial\n","exit":3})");
  // The rule makes the command exit with 3, yet its stdout still comes back, so a nonzero exit
  // does not turn the call into an error.
  EXPECT_EQ(adb_shell_text(sim->serial(), never_cancelled, "dumpsys gfxinfo", "读取"), "partial\n");

  // run_adb_text takes an absolute deadline on the monotonic clock, not a duration.
  auto text = run_adb_text(sim->serial(), {"shell", "wm", "size"}, monotonic_now() + 20s);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "Physical size: 1080x2400\n");

  // The hang fault keeps this command from ever answering, so only the 1 s deadline below ends the
  // call, and it does so with the timeout error text.
  sim->control(R"({"op":"fault","kind":"hang","command":"^dumpsys SurfaceFlinger"})");
  const auto start = monotonic_now();
  auto hung = run_adb_text(sim->serial(), {"shell", "dumpsys", "SurfaceFlinger"}, start + 1s);
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error(), "读取分辨率信息超时，请检查手机 USB 调试授权或 ADB 状态");
}

TEST(SimAdb, PushLandsOnThePhoneAndFailuresAreRetried) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  // The space in the file name checks that the local path still reaches adb whole.
  const fs::path local = sim->home() / "local file.sh";
  std::ofstream(local) << "echo hi\n";
  auto pushed = adb_push(sim->serial(), local.string(), "/data/local/tmp/tavrin_collector.sh",
                         "推送脚本", never_cancelled);
  ASSERT_TRUE(pushed.ok()) << pushed.error();
  // device_files() mirrors the phone's file system on the host, so the pushed bytes can be read
  // back directly.
  std::ifstream on_phone(sim->device_files() / "data/local/tmp/tavrin_collector.sh");
  std::string content((std::istreambuf_iterator<char>(on_phone)), {});
  EXPECT_EQ(content, "echo hi\n");

  // With "times":1 only the first push fails, so success here shows that adb_push tries again.
  sim->control(R"({"op":"fault","kind":"push_fail","command":"x\\.dex$","times":1})");
  auto retried = adb_push(sim->serial(), local.string(), "/data/local/tmp/x.dex", "推送 dex", never_cancelled);
  EXPECT_TRUE(retried.ok()) << retried.error();

  // Without "times" the fault stays, so every attempt fails; rfind(..., 0) == 0 checks that the
  // error starts with the label followed by "失败".
  sim->control(R"({"op":"fault","kind":"push_fail","command":"y\\.dex$"})");
  auto failed = adb_push(sim->serial(), local.string(), "/data/local/tmp/y.dex", "推送 dex", never_cancelled);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("推送 dex失败", 0), 0u) << failed.error();

  // A missing local file also fails, and its error carries ": " after the label with a reason
  // behind it.
  auto missing = adb_push(sim->serial(), (sim->home() / "absent").string(), "/data/local/tmp/z",
                          "推送 dex", never_cancelled);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("推送 dex失败: ", 0), 0u) << missing.error();
}

TEST(SimWifiAdb, EnableConnectDisconnectOverLoopback) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  // With no port given, the JSON reply names port 5555 and the target "ip:port".
  auto enabled = enable_wifi_adb(sim->serial(), std::nullopt);
  ASSERT_TRUE(enabled.ok()) << enabled.error();
  EXPECT_EQ(*enabled,
            "{\"ip\":\"192.168.1.23\",\"port\":5555,\"target\":\"192.168.1.23:5555\","
            "\"message\":\"无线模式已开启，拔掉 USB 后点击无线连接\"}");

  // The simulator itself listens on loopback: connecting to it confirms it in the list.
  const uint16_t port = static_cast<uint16_t>(sim->adb_port());
  // The reply is the device list as JSON, which must hold the simulator's serial as a quoted
  // string.
  auto connected = connect_wifi_adb("127.0.0.1", port);
  ASSERT_TRUE(connected.ok()) << connected.error();
  EXPECT_NE(connected->find("\"" + sim->serial() + "\""), std::string::npos) << *connected;

  // The spaces around the host check that it is trimmed; the reply is the JSON "null", and
  // list_devices then finds no device at all.
  auto dropped = disconnect_wifi_adb(" 127.0.0.1 ", port);
  ASSERT_TRUE(dropped.ok()) << dropped.error();
  EXPECT_EQ(*dropped, "null");
  auto listed = list_devices();
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
}

TEST(SimWifiAdb, NoWifiRouteStopsBeforeTcpip) {
  auto sim = start_sim("legacy_android9");  // its only route is eth0, with a src
  ASSERT_TRUE(sim);
  // The only default route is on eth0, so no address is found and the call must fail before tcpip;
  // the simulator's command log proves tcpip was never sent.
  sim->control(R"({"op":"answer","command":"^ip route","stdout":"default via 10.0.0.1 dev eth0\n"})");
  auto r = enable_wifi_adb(sim->serial(), uint16_t{5557});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "无法获取设备 IP，请确保设备已连接 WiFi");
  for (const auto& line : sim->commands()) EXPECT_EQ(line.find("tcpip"), std::string::npos) << line;
}

}  // namespace
}  // namespace tavrin
