// The shell collector script (run by Debian's mksh against a fixture tree of a phone's /proc and
// /sys, with stub phone commands first on PATH) and the frame-rate detector (against a stand-in
// adb), checked through the readers that consume their output.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "collector/shell_stream.h"
#include "platform/env.h"
#include "process/runner.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

const fs::path SOURCE = TAVRIN_SOURCE_DIR;
const fs::path SCRIPTS = SOURCE / "resources/scripts";
const fs::path PHONE = SOURCE / "tests/collector/fixtures/phone";

struct ScriptRun {
  std::string output;
  std::vector<PerformanceMetrics> samples;
};

ScriptRun run_collector(std::vector<std::pair<std::string, std::string>> extra_env, int blocks = 2) {
  ProcessCommand cmd;
  cmd.program = "/usr/bin/mksh";
  cmd.arg((SCRIPTS / "tavrin_collector.sh").string()).arg("0.2");
  cmd.set_env("TAVRIN_ROOT", PHONE.string());
  cmd.set_env("TAVRIN_AWK_SCRIPT", (SCRIPTS / "extract_layer.awk").string());
  cmd.set_env("TAVRIN_TARGET_FILE", "/nonexistent/target.txt");
  cmd.set_env("TAVRIN_MAX_BLOCKS", std::to_string(blocks));
  cmd.set_env("PATH", (PHONE / "bin").string() + ":" + env_var("PATH").value_or("/usr/bin:/bin"));
  for (auto& [k, v] : extra_env) cmd.set_env(k, v);
  auto out = run_process(cmd, 30, "运行采集脚本");
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error());
  ScriptRun run;
  if (!out.ok()) return run;
  EXPECT_EQ(out->exit_code, 0u) << out->stderr;
  run.output = out->stdout;
  ShellStreamState state;
  SharedFpsDetectStats detector;
  std::size_t start = 0;
  while (start < run.output.size()) {
    std::size_t end = run.output.find('\n', start);
    if (end == std::string::npos) end = run.output.size();
    if (feed_shell_line(state, std::string_view(run.output).substr(start, end - start))) {
      if (auto s = parse_shell_block(state, detector, 0)) run.samples.push_back(*s);
    }
    start = end + 1;
  }
  return run;
}

TEST(ShellCollectorScript, PrintsEveryReadingInTheUnitsTheReaderExpects) {
  const ScriptRun run = run_collector({});
  ASSERT_EQ(run.samples.size(), 2u) << run.output;
  const PerformanceMetrics& m = run.samples[0];
  EXPECT_GT(m.timestamp, 1'600'000'000'000u);  // milliseconds since 1970
  EXPECT_EQ(m.monitored_app, "com.example.game");  // no target file: the app in focus
  EXPECT_EQ(m.cpu_core_usages.size(), 4u);
  // cpu2's clock cannot be read: 0 keeps cpu3 at its own position beside its maximum.
  EXPECT_EQ(m.cpu_freqs, (std::vector<std::uint64_t>{1000000, 1100000, 0, 1300000}));
  EXPECT_EQ(m.cpu_max_freqs, (std::vector<std::uint64_t>{2000000, 2400000, 2800000, 3200000}));
  EXPECT_EQ(m.mem_total, 7869236u);
  EXPECT_EQ(m.mem_used, 7869236u - 3124560u);
  EXPECT_EQ(m.swap_used, 4194300u - 3145724u);
  EXPECT_EQ(m.bat_level, 87);
  EXPECT_EQ(m.bat_voltage, 4012);  // mV from µV
  EXPECT_EQ(m.bat_current, -452000);
  EXPECT_NEAR(m.power_mw, 4.012 * 452, 1e-9);
  EXPECT_DOUBLE_EQ(m.bat_temp, 31.5);  // °C from tenths
  EXPECT_FALSE(m.plugged);
  EXPECT_DOUBLE_EQ(m.cpu_temp, 45);
  EXPECT_DOUBLE_EQ(m.gpu_temp, 52.5);
  EXPECT_DOUBLE_EQ(m.board_temp, 38);
  EXPECT_DOUBLE_EQ(m.gpu_usage, 23);
  EXPECT_DOUBLE_EQ(m.gpu_clock, 585);
  EXPECT_TRUE(m.metric_validity.get_or("gpu_usage", false));
  EXPECT_TRUE(m.metric_validity.get_or("gpu_clock", false));
  EXPECT_EQ(m.brightness, 1200);
  EXPECT_EQ(m.brightness_max, 2047);
  EXPECT_EQ(m.max_refresh_rate, 120);
  EXPECT_EQ(m.current_refresh_rate, 120);
  EXPECT_EQ(m.resolution, "1080x2400");
  EXPECT_EQ(m.app_mem, 412345u);
  // Counters beyond 2^31 come out whole (the phone's shell counts in 32 bits).
  EXPECT_NE(run.output.find("APP_CPU_JIFFIES=3000001750\n"), std::string::npos);
  EXPECT_NE(run.output.find("NET_RX=3000002048\n"), std::string::npos);
  EXPECT_NE(run.output.find("NET_TX=1500001024\n"), std::string::npos);
  EXPECT_GT(run.samples[1].timestamp, run.samples[0].timestamp);
}

TEST(ShellCollectorScript, TargetFileAndMissingHelper) {
  const fs::path dir = fs::temp_directory_path() / ("tavrin_target_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "target.txt") << "com.other.app\n";
  const ScriptRun run = run_collector({{"TAVRIN_TARGET_FILE", (dir / "target.txt").string()},
                                       {"TAVRIN_AWK_SCRIPT", "/nonexistent/extract.awk"}},
                                      1);
  fs::remove_all(dir);
  ASSERT_EQ(run.samples.size(), 1u) << run.output;
  const PerformanceMetrics& m = run.samples[0];
  EXPECT_EQ(m.monitored_app, "com.other.app");
  EXPECT_EQ(m.app_mem, 0u);  // "No process"
  EXPECT_FALSE(m.metric_validity.get_or("app_mem", true));
  // Without the awk helper the counters it sums are left out and take their defaults.
  EXPECT_EQ(run.output.find("NET_RX="), std::string::npos);
  EXPECT_EQ(m.current_refresh_rate, 60);
  EXPECT_EQ(m.resolution, "1080x2400");
}

TEST(ShellCollectorScript, PhoneWithoutOptionalSourcesStillGivesSamples) {
  const fs::path bare = SOURCE / "tests/collector/fixtures/phone_bare";
  const ScriptRun run = run_collector(
      {{"TAVRIN_ROOT", bare.string()},
       {"PATH", (bare / "bin").string() + ":" + env_var("PATH").value_or("/usr/bin:/bin")}},
      2);
  ASSERT_EQ(run.samples.size(), 2u) << run.output;
  const PerformanceMetrics& m = run.samples[0];
  EXPECT_EQ(m.monitored_app, "");
  EXPECT_EQ(m.cpu_core_usages.size(), 1u);
  EXPECT_TRUE(m.cpu_freqs.empty());
  EXPECT_EQ(m.mem_total, 2000000u);
  EXPECT_EQ(m.bat_voltage, 0);
  EXPECT_FALSE(m.metric_validity.get_or("power_mw", true));
  EXPECT_FALSE(m.metric_validity.get_or("gpu_usage", true));
  EXPECT_FALSE(m.metric_validity.get_or("gpu_clock", true));
  EXPECT_EQ(m.cpu_temp, 0);
  EXPECT_EQ(m.brightness, 128);  // from the settings, without a maximum beside it
  EXPECT_EQ(m.brightness_max, 255);
  EXPECT_EQ(m.max_refresh_rate, 60);
  EXPECT_EQ(m.resolution, "");
}

// Interfaces that vanish, return, appear late and restart their counters (each block reads the
// next numbered /proc/net/dev, the last read fails): the totals never go back and never jump by an
// interface's lifetime count.
TEST(ShellCollectorScript, NetworkTotalsSurviveVanishingAndReturningInterfaces) {
  const fs::path seq = SOURCE / "tests/collector/fixtures/netdev_seq";
  const fs::path counter = fs::temp_directory_path() / ("tavrin_netdev_" + std::to_string(::getpid()));
  fs::remove(counter);
  const ScriptRun run = run_collector(
      {{"PATH", seq.string() + ":" + (PHONE / "bin").string() + ":" + env_var("PATH").value_or("/usr/bin:/bin")},
       {"TAVRIN_NETDEV_COUNTER", counter.string()}},
      5);
  fs::remove(counter);
  ASSERT_EQ(run.samples.size(), 5u) << run.output;
  std::vector<std::string> rx, tx;
  for (std::size_t at = 0; (at = run.output.find("\nNET_", at)) != std::string::npos; ++at) {
    const std::size_t end = run.output.find('\n', at + 1);
    const std::string line = run.output.substr(at + 1, end - at - 1);
    (line.rfind("NET_RX=", 0) == 0 ? rx : tx).push_back(line.substr(7));
  }
  // wlan0 and rmnet_data0; rmnet_data0 gone; back with 50000 more and ccmni0 new; wlan0 restarted
  // at 1000; the read failed.
  EXPECT_EQ(rx, (std::vector<std::string>{"8000000000", "8000100000", "8000250000", "8000261500", "8000261500"}));
  EXPECT_EQ(tx, (std::vector<std::string>{"1500000100", "1500000200", "1500000350", "1500000420", "1500000420"}));
  EXPECT_EQ(run.output.find("NET_STATE"), std::string::npos);  // kept on the phone, not printed
  for (const PerformanceMetrics& m : run.samples) EXPECT_LT(m.net_rx_speed, 2000.0) << m.timestamp;
}

// The detector's lines as the system reads them, against a stand-in adb whose app draws 60 fps
// with a 100 ms hitch each second (the patterns themselves are checked in test_fps_detect.py).
TEST(FpsDetector, PrintsOneFlushedLinePerReadWithTheLayersFrames) {
  const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  ProcessCommand bounded;
  bounded.program = "/usr/bin/timeout";
  bounded.arg("3.5").arg(TAVRIN_PYTHON).arg((SCRIPTS / "fps_detect.py").string()).arg("emulator-5554");
  bounded.set_env("TAVRIN_ADB_PATH", (SOURCE / "tests/collector/fixtures/pattern_adb.py").string());
  bounded.set_env("TAVRIN_FRAME_PATTERN",
                  R"({"name":"hitch60","start_ns":)" + std::to_string(now_ns - 3'000'000'000LL) + "}");
  auto lines = run_process(bounded, 20, "运行帧率检测");
  ASSERT_TRUE(lines.ok()) << lines.error();
  std::vector<FpsDetectStats> stats;
  std::size_t start = 0;
  const std::string& text = lines->stdout;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    auto s = parse_fps_detect_line(std::string_view(text).substr(start, end - start));
    ASSERT_TRUE(s) << text.substr(start, end - start);
    stats.push_back(*s);
    start = end + 1;
  }
  ASSERT_GE(stats.size(), 3u) << text;
  EXPECT_FALSE(stats.front().valid);  // the first read only finds the layer
  for (const auto& s : stats) EXPECT_EQ(s.pkg, "com.example.game");
  for (std::size_t i = 1; i < stats.size(); ++i) EXPECT_TRUE(stats[i].valid) << i;
  const FpsDetectStats& later = stats.back();
  EXPECT_GT(later.fps, 50);
  EXPECT_LT(later.fps, 61);
  ASSERT_FALSE(later.frame_times.empty());
  EXPECT_EQ(later.frame_times.front() == 100.0 ? later.frame_times[1] : later.frame_times.front(), 16.667);
}

TEST(FpsDetector, KeepsReportingWhenAdbCannotRun) {
  ProcessCommand cmd;
  cmd.program = "/usr/bin/timeout";
  cmd.arg("2.5").arg(TAVRIN_PYTHON).arg((SCRIPTS / "fps_detect.py").string()).arg("serial-1");
  cmd.set_env("TAVRIN_ADB_PATH", "/nonexistent/adb");
  auto out = run_process(cmd, 20, "运行帧率检测");
  ASSERT_TRUE(out.ok()) << out.error();
  auto first_line = out->stdout.substr(0, out->stdout.find('\n'));
  auto s = parse_fps_detect_line(first_line);
  ASSERT_TRUE(s) << out->stdout;
  EXPECT_FALSE(s->valid);
  EXPECT_EQ(s->fps, 0);
}

}  // namespace
}  // namespace tavrin
