// The adb layer's own services: package names, reports folder, resources, adb candidates and
// the pure pieces of wireless debugging.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "adb/adb.h"
#include "adb/wifi_adb.h"
#include "journal/sessions_folder.h"
#include "platform/resources.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets or clears environment variables for one test and puts them back afterwards.
class EnvGuard {
 public:
  // An unset variable is kept as nullopt, so that restoring can tell it apart from an empty value
  // and unset it again.
  explicit EnvGuard(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      const char* v = getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~EnvGuard() {
    for (const auto& [n, v] : saved_) {
      if (v) setenv(n.c_str(), v->c_str(), 1);
      else unsetenv(n.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

fs::path scratch_dir(const std::string& name) {
  // The process id makes the path unique per run, and removing it first keeps leftovers from
  // earlier runs out of the test.
  const fs::path dir = fs::temp_directory_path() / ("tavrin_adb_" + name + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(PackageName, Validity) {
  for (const char* ok : {"com.example.app", "_a.b1", "app", "A.B_C.d9", "a"}) {
    EXPECT_TRUE(is_valid_package_name(ok)) << ok;
  }
  // The bad names show the rules: segments are joined by single dots and none is empty; each
  // segment starts with a letter or underscore, not a digit; only ASCII letters, digits and
  // underscores are allowed; the length is at most 255.
  for (const char* bad : {"com..app", ".com.app", "com.app.", "1com.app", "com.app-x", "", "com.1x",
                          "com.app x", "com.app;rm", "com.\xC3\xA9t\xC3\xA9", "com/app", "."}) {
    EXPECT_FALSE(is_valid_package_name(bad)) << bad;
  }
  EXPECT_TRUE(is_valid_package_name(std::string(255, 'a')));
  EXPECT_FALSE(is_valid_package_name(std::string(256, 'a')));
}

TEST(ReportsDir, ProfileFolderThenHome) {
  EnvGuard env({"USERPROFILE", "HOME"});
  const fs::path profile = scratch_dir("profile");
  const fs::path home = scratch_dir("home");

  // When both are set, USERPROFILE wins. The TAVRIN_Reports folder inside it is created if absent.
  setenv("USERPROFILE", profile.c_str(), 1);
  setenv("HOME", home.c_str(), 1);
  auto dir = reports_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, (profile / "TAVRIN_Reports").string());
  EXPECT_TRUE(fs::is_directory(*dir));
  EXPECT_TRUE(reports_dir().ok());  // an existing folder is no failure

  unsetenv("USERPROFILE");
  EXPECT_EQ(*reports_dir(), (home / "TAVRIN_Reports").string());

  setenv("USERPROFILE", "\xff\xfe", 1);  // not valid text: falls back to HOME
  EXPECT_EQ(*reports_dir(), (home / "TAVRIN_Reports").string());

  // sessions_dir follows the same choice of base folder and creates "sessions" under
  // TAVRIN_Reports.
  auto sessions = sessions_dir();
  ASSERT_TRUE(sessions.ok());
  EXPECT_EQ(sessions->string(), (home / "TAVRIN_Reports" / "sessions").string());
  EXPECT_TRUE(fs::is_directory(*sessions));

  unsetenv("USERPROFILE");
  unsetenv("HOME");
  auto none = reports_dir();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "找不到用户目录");

  // A file where the folder's parent should be: creation fails (no permissions involved).
  const fs::path blocker = home / "a_file";
  std::ofstream(blocker) << "x";
  // HOME points below a regular file, so creating the directories fails without any permission
  // problem.
  setenv("HOME", (blocker / "deeper").c_str(), 1);
  auto blocked = reports_dir();
  ASSERT_FALSE(blocked.ok());
  // The error must start with the prefix and carry some reason after it.
  EXPECT_EQ(blocked.error().rfind("创建目录失败: ", 0), 0u) << blocked.error();
  EXPECT_GT(blocked.error().size(), std::string("创建目录失败: ").size());

  fs::remove_all(profile);
  fs::remove_all(home);
}

TEST(ReportsDir, EmptyProfileVariableMeansTheWorkingFolder) {
  EnvGuard env({"USERPROFILE"});
  const fs::path cwd = scratch_dir("cwd");
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  // An empty value is used as it is, not replaced by HOME, so the folder path becomes the bare
  // relative "TAVRIN_Reports".
  setenv("USERPROFILE", "", 1);
  auto dir = reports_dir();
  // The working directory is restored before the asserts, so a failing assert cannot leave the
  // process inside the scratch folder.
  fs::current_path(before);
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, "TAVRIN_Reports");
  EXPECT_TRUE(fs::is_directory(cwd / "TAVRIN_Reports"));
  fs::remove_all(cwd);
}

TEST(ResourcePath, FoundMissingOrNoFolder) {
  const fs::path res = scratch_dir("resources");
  fs::create_directories(res / "scripts");
  std::ofstream(res / "scripts" / "fps_detect.py") << "#";
  set_resources_dir(res.string());

  auto found = resolve_resource_path("scripts/fps_detect.py");
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, (res / "scripts" / "fps_detect.py").string());

  // A missing resource is reported with its full joined path.
  auto missing = resolve_resource_path("apk/tavrin-overlay.apk");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "缺少应用资源: " + (res / "apk" / "tavrin-overlay.apk").string());

  // A resolver that fails gives its reason behind a fixed prefix.
  set_resources_dir_resolver([]() -> Result<std::string> { return fail("窗口尚未就绪"); });
  auto no_dir = resolve_resource_path("scripts/fps_detect.py");
  ASSERT_FALSE(no_dir.ok());
  EXPECT_EQ(no_dir.error(), "无法定位应用资源目录: 窗口尚未就绪");
  // An empty resolver replaces the failing one before the scratch folder is removed.
  set_resources_dir_resolver({});
  fs::remove_all(res);
}

TEST(AdbPath, CandidatesInOrderWithDotDotKept) {
  // The four candidates are tried in this order, and ".." is kept as text, not normalised.
  EXPECT_EQ(adb_path_candidates("/opt/tavrin"),
            (std::vector<std::string>{"/opt/tavrin/platform-tools/adb",
                                      "/opt/tavrin/resources/platform-tools/adb",
                                      "/opt/tavrin/../Resources/platform-tools/adb",
                                      "/opt/tavrin/../resources/platform-tools/adb"}));
}

TEST(DeadlineRunner, StepTimeOutIsCappedWithSubSecondPrecision) {
  // The step timeout is the smaller of the time left and 8 s, kept to the millisecond: 3500 ms
  // stays 3500 ms and 30 s becomes 8 s.
  EXPECT_EQ(detection_step_timeout(3500ms), 3500ms);
  EXPECT_EQ(detection_step_timeout(30s), 8s);
  EXPECT_EQ(detection_step_timeout(8s), 8s);
}

TEST(WifiAdb, AddressCheck) {
  // Surrounding whitespace is trimmed. IPv4, IPv6 and IPv4-mapped IPv6 are accepted, and the
  // letter case is kept.
  const std::pair<const char*, const char*> accepted[] = {
      {"192.168.1.5", "192.168.1.5"},
      {"  10.0.0.2 \t", "10.0.0.2"},
      {"fe80::1", "fe80::1"},
      {"::ffff:192.168.1.5", "::ffff:192.168.1.5"},
      {"2001:DB8::1", "2001:DB8::1"},  // not normalised
  };
  for (const auto& [in, out] : accepted) {
    auto r = check_wifi_adb_address(in);
    ASSERT_TRUE(r.ok()) << in;
    EXPECT_EQ(*r, out);
  }
  // Leading zeros, a fifth octet, a port, brackets, a zone suffix, a hostname, empty text, shell
  // characters and an octet above 255 are all rejected, each with the same error.
  for (const char* bad : {"192.168.01.5", "1.2.3.4.5", "192.168.1.5:5555", "[::1]", "fe80::1%wlan0",
                          "phone.local", "", "1.2.3.4;reboot", "256.0.0.1"}) {
    auto r = check_wifi_adb_address(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "无线 ADB IP 地址格式无效");
  }
}

TEST(WifiAdb, ConnectOutputClassification) {
  // The two success phrases and empty output all give nullopt, so only known failure markers count
  // as failure.
  EXPECT_EQ(classify_adb_connect_output("connected to 192.168.1.5:5555\n"), std::nullopt);
  EXPECT_EQ(classify_adb_connect_output("already connected to 192.168.1.5:5555"), std::nullopt);
  EXPECT_EQ(classify_adb_connect_output(""), std::nullopt);
  EXPECT_EQ(classify_adb_connect_output(
                "  failed to connect to '192.168.1.5:5555': Connection refused\n"),
            "failed to connect to '192.168.1.5:5555': Connection refused");
  // The markers match without regard to case, and the trimmed original text is returned.
  EXPECT_EQ(classify_adb_connect_output("Unable To Connect to 1.2.3.4"), "Unable To Connect to 1.2.3.4");
  EXPECT_EQ(classify_adb_connect_output("cannot connect to daemon"), "cannot connect to daemon");
  EXPECT_EQ(classify_adb_connect_output("x: No route to host"), "x: No route to host");
}

TEST(WifiAdb, DeviceLinesAndRouteSource) {
  // The first line is skipped as a header. A line is kept only when the field before the first tab
  // is followed by exactly "device"; a trailing \r is ignored, further tab fields are allowed, and
  // a space as separator is not.
  EXPECT_EQ(filter_adb_device_lines("a\tdevice\nb\tdevice\r\nc\toffline\nd device\ne\tdevice\tx"),
            (std::vector<std::string>{"b", "e"}));

  struct Route {
    const char* name;
    const char* table;
    std::optional<std::string> address;
  };
  // A wifi interface line wins over earlier lines. Otherwise the first line with a src address is
  // used. A src with nothing after it yields no address, and the search goes on to the next line.
  const Route routes[] = {
      {"wifi line wins over an earlier mobile line",
       "10.0.0.0/8 dev rmnet_data0 proto kernel scope link src 10.12.0.7\n"
       "192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.23\n",
       "192.168.1.23"},
      {"no wifi line: first line with src",
       "default via 10.0.0.1 dev eth0\n10.0.0.0/8 dev eth0 proto kernel src 10.0.0.9\n"
       "172.16.0.0/12 dev eth1 src 172.16.0.3\n",
       "10.0.0.9"},
      {"src at end of line yields nothing, next line answers",
       "192.168.1.0/24 dev wlan0 src\r\n172.16.0.0/12 dev eth1 src 172.16.0.3\r\n", "172.16.0.3"},
      {"no src at all", "default via 10.0.0.1 dev eth0\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"tab after src: found by the second pass", "x dev wifi0\tsrc\t10.1.1.1", "10.1.1.1"},
  };
  for (const auto& r : routes) EXPECT_EQ(find_route_source_address(r.table), r.address) << r.name;

  WirelessAdbTarget t{"192.168.1.23", 5555, "192.168.1.23:5555", "无线模式已开启，拔掉 USB 后点击无线连接"};
  // The same fixed field order and text as enable_wifi_adb, so both produce identical JSON.
  EXPECT_EQ(serialize_wireless_adb_target(t),
            "{\"ip\":\"192.168.1.23\",\"port\":5555,\"target\":\"192.168.1.23:5555\","
            "\"message\":\"无线模式已开启，拔掉 USB 后点击无线连接\"}");
}

}  // namespace
}  // namespace tavrin
