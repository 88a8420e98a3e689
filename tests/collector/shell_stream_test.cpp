// The shell collector's block format: markers, keys, defaults and the rates between blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <string>
#include <vector>

#include "collector/shell_stream.h"

namespace tavrin {
namespace {

// Fixed "current time" handed to every parse_shell_block call; the freshness cases measure the
// detector's updated_at against it, so NOW - 4999 counts as fresh and NOW - 5000 as stale.
constexpr std::uint64_t NOW = 1'700'000'100'000;

// Test harness that plays the collector's read loop: state holds the block being assembled plus
// the counters that earlier blocks leave behind for rate calculation, detector stands in for the
// frame detector's shared figures, and samples collects every metric set a finished block yields.
struct Reader {
  ShellStreamState state;
  SharedFpsDetectStats detector;
  std::vector<PerformanceMetrics> samples;

  // Splits the output on '\n' and hands each line to feed_shell_line. A true return is taken as a
  // finished block, and only then is parse_shell_block asked for a sample, so output that ends
  // inside a block yields nothing for that block.
  void feed(const std::string& output) {
    std::size_t start = 0;
    while (start < output.size()) {
      std::size_t end = output.find('\n', start);
      if (end == std::string::npos) end = output.size();
      std::string line = output.substr(start, end - start);
      // One trailing carriage return is dropped so CRLF output ends up as the same lines as LF
      // output.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (feed_shell_line(state, line)) {
        // A block that parses to nothing (bad timestamp, no CPU_STAT) adds no sample and, as the
        // third test shows, leaves the detector figures in place.
        if (auto s = parse_shell_block(state, detector, NOW)) samples.push_back(*s);
      }
      // A last segment without a line feed is still fed, because end is set to output.size() when
      // no '\n' follows.
      start = end + 1;
    }
  }
};

// Wraps a body in the start and end markers. The body must end with '\n' itself, or its last line
// and the end marker would run together into one line.
std::string block(const std::string& body) {
  return "===TAVRIN_DATA_START===\n" + body + "===TAVRIN_DATA_END===\n";
}

// The aggregate line and then one line per core, joined by '|'. Busy time is the first three
// numbers, so cpu0 has 100 busy of a 500 total, and the aggregate has 200 of 1000.
const std::string CPU2 = "CPU_STAT=cpu  100 0 100 800 0 0 0|cpu0 50 0 50 400 0|cpu1 50 0 50 400 0\n";
// Same two cores later: cpu0 at 200 busy of 700, cpu1 at 120 of 600, aggregate total 1400. Paired
// with CPU2 it gives known deltas.
const std::string CPU2_LATER = "CPU_STAT=cpu  200 0 200 1000 0 0 0|cpu0 100 0 100 500 0|cpu1 60 0 60 480 0\n";

// A rate needs a previous block, so the first block reports zeros and marks app CPU invalid. It
// still carries the fixed shell-mode labels and defaults.
TEST(ShellStream, FirstBlockHasNoRatesSecondHasThem) {
  Reader r;
  r.feed(block("TIMESTAMP=1000\n" + CPU2 + "APP_PKG=com.a\nAPP_CPU_JIFFIES=10\nNET_RX=1024\nNET_TX=0\n"));
  r.feed(block("TIMESTAMP=3000\n" + CPU2_LATER + "APP_PKG=com.a\nAPP_CPU_JIFFIES=50\nNET_RX=5120\nNET_TX=0\n"));
  ASSERT_EQ(r.samples.size(), 2u);
  const auto& first = r.samples[0];
  EXPECT_EQ(first.cpu_core_usages, (std::vector<double>{0, 0}));
  EXPECT_EQ(first.cpu_usage, 0);
  EXPECT_EQ(first.app_cpu_usage, 0);
  EXPECT_FALSE(first.metric_validity.get_or("app_cpu_usage", true));
  EXPECT_EQ(first.net_rx_speed, 0);
  EXPECT_EQ(first.monitor_mode, "shell");
  EXPECT_EQ(first.fps_basis, "presentation");
  EXPECT_EQ(first.frame_interpolation_ratio, 1.0);
  EXPECT_TRUE(first.app_foreground);

  const auto& second = r.samples[1];
  // cpu0: busy 100->200 of total 500->700: 50 %; cpu1: busy 100->120 of 500->600: 20 %.
  ASSERT_EQ(second.cpu_core_usages.size(), 2u);
  EXPECT_DOUBLE_EQ(second.cpu_core_usages[0], 50.0);
  EXPECT_DOUBLE_EQ(second.cpu_core_usages[1], 20.0);
  // cpu_usage is the mean of the core figures, (50 + 20) / 2 = 35. It is not the aggregate line's
  // own 200 / 400 = 50 %.
  EXPECT_DOUBLE_EQ(second.cpu_usage, 35.0);
  // App: 40 jiffies of an aggregate that grew by 400.
  EXPECT_DOUBLE_EQ(second.app_cpu_usage, 10.0);
  EXPECT_TRUE(second.metric_validity.get_or("app_cpu_usage", false));
  // 4096 bytes in 2 s: 2 KB/s.
  EXPECT_DOUBLE_EQ(second.net_rx_speed, 2.0);
}

TEST(ShellStream, CoreCountChangeAndBackwardCountersGiveZero) {
  Reader r;
  // Block one records two cores and an RX counter of 9000. The next two blocks each break one rule
  // that forces a zero instead of a rate.
  r.feed(block("TIMESTAMP=1000\n" + CPU2 + "NET_RX=9000\n"));
  // A single core after two: the per-core deltas cannot be paired, so the one core reports 0. RX
  // drops from 9000 to 100.
  r.feed(block("TIMESTAMP=2000\nCPU_STAT=cpu  200 0 200 1000|cpu0 100 0 100 500 0\nNET_RX=100\n"));
  // cpu0's total goes from 700 down to 680, and NET_RX is absent.
  r.feed(block("TIMESTAMP=3000\nCPU_STAT=cpu  300 0 300 1000|cpu0 90 0 90 500 0\n"));
  ASSERT_EQ(r.samples.size(), 3u);
  EXPECT_EQ(r.samples[1].cpu_core_usages, (std::vector<double>{0}));
  EXPECT_EQ(r.samples[1].net_rx_speed, 0);  // counter went backwards
  EXPECT_EQ(r.samples[2].cpu_core_usages, (std::vector<double>{0}));  // total did not grow
  EXPECT_EQ(r.samples[2].net_rx_speed, 0);  // missing NET_RX counts 0
}

// Each bad body fails only on its TIMESTAMP line or on the missing TIMESTAMP. The rfind check
// gives every body that starts with TIMESTAMP a valid CPU_STAT, while the CPU_STAT-only and empty
// bodies lack a timestamp.
TEST(ShellStream, BlocksWithoutTimestampOrCpuStatYieldNothingAndKeepDetectorFigures) {
  Reader r;
  r.detector.stats.jank = 3;
  r.detector.stats.frame_times = {16.6, 33.3};
  for (const char* bad : {"TIMESTAMP=0\n", "TIMESTAMP=x\n", "CPU_STAT=cpu 1 2 3 4\n", "", "TIMESTAMP=-5\n"}) {
    std::string body = bad;
    if (body.rfind("TIMESTAMP", 0) == 0) body += CPU2;
    r.feed(block(body));
  }
  EXPECT_TRUE(r.samples.empty());
  // Failed blocks must not consume the pending jank and frame times.
  EXPECT_EQ(r.detector.stats.jank, 3u);
  r.feed(block("TIMESTAMP=5\n" + CPU2));
  ASSERT_EQ(r.samples.size(), 1u);
  // The first good block, even with a timestamp as small as 5, takes the pending figures into its
  // sample and clears them in the detector.
  EXPECT_EQ(r.samples[0].jank, 3u);
  EXPECT_EQ(r.samples[0].frame_times, (std::vector<double>{16.6, 33.3}));
  EXPECT_EQ(r.detector.stats.jank, 0u);  // taken
  EXPECT_TRUE(r.detector.stats.frame_times.empty());
}

// Trace: the noise line and the stray end marker are ignored. The second start marker, trimmed of
// blanks and CR, throws away the block holding TIMESTAMP=1. TIMESTAMP=8 then replaces 7. The
// lower-case end marker is an ordinary line, so BAT_LEVEL=6 replaces 5 before the trimmed real end
// marker closes the block. The final block never ends.
TEST(ShellStream, MarkersAndFraming) {
  Reader r;
  // Lines outside blocks, an end marker without a block, a restarted block, markers with blanks
  // and carriage returns, a marker in other case, a repeated key, and output ending mid-block.
  r.feed("noise\n===TAVRIN_DATA_END===\n===TAVRIN_DATA_START===\nTIMESTAMP=1\n" + CPU2 +
         "  ===TAVRIN_DATA_START===  \r\nTIMESTAMP=7\nTIMESTAMP=8\n" + CPU2 + "BAT_LEVEL=5\n" +
         "===tavrin_data_end===\nBAT_LEVEL=6\n ===TAVRIN_DATA_END=== \r\n" + "===TAVRIN_DATA_START===\nTIMESTAMP=9\n" + CPU2);
  ASSERT_EQ(r.samples.size(), 1u);
  EXPECT_EQ(r.samples[0].timestamp, 8u);
  EXPECT_EQ(r.samples[0].bat_level, 6);
}

// One row of the value table: a body appended after a valid timestamp and CPU_STAT, a label shown
// by SCOPED_TRACE, and a check run on the single sample.
struct ValueCase {
  const char* body;
  const char* what;
  std::function<void(const PerformanceMetrics&)> check;
};

// Brightness rows: with no usable BRIGHTNESS_MAX the ceiling comes from the level, so 300 gives
// 1023, 2047 gives 2047, 2048 gives 4095 and -5 gives 255. BRIGHTNESS_MAX=0 is ignored, and a
// positive one such as 2047 is used as given.
TEST(ShellStream, ValueTable) {
  const std::vector<ValueCase> cases = {
      {"BAT_CURRENT=-450000\nBAT_VOLTAGE=4000\n", "µA current",
       [](const auto& m) {
         // |-450000| µA = 450 mA, times 4000 mV, divided by 1000, gives 1800 mW. Magnitudes up to
         // 10000 are read as mA and larger ones as µA: 10000 × 1000 / 1000 = 10000, while 10001 µA
         // gives 10.001.
         EXPECT_DOUBLE_EQ(m.power_mw, 1800);
         EXPECT_EQ(m.bat_current, -450000);
         EXPECT_TRUE(m.metric_validity.get_or("power_mw", false));
       }},
      {"BAT_CURRENT=450\nBAT_VOLTAGE=4000\nBAT_PLUGGED=1\n", "mA current while plugged",
       [](const auto& m) {
         EXPECT_DOUBLE_EQ(m.power_mw, 1800);
         EXPECT_TRUE(m.plugged);
         // While plugged in, power is still computed but flagged invalid.
         EXPECT_FALSE(m.metric_validity.get_or("power_mw", true));
       }},
      {"BAT_CURRENT=10000\nBAT_VOLTAGE=1000\n", "10000 is mA", [](const auto& m) { EXPECT_DOUBLE_EQ(m.power_mw, 10000); }},
      {"BAT_CURRENT=10001\nBAT_VOLTAGE=1000\n", "10001 is µA", [](const auto& m) { EXPECT_DOUBLE_EQ(m.power_mw, 10.001); }},
      {"BAT_PLUGGED=true\nBAT_TEMP=31.5\nBAT_LEVEL=87\n", "battery",
       [](const auto& m) {
         // Only the literal 1 counts as plugged: "true" leaves plugged false.
         EXPECT_FALSE(m.plugged);
         EXPECT_DOUBLE_EQ(m.bat_temp, 31.5);
         EXPECT_EQ(m.bat_level, 87);
       }},
      {"THERMAL_DATA=cpu-0=45000|gpu0=52.5|skin=38|board-ntc=40500|CPU9=99|cpugpu=60|bad|x=abc\n", "thermal",
       [](const auto& m) {
         // Large readings are taken as millidegrees (45000 to 45, 40500 to 40.5), and board-ntc
         // feeds board_temp. CPU9 does not reach cpu_temp even at 99, while cpugpu=60 ends up in
         // both cpu and gpu. Entries without a number are skipped.
         EXPECT_DOUBLE_EQ(m.cpu_temp, 60);
         EXPECT_DOUBLE_EQ(m.gpu_temp, 60);
         EXPECT_DOUBLE_EQ(m.board_temp, 40.5);
       }},
      {"THERMAL_DATA=cpu-0=45000|gpu0=52.5\n", "thermal plain",
       [](const auto& m) {
         EXPECT_DOUBLE_EQ(m.cpu_temp, 45);
         EXPECT_DOUBLE_EQ(m.gpu_temp, 52.5);
         // With no board-like zone, board_temp stays 0. The skin zone does not fill it either.
         EXPECT_EQ(m.board_temp, 0);
       }},
      {"GPU_FREQ=585000000\nGPU_FREQ_VALID=1\nGPU_USAGE=23\nGPU_USAGE_VALID=yes\n", "gpu hz",
       [](const auto& m) {
         // 585000000 is read as Hz and becomes 585 MHz, while a plain 585 is kept as MHz. A
         // validity flag counts only when it is 1, so "yes" leaves gpu_usage invalid.
         EXPECT_DOUBLE_EQ(m.gpu_clock, 585);
         EXPECT_DOUBLE_EQ(m.gpu_usage, 23);
         EXPECT_TRUE(m.metric_validity.get_or("gpu_clock", false));
         EXPECT_FALSE(m.metric_validity.get_or("gpu_usage", true));
       }},
      {"GPU_FREQ=585\n", "gpu mhz", [](const auto& m) { EXPECT_DOUBLE_EQ(m.gpu_clock, 585); }},
      {"BRIGHTNESS=300\n", "brightness 300", [](const auto& m) { EXPECT_EQ(m.brightness_max, 1023); }},
      {"BRIGHTNESS=2047\n", "brightness 2047", [](const auto& m) { EXPECT_EQ(m.brightness_max, 2047); }},
      {"BRIGHTNESS=2048\nBRIGHTNESS_MAX=0\n", "brightness 2048", [](const auto& m) { EXPECT_EQ(m.brightness_max, 4095); }},
      {"BRIGHTNESS=-5\n", "brightness negative", [](const auto& m) { EXPECT_EQ(m.brightness_max, 255); }},
      {"BRIGHTNESS=100\nBRIGHTNESS_MAX=2047\n", "brightness max given", [](const auto& m) { EXPECT_EQ(m.brightness_max, 2047); }},
      {"", "display absent",
       [](const auto& m) {
         // No DISPLAY_INFO gives both refresh rates 60 and an empty resolution. One token sets
         // only the maximum, and three tokens are max, current and resolution.
         EXPECT_EQ(m.max_refresh_rate, 60);
         EXPECT_EQ(m.current_refresh_rate, 60);
         EXPECT_EQ(m.resolution, "");
       }},
      {"DISPLAY_INFO=120\n", "display one token",
       [](const auto& m) {
         EXPECT_EQ(m.max_refresh_rate, 120);
         EXPECT_EQ(m.current_refresh_rate, 60);
       }},
      {"DISPLAY_INFO=120 90 1080x2400\n", "display full",
       [](const auto& m) {
         EXPECT_EQ(m.current_refresh_rate, 90);
         EXPECT_EQ(m.resolution, "1080x2400");
       }},
      {"APP_MEM=No process found for: com.a\n", "no process",
       [](const auto& m) {
         // dumpsys's "No process found" text gives no number, so app_mem is 0 and invalid.
         EXPECT_EQ(m.app_mem, 0u);
         EXPECT_FALSE(m.metric_validity.get_or("app_mem", true));
       }},
      {"APP_MEM=** MEMINFO **|   TOTAL PSS:   412345    TOTAL RSS: 5\n", "total pss",
       [](const auto& m) {
         // The '|'-joined lines are searched for TOTAL PSS, and the third whitespace token on that
         // line is the value, as TextHelpers checks directly.
         EXPECT_EQ(m.app_mem, 412345u);
         EXPECT_TRUE(m.metric_validity.get_or("app_mem", false));
       }},
      {"MEM_INFO=MemTotal: 8000 kB|MemAvailable: 3000 kB|SwapTotal: 100 kB|SwapFree: 400 kB|MemTotal: 9000 kB\n", "memory",
       [](const auto& m) {
         // A later MemTotal replaces the earlier one. mem_used = 9000 - 3000 = 6000, and a free
         // figure above the total clamps swap_used to 0.
         EXPECT_EQ(m.mem_total, 9000u);
         EXPECT_EQ(m.mem_used, 6000u);
         EXPECT_EQ(m.swap_used, 0u);  // free above total
       }},
      {"CPU_FREQS=1000, 2000,x,,3000\nCPU_MAX_FREQS=+5\n", "frequencies",
       [](const auto& m) {
         // " 2000" with a leading blank and "x" are rejected, and the empty field is skipped. A
         // leading '+' is accepted. cpu_clock here equals the first accepted value.
         EXPECT_EQ(m.cpu_freqs, (std::vector<std::uint64_t>{1000, 3000}));
         EXPECT_EQ(m.cpu_clock, 1000);
         EXPECT_EQ(m.cpu_max_freqs, (std::vector<std::uint64_t>{5}));
       }},
      {"BAT_TEMP=inf\nGPU_USAGE=nan\nBAT_VOLTAGE=1e3\n", "no non-finite readings",
       [](const auto& m) {
         // inf, nan and the exponent form 1e3 are all refused and leave their fields at 0.
         EXPECT_EQ(m.bat_temp, 0);
         EXPECT_EQ(m.gpu_usage, 0);
         EXPECT_EQ(m.bat_voltage, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reader r;
    r.feed(block("TIMESTAMP=1000\n" + CPU2 + c.body));
    ASSERT_EQ(r.samples.size(), 1u);
    c.check(r.samples[0]);
  }
}

// Switching package drops the app CPU baseline for one block: com.b's 90 jiffies have nothing to
// compare with. The next block's aggregate grows 1400 to 1800 while the app goes 90 to 130, so 40
// / 400 = 10 %.
TEST(ShellStream, PackageChangeResetsAppCpuForOneBlock) {
  Reader r;
  r.feed(block("TIMESTAMP=1000\n" + CPU2 + "APP_PKG=com.a\nAPP_CPU_JIFFIES=10\n"));
  r.feed(block("TIMESTAMP=2000\n" + CPU2_LATER + "APP_PKG=com.b\nAPP_CPU_JIFFIES=90\n"));
  r.feed(block("TIMESTAMP=3000\nCPU_STAT=cpu  300 0 300 1200|cpu0 1 0 0 0 0|cpu1 1 0 0 0 0\nAPP_PKG=com.b\nAPP_CPU_JIFFIES=130\n"));
  ASSERT_EQ(r.samples.size(), 3u);
  EXPECT_EQ(r.samples[1].app_cpu_usage, 0);
  EXPECT_FALSE(r.samples[1].metric_validity.get_or("app_cpu_usage", true));
  EXPECT_EQ(r.samples[1].monitored_app, "com.b");
  EXPECT_DOUBLE_EQ(r.samples[2].app_cpu_usage, 10.0);  // 40 of 400
  EXPECT_TRUE(r.samples[2].metric_validity.get_or("app_cpu_usage", false));
}

// The fps validity flag needs all three: the detector's package equal to APP_PKG, its valid flag,
// and an update less than 5000 ms before NOW. A timestamp after NOW still counts as fresh. The
// figures themselves are copied regardless.
TEST(ShellStream, DetectorFreshnessAndPackageDecideFrameValidity) {
  struct Case {
    const char* what;
    std::string pkg;
    bool valid;
    std::uint64_t updated_at;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"fresh", "com.a", true, NOW - 4999, true},
      {"5 s old", "com.a", true, NOW - 5000, false},
      {"other package", "com.b", true, NOW, false},
      {"not valid", "com.a", false, NOW, false},
      {"no detector", "", false, 0, false},
      {"clock ahead of now", "com.a", true, NOW + 100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reader r;
    r.detector.stats.pkg = c.pkg;
    r.detector.stats.valid = c.valid;
    r.detector.stats.updated_at = c.updated_at;
    r.detector.stats.fps = 58.5;
    r.detector.stats.render_fps = 59;
    r.feed(block("TIMESTAMP=1000\n" + CPU2 + "APP_PKG=com.a\n"));
    ASSERT_EQ(r.samples.size(), 1u);
    EXPECT_EQ(r.samples[0].metric_validity.get_or("fps", true), c.expected);
    EXPECT_EQ(r.samples[0].fps, 58.5);  // copied either way
    EXPECT_EQ(r.samples[0].display_fps, 58.5);
    EXPECT_EQ(r.samples[0].render_fps, 59);
  }
}

// The validity map always carries these six keys, even when the block gave none of their readings.
TEST(ShellStream, ValidityMapHoldsExactlySixEntries) {
  Reader r;
  r.feed(block("TIMESTAMP=1000\n" + CPU2));
  ASSERT_EQ(r.samples.size(), 1u);
  std::vector<std::string> keys;
  // The keys are read through string_view before being copied, so this works whatever string-like
  // type the map uses for keys.
  for (const auto& [k, v] : r.samples[0].metric_validity) keys.push_back(std::string(std::string_view(k)));
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"app_cpu_usage", "app_mem", "fps", "gpu_clock", "gpu_usage", "power_mw"}));
}

// A missing render_fps falls back to fps, non-numeric frame_times entries are dropped, and unknown
// keys are ignored.
TEST(FpsDetectLine, KeysTypesAndDefaults) {
  auto full = parse_fps_detect_line(
      R"({"fps":58.5,"frame_time":17.1,"jank":2,"frame_times":[16.6,"x",33],"pkg":"com.a","valid":true,"extra":1})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->fps, 58.5);
  EXPECT_EQ(full->render_fps, 58.5);  // absent: the fps
  EXPECT_EQ(full->frame_time, 17.1);
  EXPECT_EQ(full->jank, 2u);
  EXPECT_EQ(full->frame_times, (std::vector<double>{16.6, 33}));
  EXPECT_EQ(full->pkg, "com.a");
  EXPECT_TRUE(full->valid);

  // Negative or fractional jank, a string "true", and JSON that is not an object all still parse,
  // with every field left at its default.
  for (const char* odd : {R"({"jank":-1,"valid":"true"})", R"({"jank":2.5})", "[1,2]", "7"}) {
    SCOPED_TRACE(odd);
    auto s = parse_fps_detect_line(odd);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->jank, 0u);
    EXPECT_FALSE(s->valid);
    EXPECT_EQ(s->fps, 0);
  }
  auto wide = parse_fps_detect_line(R"({"jank":4294967298})");
  ASSERT_TRUE(wide);
  // 4294967298 is 2^32 + 2, and only its low 32 bits, 2, are kept.
  EXPECT_EQ(wide->jank, 2u);  // low 32 bits
  EXPECT_FALSE(parse_fps_detect_line("not json"));
  // Text that is not JSON, or JSON followed by anything else, gives no result.
  EXPECT_FALSE(parse_fps_detect_line(R"({"fps":1} x)"));
}

// Lines come about once a second, blocks at the run's interval: a block takes every frame time
// and jank of the lines since the one before it, and the newest line's figures.
TEST(ShellStream, DetectorLinesAddUpFrameTimesAndJanksUntilABlockTakesThem) {
  // Two lines add up to frame times [16.667, 16.667, 100, 16.667] and jank 1 + 2 = 3, with fps
  // from the later line, 55. The first block takes all of it. The third line adds only fps 40, so
  // the second block gets empty frame times and jank 0.
  Reader r;
  auto line = [](const char* text) {
    auto parsed = parse_fps_detect_line(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(FpsDetectStats{});
  };
  apply_fps_detect_line(r.detector.stats, line(R"({"fps":60,"frame_times":[16.667,16.667],"jank":1,"pkg":"a","valid":true})"));
  apply_fps_detect_line(r.detector.stats, line(R"({"fps":55,"frame_times":[100,16.667],"jank":2,"pkg":"a","valid":true})"));
  r.feed(block("TIMESTAMP=1700000000000\nAPP_PKG=a\n" + CPU2));
  apply_fps_detect_line(r.detector.stats, line(R"({"fps":40,"pkg":"a","valid":false})"));
  r.feed(block("TIMESTAMP=1700000002000\nAPP_PKG=a\n" + CPU2_LATER));
  ASSERT_EQ(r.samples.size(), 2u);
  EXPECT_EQ(r.samples[0].frame_times, (std::vector<double>{16.667, 16.667, 100, 16.667}));
  EXPECT_EQ(r.samples[0].jank, 3u);
  EXPECT_EQ(r.samples[0].fps, 55);  // the newest line's
  EXPECT_TRUE(r.samples[1].frame_times.empty());
  EXPECT_EQ(r.samples[1].jank, 0u);
  EXPECT_EQ(r.samples[1].fps, 40);

  // A reader that stops taking them keeps only the newest frame times, and the janks saturate.
  FpsDetectStats held;
  // One below the maximum, so adding 5 shows saturation rather than wraparound.
  held.jank = UINT32_MAX - 1;
  FpsDetectStats flood;
  // A full batch whose newest entry is marked 99. After two batches only the newest
  // DETECTOR_PENDING_FRAME_TIMES_MAX entries remain, so the last one is still 99.
  flood.frame_times.assign(DETECTOR_PENDING_FRAME_TIMES_MAX, 16.0);
  flood.frame_times.back() = 99.0;
  flood.jank = 5;
  apply_fps_detect_line(held, flood);
  apply_fps_detect_line(held, flood);
  EXPECT_EQ(held.frame_times.size(), DETECTOR_PENDING_FRAME_TIMES_MAX);
  EXPECT_EQ(held.frame_times.back(), 99.0);
  EXPECT_EQ(held.jank, UINT32_MAX);
}

TEST(ShellStream, TextHelpers) {
  // The first '|'-separated segment containing "TOTAL PSS" wins, and the match is case-sensitive.
  // The third token is counted across tabs and runs of blanks.
  EXPECT_EQ(find_total_pss_line("a|b TOTAL PSS: 5|TOTAL PSS: 6"), std::optional<std::string_view>("b TOTAL PSS: 5"));
  EXPECT_FALSE(find_total_pss_line("total pss: 5"));
  EXPECT_EQ(third_whitespace_token("TOTAL PSS:\t 42 x"), std::optional<std::string_view>("42"));
  EXPECT_FALSE(third_whitespace_token("TOTAL PSS:"));
}

}  // namespace
}  // namespace tavrin
