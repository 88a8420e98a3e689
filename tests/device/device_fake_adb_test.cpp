// Device commands against the fake adb beside this executable: adb's failures, odd output
// and the exact command lines sent to the phone.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "adb/fake_adb_support.h"
#include "device/captures.h"
#include "device/device_info.h"
#include "device/device_list.h"
#include "device/foreground_app.h"
#include "device/running_apps.h"
#include "device/scratch_reports.h"
#include "process/test_support.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeAdb;
using test::ScratchReports;

// Appended to an operation's name to make its timeout error. The hang tests build their expected
// messages from it.
const char kTimeoutSuffix[] = "超时，请检查手机 USB 调试授权或 ADB 状态";

TEST(GetDevices, ListsReadyDevicesAndReportsAdbFailures) {
  FakeAdb fake;
  // Each mode makes the fake adb print a prepared answer. "usb" lists exactly one ready device.
  fake.mode("usb");
  auto listed = get_devices();
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(*listed, R"(["R5CT40ABCDE"])");
  // calls() records each invocation's arguments as a JSON array, newest last.
  EXPECT_EQ(fake.calls().back(), R"(["devices"])");

  // Unreadable output is not an error, just an empty list.
  fake.mode("garbage");
  auto garbage = get_devices();
  ASSERT_TRUE(garbage.ok());
  EXPECT_EQ(*garbage, "[]");

  struct Case {
    const char* err;
    const char* expected;
  };
  // A nonzero exit fails even when stdout lists a device. The error is the prefix plus stderr with
  // outer blanks and line feeds trimmed, or the bare prefix when stderr is empty.
  for (const Case& c : {Case{" * daemon not running\nerror: cannot bind\n",
                             "读取设备列表失败: * daemon not running\nerror: cannot bind"},
                        Case{"", "读取设备列表失败"}}) {
    fake.canned("List of devices attached\nA\tdevice\n", c.err, 1);
    auto r = get_devices();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
  }
}

// After the timeout, the adb child must be gone and the open descriptor count must return to what
// it was before the call.
TEST(GetDevices, HangingAdbTimesOutAndLeavesNothing) {
  FakeAdb fake;
  const int fds = test::open_fd_count();
  fake.mode("hang");
  auto r = get_devices();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::string("读取设备列表") + kTimeoutSuffix);
  EXPECT_TRUE(test::no_child_left());
  EXPECT_TRUE(test::fd_count_returns_to(fds));
}

// Each rule's match is a regular expression tested against the call. The trailing $ ties it to the
// end of the shell command, and escaped pipes and brackets match literally. The su rule exits 127,
// which reads as no root.
const char kFactRules[] = R"([
  {"match": "shell getprop$", "stdout": "[ro.product.model]: [Phone X]\r\n[ro.product.brand]: [Acme]\r\n[ro.build.version.release]: [13]\r\n[ro.build.version.sdk]: [33]\r\n[ro.soc.model]: [SM8550]\r\n[ro.product.cpu.abi]: [arm64-v8a]\r\n"},
  {"match": "shell ls /sys/devices/system/cpu/ \\| grep -c 'cpu\\[0-9\\]'$", "stdout": "8\n"},
  {"match": "shell dumpsys SurfaceFlinger \\| grep 'GLES:'$", "stdout": "GLES: Qualcomm, Adreno (TM) 740, OpenGL ES 3.2\n"},
  {"match": "shell cat /proc/meminfo \\| head -1$", "stdout": "MemTotal:       11534336 kB\n"},
  {"match": "shell wm size$", "stdout": "Physical size: 1440x3200\nOverride size: 1080x2400\n"},
  {"match": "shell dumpsys display \\| grep renderFrameRate$", "stdout": "renderFrameRate 120.0, x\n"},
  {"match": "shell su -c id$", "stdout": "", "stderr": "su: not found", "exit": 127}
])";

TEST(DeviceFacts, SevenQueriesEachOneShellArgument) {
  FakeAdb fake;
  fake.rules(kFactRules);
  auto json = get_device_info("SER 1");
  ASSERT_TRUE(json.ok()) << json.error();
  // The expected values: 11534336 kB / 1024 = 11264 MB; the physical size wins over the override;
  // the vendor and "(TM)" are cut from the GPU line; the text after renderFrameRate runs up to the
  // comma.
  EXPECT_EQ(*json,
            "{\"serial\":\"SER 1\",\"model\":\"Phone X\",\"brand\":\"Acme\",\"android_version\":\"13\","
            "\"sdk_version\":\"33\",\"cpu_type\":\"SM8550\",\"cpu_abi\":\"arm64-v8a\",\"cpu_cores\":\"8\","
            "\"gpu_type\":\"Adreno 740\",\"ram_size\":\"11264 MB\",\"resolution\":\"1440x3200\","
            "\"refresh_rate\":\"120.0\",\"root_status\":false}");
  const auto calls = fake.calls();
  EXPECT_EQ(calls.size(), 7u);
  // The serial with a blank stays a single argument, and the whole shell command follows as one
  // more argument after "shell".
  for (const auto& call : calls) EXPECT_EQ(call.rfind(R"(["-s", "SER 1", "shell", ")", 0), 0u) << call;
}

TEST(DeviceFacts, CancellationEndsEveryQuery) {
  FakeAdb fake;
  fake.mode("hang");
  std::atomic<bool> stop{false};
  // Cancels after 300 ms, while all seven queries hang, so only the cancel predicate can end them.
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop = true;
  });
  // Asked from the seven query threads at once.
  auto r = query_device_info("S", [&] { return stop.load(); });
  stopper.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "采集准备已取消");
  EXPECT_TRUE(test::no_child_left());

  // A predicate that is already true must fail before any adb process starts.
  const size_t started = fake.calls().size();
  auto already = query_device_info("S", [] { return true; });
  ASSERT_FALSE(already.ok());
  EXPECT_EQ(already.error(), "采集准备已取消");
  EXPECT_EQ(fake.calls().size(), started);  // nothing more was started
}

TEST(DeviceFacts, HangingQueriesFallBackToDefaults) {
  FakeAdb fake;
  // The getprop call matches both rules and gets the first, while every other query matches "."
  // and hangs. So one real answer sits beside six timed-out queries that fall back to defaults.
  fake.rules(R"([{"match": "getprop$", "stdout": "[ro.product.model]: [Slow]\n"},
                 {"match": ".", "hang": true}])");
  auto info = query_device_info("S", never_cancelled);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->model, "Slow");
  EXPECT_EQ(info->cpu_cores, "8");
  EXPECT_EQ(info->refresh_rate, "60");
  EXPECT_EQ(info->ram_size, "");
  EXPECT_FALSE(info->root_status);
  EXPECT_TRUE(test::no_child_left());
}

// Puts the given ps rule or rules first and then answers the other four queries: the top resumed
// activity, launcher activities, third-party packages and input methods.
std::string app_rules(const std::string& ps_rules) {
  return "[" + ps_rules + R"(,
    {"match": "dumpsys activity activities", "stdout": "  topResumedActivity=ActivityRecord{1 u0 com.example.game/.Main t1}\n"},
    {"match": "query-activities", "stdout": "com.other.app/.Main\n"},
    {"match": "pm list packages -3", "stdout": "package:com.example.game\n"},
    {"match": "enabled_input_methods", "stdout": "com.ime.app/.Ime\n"}])";
}

TEST(RunningApps, ListingFromTheFiveQueries) {
  FakeAdb fake;
  // The \\n sequences become line feeds only inside the JSON rule, giving a header and three
  // process rows.
  fake.rules(app_rules(R"({"match": "ps -A -o USER,PID,%CPU,RSS,NAME", "stdout": ")" +
                       std::string("USER PID %CPU RSS NAME\\nu0_a10 100 12.5 204800 com.example.game\\n"
                                   "u0_a11 200 1.0 102400 com.other.app\\nu0_a12 300 1 1 com.hidden.svc\\n") +
                       R"("})"));
  auto json = get_running_apps("S");
  ASSERT_TRUE(json.ok()) << json.error();
  // The game is foreground (top resumed) and not system (listed by -3). com.other.app is listed as
  // system because it has a launcher activity. com.hidden.svc has neither and is left out.
  // memory_mb is 204800 kB / 1024 = 200.
  EXPECT_EQ(*json,
            "[{\"package_name\":\"com.example.game\",\"pid\":100,\"app_name\":\"game\",\"cpu_usage\":12.5,"
            "\"memory_mb\":200,\"is_foreground\":true,\"is_system\":false,\"process_count\":1},"
            "{\"package_name\":\"com.other.app\",\"pid\":200,\"app_name\":\"other\",\"cpu_usage\":1.0,"
            "\"memory_mb\":100,\"is_foreground\":false,\"is_system\":true,\"process_count\":1}]");
  EXPECT_EQ(fake.calls().size(), 5u);
}

TEST(RunningApps, ProcessTableFallbackAndFailures) {
  struct Case {
    const char* name;
    std::string ps_rules;
    std::string expected_error;  // empty: success with CPU 0
  };
  // If ps rejects the %CPU column, a second form without it is tried and CPU reads 0. When both
  // forms fail, the error carries the last stderr that is not blank, here "first". Whitespace-only
  // output and a silent failure each have their own message.
  const Case cases[] = {
      {"ps rejects %CPU: second form",
       R"({"match": "%CPU", "stderr": "bad -o field", "exit": 1},
          {"match": "ps -A -o USER,PID,RSS,NAME", "stdout": "USER PID RSS NAME\nu0_a1 5 2048 com.other.app\n"})",
       ""},
      {"both forms fail: last non-empty stderr",
       R"({"match": "%CPU", "stderr": "first", "exit": 1}, {"match": "ps -A", "stderr": "  ", "exit": 1})",
       "读取设备进程失败: first"},
      {"blank tables", R"({"match": "ps -A", "stdout": " \n\n"})", "读取设备进程失败: 设备返回了空进程列表"},
      {"no cause at all", R"({"match": "ps -A", "exit": 1})", "读取设备进程失败: 设备未返回进程列表"},
  };
  for (const auto& c : cases) {
    FakeAdb fake;
    fake.rules(app_rules(c.ps_rules));
    auto r = list_running_apps("S");
    if (c.expected_error.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      ASSERT_EQ(r->size(), 1u) << c.name;
      EXPECT_EQ((*r)[0].cpu_usage, 0.0);
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.expected_error) << c.name;
    }
  }
}

// Both ps forms hang in turn, and the outer error wraps the inner timeout text.
TEST(RunningApps, HangingProcessTableTimesOutTwice) {
  FakeAdb fake;
  fake.rules(app_rules(R"({"match": "ps -A", "hang": true})"));
  auto r = list_running_apps("S");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), std::string("读取设备进程失败: 读取设备进程") + kTimeoutSuffix);
  EXPECT_TRUE(test::no_child_left());
}

// dumpsys window is asked first, and activities only when the window gives no package because it
// prints nulls or fails. A failed activities call after an empty window, and output with no
// package in it, each give their own error.
TEST(ForegroundApp, WindowThenActivities) {
  struct Case {
    const char* name;
    std::string rules;
    std::string expected;  // package, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"window answers",
       R"([{"match": "dumpsys window$", "stdout": "  mCurrentFocus=Window{1 u0 com.a.game/com.a.game.Main}\r\n"}])",
       "com.a.game", true},
      {"window nulls: activities",
       R"([{"match": "dumpsys window$", "stdout": "mCurrentFocus=null\nmFocusedApp=null\n"},
           {"match": "activities$", "stdout": "  mResumedActivity: ActivityRecord{2 u0 com.b.app/.X t3}\n"}])",
       "com.b.app", true},
      {"window fails: activities",
       R"([{"match": "dumpsys window$", "stdout": "mCurrentFocus=Window{1 u0 com.a.game/.M}", "exit": 1},
           {"match": "activities$", "stdout": "topResumedActivity=ActivityRecord{2 u0 com.c.app/.Y t3}\n"}])",
       "com.c.app", true},
      {"activities fail after an empty window",
       R"([{"match": "dumpsys window$", "stdout": ""}, {"match": "activities$", "exit": 1}])",
       "设备未提供所需的分辨率信息", false},
      {"nothing usable",
       R"([{"match": "dumpsys window$", "stdout": "mCurrentFocus=null"}, {"match": "activities$", "stdout": "none"}])",
       "无法确认前台应用，请打开目标应用后重试", false},
  };
  for (const auto& c : cases) {
    FakeAdb fake;
    fake.rules(c.rules);
    auto r = detect_foreground_app("S", monotonic_now() + 20s);
    ASSERT_EQ(r.ok(), c.ok) << c.name << ": " << (r.ok() ? *r : r.error());
    EXPECT_EQ(r.ok() ? *r : r.error(), c.expected) << c.name;
  }

  FakeAdb fake;
  fake.canned("mCurrentFocus=Window{1 u0 com.a.game/.M}");
  // With a deadline already past, the call fails with a timeout before running adb at all.
  auto late = detect_foreground_app("S", monotonic_now() - 1ms);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "分辨率检测超时，请在应用画面稳定后重试");
  EXPECT_TRUE(fake.calls().empty());
}

// A failing atrace does not lead to removal of the device file. A failed pull, or a pull that
// exits 0 yet leaves no file, ends with rm -f of the device file as the last call. The zero-exit
// case keeps stderr untrimmed in its message.
TEST(TraceCapture, FailureTexts) {
  ScratchReports scratch;
  struct Case {
    const char* name;
    std::string rules;
    std::string expected;
    bool removes_device_file;
  };
  const Case cases[] = {
      {"atrace error output only",
       R"([{"match": "shell atrace", "stderr": "error: unknown tracing category \"x\"\n", "exit": 1}])",
       "atrace 执行失败: error: unknown tracing category \"x\"", false},
      {"pull fails",
       R"([{"match": "shell atrace", "stdout": "done"},
           {"match": " pull ", "stderr": "adb: error: remote object does not exist\n", "exit": 1},
           {"match": "shell rm -f", "stdout": ""}])",
       "Trace 拉取失败: adb: error: remote object does not exist", true},
      {"pull succeeds without a file",
       R"([{"match": "shell atrace", "stdout": "done"},
           {"match": " pull ", "stderr": " odd \n", "exit": 0},
           {"match": "shell rm -f", "stdout": ""}])",
       "Trace 生成失败:  odd \n", true},
  };
  for (const auto& c : cases) {
    FakeAdb fake;
    fake.rules(c.rules);
    auto r = capture_perfetto_trace("S", uint64_t{1}, std::nullopt);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name;
    const auto calls = fake.calls();
    ASSERT_FALSE(calls.empty());
    // A duration of 1 appears as -t 1. With no categories given, the default list is sent, and
    // output is redirected to a file on the device.
    EXPECT_EQ(calls[0],
              R"(["-s", "S", "shell", "atrace -t 1 -b 16384 sched freq idle gfx view > /data/local/tmp/tavrin_atrace.txt"])");
    const bool removed = calls.back() == R"(["-s", "S", "shell", "rm", "-f", "/data/local/tmp/tavrin_atrace.txt"])";
    EXPECT_EQ(removed, c.removes_device_file) << c.name;
  }

  FakeAdb fake;
  fake.canned("");
  // A category containing a blank is refused before any adb call.
  auto refused = capture_perfetto_trace("S", std::nullopt, std::vector<std::string>{"gfx", "a b"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Trace category 参数无效");
  EXPECT_TRUE(fake.calls().empty());
}

TEST(Bugreport, AdbFailureRemovesThePartialFile) {
  ScratchReports scratch;
  FakeAdb fake;
  // An empty stdout, a padded stderr and exit code 1. The message quotes the exit code and the
  // trimmed stderr.
  fake.canned("", " error: device offline \n", 1);
  auto r = capture_bugreport("S");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Bugreport 生成失败（exit code: 1）：error: device offline");
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  // bugreport writes to a hidden .partial.zip name under the reports folder, which is removed on
  // failure, so the scratch folder is left empty.
  EXPECT_NE(calls[0].find(R"(["-s", "S", "bugreport", ")"), std::string::npos);
  EXPECT_NE(calls[0].find("/TAVRIN_Reports/.bugreport_"), std::string::npos);
  EXPECT_NE(calls[0].find(".partial.zip\"]"), std::string::npos);
  EXPECT_TRUE(scratch.files().empty());
}

// Builds a minimal ZIP: a local header signature, 40 filler bytes and a 46-byte central directory,
// then the 22-byte end-of-central-directory record. That record holds one entry, the directory
// size 46 at offset 44 (4 + 40) in little-endian order, and a 16-bit comment length followed by
// the comment.
std::string zip_bytes(const std::string& comment = "") {
  std::string z = std::string("PK\x03\x04", 4) + std::string(40, 'l') + std::string(46, 'c');
  std::string end("PK\x05\x06\0\0\0\0\x01\0\x01\0", 12);
  const uint32_t cd_size = 46, cd_offset = 44;
  for (uint32_t v : {cd_size, cd_offset}) {
    for (int i = 0; i < 4; ++i) end += static_cast<char>((v >> (8 * i)) & 0xff);
  }
  end += static_cast<char>(comment.size() & 0xff);
  end += static_cast<char>(comment.size() >> 8);
  return z + end + comment;
}

// Whatever the outcome, the partial file never survives. Too short or wrong magic counts as empty
// or incomplete. A record whose comment length disagrees with the bytes after it, as with one
// extra byte or a cut at 60, counts as not fully written.
TEST(Bugreport, ArchiveChecksBeforeTheFinalName) {
  const fs::path dir = fs::temp_directory_path() / ("tavrin_bugreport_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path partial = dir / ".bugreport_x.partial.zip";
  const fs::path final_path = dir / "bugreport_1_x.zip";

  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;  // empty: success
  };
  const Case cases[] = {
      {"valid", zip_bytes("note"), ""},
      {"21 bytes", std::string("PK\x03\x04", 4) + std::string(17, 'x'), "Bugreport ZIP 为空或不完整"},
      {"3 bytes", "PK\x03", "Bugreport ZIP 为空或不完整"},
      {"wrong magic", "XX" + zip_bytes().substr(2), "Bugreport ZIP 为空或不完整"},
      {"byte after the end record", zip_bytes() + "!", "Bugreport ZIP 尚未完整写入"},
      {"half written", zip_bytes().substr(0, 60), "Bugreport ZIP 尚未完整写入"},
  };
  for (const auto& c : cases) {
    std::ofstream(partial, std::ios::binary) << c.bytes;
    auto r = finalize_bugreport_archive(partial, final_path);
    EXPECT_FALSE(fs::exists(partial)) << c.name;  // never left behind
    if (c.expected.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_TRUE(fs::exists(final_path)) << c.name;
      fs::remove(final_path);
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.expected) << c.name;
      EXPECT_FALSE(fs::exists(final_path)) << c.name;
    }
  }

  // A missing source reports the operating system's error text.
  auto missing = finalize_bugreport_archive(dir / "absent.zip", final_path);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "读取 Bugreport 失败：No such file or directory");

  // The final name is taken by a non-empty folder: the rename fails, the partial goes.
  fs::create_directories(final_path / "occupied");
  // A folder with content sits at the final name, so the rename fails. The partial must still be
  // deleted, and the error starts with the save-failure prefix.
  std::ofstream(partial, std::ios::binary) << zip_bytes();
  auto blocked = finalize_bugreport_archive(partial, final_path);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind("保存 Bugreport 失败：", 0), 0u) << blocked.error();
  EXPECT_FALSE(fs::exists(partial));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrin
