// Every device command against the simulated phone through Debian's real adb.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "device/captures.h"
#include "device/device_info.h"
#include "device/device_list.h"
#include "device/foreground_app.h"
#include "device/running_apps.h"
#include "device/scratch_reports.h"
#include "phone_sim/phone_sim.h"
#include "phone_sim/start_sim.h"
#include "process/test_support.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::start_sim;
using test::ScratchReports;

// The freshly started simulator must be the only serial adb reports; after the offline control op
// the listing itself keeps succeeding and must simply become empty.
TEST(SimDevices, ListsTheSimulatorUntilItGoesOffline) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  auto listed = list_devices();
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(*listed, std::vector<std::string>{sim->serial()});

  sim->control(R"({"op":"offline"})");
  bool gone = false;
  // Polls up to 100 times with a 100 ms sleep between tries, so the device gets about ten seconds
  // to drop out before the test fails.
  for (int i = 0; i < 100 && !gone; ++i) {  // adb notices the dead transport on its own time
    auto again = list_devices();
    ASSERT_TRUE(again.ok()) << again.error();
    gone = again->empty();
    if (!gone) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(gone);
}

// Each profile's facts are compared against the whole JSON text, so key order, every value quoted
// as a string except the boolean root_status, and the exact refresh-rate digits all matter.
TEST(SimDeviceFacts, EachProfile) {
  struct Case {
    const char* profile;
    const char* json_after_serial;
  };
  // The legacy profile expects empty model and cpu_type strings, so a fact can be empty while the
  // call as a whole still succeeds.
  const Case cases[] = {
      {"pixel8_android14",
       R"("model":"Pixel 8","brand":"google","android_version":"14","sdk_version":"34","cpu_type":"Tensor G3","cpu_abi":"arm64-v8a","cpu_cores":"9","gpu_type":"Mali-G715","ram_size":"7649 MB","resolution":"1080x2400","refresh_rate":"120.00001","root_status":false})"},
      {"xiaomi_android13",
       R"("model":"23127PN0CC","brand":"Xiaomi","android_version":"13","sdk_version":"33","cpu_type":"SM8650","cpu_abi":"arm64-v8a","cpu_cores":"8","gpu_type":"Adreno 750","ram_size":"15360 MB","resolution":"1200x2670","refresh_rate":"60.000004","root_status":true})"},
      {"oppo_android12",
       R"("model":"PFFM10","brand":"OPPO","android_version":"12","sdk_version":"31","cpu_type":"MT6893","cpu_abi":"arm64-v8a","cpu_cores":"8","gpu_type":"Mali-G77 MC9","ram_size":"7434 MB","resolution":"1080x2400","refresh_rate":"90.0","root_status":false})"},
      {"legacy_android9",
       R"("model":"","brand":"HUAWEI","android_version":"9","sdk_version":"28","cpu_type":"","cpu_abi":"arm64-v8a","cpu_cores":"8","gpu_type":"Mali-G72","ram_size":"5632 MB","resolution":"1080x2160","refresh_rate":"60","root_status":false})"},
  };
  for (const auto& c : cases) {
    auto sim = start_sim(c.profile);
    ASSERT_TRUE(sim) << c.profile;
    auto json = get_device_info(sim->serial());
    ASSERT_TRUE(json.ok()) << json.error();
    // The serial is spliced in first because it is only known once start_sim has run; the rest of
    // the object must follow it verbatim.
    EXPECT_EQ(*json, "{\"serial\":\"" + sim->serial() + "\"," + c.json_after_serial) << c.profile;
  }
}

TEST(SimDeviceFacts, HungAndFailingQueriesOnlyLoseTheirFact) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  // The fault rules pick shell commands by the pattern in command: the wm size query hangs, while
  // getprop exits 1 with text only on stderr.
  sim->control(R"({"op":"fault","kind":"hang","command":"^wm size"})");
  sim->control(R"({"op":"fault","kind":"exit","command":"^getprop","exit":1,"stderr":"boom"})");
  // The token passed is never_cancelled, so the hung wm size query must be cut off by a limit
  // inside the query itself, or this call would not return; the other facts keep the values the
  // first profile above expects.
  auto info = query_device_info(sim->serial(), never_cancelled);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->resolution, "");
  EXPECT_EQ(info->model, "");           // getprop failed and printed nothing on stdout
  EXPECT_EQ(info->gpu_type, "Mali-G715");
  EXPECT_EQ(info->ram_size, "7649 MB");
}

// With the transport gone every query fails, yet the call still succeeds and returns the serial
// plus defaults: cpu_cores 8, refresh_rate 60, root_status false.
TEST(SimDeviceFacts, OfflinePhoneGivesDefaults) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  const std::string serial = sim->serial();
  sim->control(R"({"op":"offline"})");
  // Descriptors are counted before the query so the check after it shows that the pipes of every
  // failed adb run were closed.
  const int fds = test::open_fd_count();
  auto info = query_device_info(serial, never_cancelled);
  EXPECT_TRUE(test::fd_count_returns_to(fds));
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->serial, serial);
  EXPECT_EQ(info->model, "");
  EXPECT_EQ(info->cpu_cores, "8");
  EXPECT_EQ(info->refresh_rate, "60");
  EXPECT_FALSE(info->root_status);
}

// Flattens each app into one pipe-separated line so a whole listing compares as one string; the fg
// and sys markers appear only when their flags are set, and cpu_usage is left out here and checked
// on its own below.
std::string listing_summary(const std::vector<RunningApp>& apps) {
  std::string s;
  for (const auto& a : apps) {
    s += a.package_name + "|" + a.app_name + "|" + std::to_string(a.pid) + "|" +
         std::to_string(a.memory_mb) + "|" + std::to_string(a.process_count) +
         (a.is_foreground ? "|fg" : "") + (a.is_system ? "|sys" : "") + "\n";
  }
  return s;
}

// has_cpu says whether any app should report cpu_usage above zero, which turns on whether the
// profile's ps output has a %CPU column.
TEST(SimRunningApps, EachProfile) {
  struct Case {
    const char* profile;
    const char* summary;
    bool has_cpu;
  };
  const Case cases[] = {
      {"pixel8_android14",
       "com.miHoYo.Yuanshen|原神|3104|969|2|fg\n"
       "com.tencent.mm|微信|4410|180|2\n"
       "com.google.android.apps.nexuslauncher|nexuslauncher|2210|144|1|sys\n",
       true},
      {"legacy_android9",  // ps without %CPU, no launcher query: every app package is listed
       "com.example.game|game|2400|468|2|fg\n"
       "com.android.systemui|系统界面|1100|107|1|sys\n"
       "com.huawei.android.launcher|launcher|1500|87|1|sys\n",
       false},
  };
  for (const auto& c : cases) {
    auto sim = start_sim(c.profile);
    ASSERT_TRUE(sim);
    auto apps = list_running_apps(sim->serial());
    ASSERT_TRUE(apps.ok()) << apps.error();
    EXPECT_EQ(listing_summary(*apps), c.summary) << c.profile;
    bool any_cpu = false;
    // A single app with cpu_usage above zero sets the flag, so the legacy profile must leave every
    // app at zero.
    for (const auto& a : *apps) any_cpu |= a.cpu_usage > 0;
    EXPECT_EQ(any_cpu, c.has_cpu) << c.profile;
  }
}

// A failing ps makes the whole listing fail, with the device's stderr text appended after a fixed
// prefix.
TEST(SimRunningApps, ProcessTableFailureText) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  sim->control(R"({"op":"fault","kind":"exit","command":"^ps ","exit":1,"stderr":"ps: permission denied"})");
  auto r = get_running_apps(sim->serial());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "读取设备进程失败: ps: permission denied");
}

// detect_foreground_app takes an absolute deadline on the monotonic clock, here 20 seconds ahead;
// the second call must see the package the foreground control op switched to.
TEST(SimForegroundApp, FollowsTheAppInFront) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  auto first = detect_foreground_app(sim->serial(), monotonic_now() + 20s);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, "com.miHoYo.Yuanshen");
  sim->control(R"({"op":"foreground","package":"com.example.game"})");
  auto second = detect_foreground_app(sim->serial(), monotonic_now() + 20s);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, "com.example.game");
}

// Reads the whole file in binary mode so ZIP bytes and trace text come back unchanged; a missing
// file gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One capture must leave exactly one atrace_ file in the reports folder, return its path, and
// delete the file it wrote on the device.
TEST(SimTraceCapture, CapturesPullsAndCleansUp) {
  ScratchReports scratch;
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  sim->control(R"({"op":"set","atrace_seconds_scale":0.01})");
  auto r = capture_perfetto_trace(sim->serial(), uint64_t{1}, std::vector<std::string>{"gfx", "sched"});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(scratch.files().size(), 1u);
  const fs::path local = scratch.files()[0];
  // The result is the local path wrapped in double quotes, that is, a JSON string value.
  EXPECT_EQ(*r, "\"" + local.string() + "\"");
  EXPECT_EQ(local.filename().string().rfind("atrace_", 0), 0u);
  EXPECT_NE(read_file(local).find("tracing_mark_write"), std::string::npos);
  // Checks the simulator's file tree directly: the remote tmp file must be gone after the pull.
  EXPECT_FALSE(fs::exists(sim->device_files() / "data/local/tmp/tavrin_atrace.txt"));

  // nosuchcat passes the local category rules, so the refusal comes from the device, and atrace's
  // own error text is passed through after the prefix.
  auto unknown = capture_perfetto_trace(sim->serial(), uint64_t{1}, std::vector<std::string>{"nosuchcat"});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "atrace 执行失败: error: unknown tracing category \"nosuchcat\"");
}

// Covers three simulator modes: a complete archive is kept, while truncated or failed generation
// leaves no file behind and reports an error.
TEST(SimBugreport, CompleteArchiveOrNothing) {
  ScratchReports scratch;
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  auto ok = capture_bugreport(sim->serial());
  ASSERT_TRUE(ok.ok()) << ok.error();
  ASSERT_EQ(scratch.files().size(), 1u);
  const std::string name = scratch.files()[0].filename();
  EXPECT_EQ(name.rfind("bugreport_", 0), 0u) << name;
  // The length works out to 10 + 10 + 1 + 36 + 4 = 61 characters, the first 10 being the
  // bugreport_ prefix.
  EXPECT_EQ(name.size(), std::string("bugreport_").size() + 10 + 1 + 36 + 4) << name;
  // The first four bytes must be the ZIP local-file-header signature.
  EXPECT_EQ(read_file(scratch.files()[0]).substr(0, 4), std::string("PK\x03\x04", 4));
  // The kept archive is removed so the next two captures can demand an empty reports folder.
  fs::remove(scratch.files()[0]);

  sim->control(R"({"op":"set","bugreport":"truncated"})");
  auto truncated = capture_bugreport(sim->serial());
  ASSERT_FALSE(truncated.ok());
  EXPECT_EQ(truncated.error(), "Bugreport ZIP 尚未完整写入");
  EXPECT_TRUE(scratch.files().empty());

  sim->control(R"({"op":"set","bugreport":"fail"})");
  auto failed = capture_bugreport(sim->serial());
  ASSERT_FALSE(failed.ok());
  // Only the prefix is compared because the message goes on with the exit code.
  EXPECT_EQ(failed.error().rfind("Bugreport 生成失败（exit code: ", 0), 0u) << failed.error();
  EXPECT_TRUE(scratch.files().empty());
}

}  // namespace
}  // namespace tavrin
