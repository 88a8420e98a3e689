// Metric-line texts, the status line and the readings of the phone's adb answers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "mobile_control/link_loop.h"
#include "mobile_control/overlay_service.h"
#include "records/render_resolution.h"

namespace tavrin {
namespace {

// Every field is set and every flag in metric_validity is valid; the values sit on rounding edges:
// 41.25 shows 41.2 and 33.5 shows 34 (ties to even), app_mem 524288 shows 512MB (524288 / 1024),
// cpu_clock 1804800 shows 1805MHz.
PerformanceMetrics sample() {
  PerformanceMetrics s;
  s.monitored_app = "com.example.game";
  s.fps = 59.95;
  s.fps_1pct_low = 41.25;
  s.cpu_usage = 12.5;
  s.gpu_usage = 33.5;
  s.app_cpu_usage = 7.49;
  s.bat_temp = 36.25;
  s.power_mw = 1234.6;
  s.app_mem = 524288;
  s.frame_time = 16.66;
  s.source_frame_time = 33.3;
  s.jank = 3;
  s.current_refresh_rate = 120;
  s.render_fps = 60;
  s.display_fps = 120;
  s.source_fps = 60;
  s.frame_interpolation_ratio = 2;
  s.frame_interpolated = true;
  s.wasted_render_rate = 12.345;
  s.cpu_clock = 1804800;
  s.net_rx_speed = 10.5;
  s.net_tx_speed = 2.2;
  s.metric_validity = {{"fps", true},        {"gpu_usage", true},  {"app_cpu_usage", true},
                       {"power_mw", true},   {"app_mem", true},    {"source_frame_time", true},
                       {"render_fps", true}, {"source_fps", true}, {"wasted_render_rate", true}};
  return s;
}

// A config with only the given keys selected.
OverlayConfig select(std::set<std::string> keys) {
  OverlayConfig c;
  c.selected_metrics = std::move(keys);
  return c;
}

// Both round the stored binary value with ties to even: 0.25 and 2.5 are exact ties and go down to
// 0.2 and 2, 3.5 goes up to 4; 0.35 is stored just below the tie, so it gives 0.3; -0.04 keeps its
// sign, 1e21 is printed without an exponent, and NaN and infinities are spelled out.
TEST(OverlayNumbers, OneDecimalAndWholeRoundTiesToEvenOfTheStoredValue) {
  struct Case { double v; const char* fixed1; const char* whole; };
  const Case cases[] = {
      {0.25, "0.2", "0"},   {0.35, "0.3", "0"},  // 0.35 is stored just below .35
      {2.5, "2.5", "2"},    {3.5, "3.5", "4"},    {12.5, "12.5", "12"},
      {-0.04, "-0.0", "-0"}, {1e21, "1000000000000000000000.0", "1000000000000000000000"},
      {std::nan(""), "NaN", "NaN"}, {std::numeric_limits<double>::infinity(), "inf", "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf", "-inf"}};
  for (const Case& c : cases) {
    EXPECT_EQ(overlay_fixed1(c.v), c.fixed1) << c.v;
    EXPECT_EQ(overlay_whole(c.v), c.whole) << c.v;
  }
}

// With every known key selected the texts come in a fixed order joined by ";;"; the
// frame-generation text comes from source_fps 60, display_fps 120 and ratio 2, and net 10.5 and
// 2.2 show as 10 and 2.
TEST(OverlayMetricLine, EveryKeyInThePhoneOrder) {
  OverlayConfig all;
  for (auto k : KNOWN_OVERLAY_METRIC_KEYS) all.selected_metrics.insert(std::string(k));
  EXPECT_EQ(overlay_metric_line(sample(), all),
            "呈现FPS 60.0;;1%Low Avg 41.2 (呈现);;CPU 12%;;GPU 34%;;应用CPU 7%;;温度 36.2°C;;功耗 1235mW;;"
            "内存 512MB;;输出间隔 16.7ms;;源帧间隔≈33.3ms;;Jank 3;;显示 120.0Hz;;呈现请求 60.0/s;;"
            "显示FPS 120.0;;疑似插帧 ≈60.0→120.0 (2.0x);;无效渲染 12.3%;;CPU频率 1805MHz;;↓10 ↑2KB/s");
}

// Invalid flags turn texts into their unavailable forms, and invalid source_fps replaces the
// frame-generation text with an unknown source FPS; an all-zero cpu_freqs falls back to cpu_clock,
// still 1805MHz.
TEST(OverlayMetricLine, UnavailableFormsAndFallbacks) {
  PerformanceMetrics s = sample();
  s.metric_validity = {{"fps", true},          {"gpu_usage", false},  {"app_cpu_usage", false},
                       {"power_mw", false},     {"app_mem", false},    {"source_frame_time", false},
                       {"render_fps", false},   {"source_fps", false}, {"wasted_render_rate", false}};
  s.cpu_freqs = {0, 0};
  s.app_mem = 2097152;
  OverlayConfig all;
  for (auto k : KNOWN_OVERLAY_METRIC_KEYS) all.selected_metrics.insert(std::string(k));
  EXPECT_EQ(overlay_metric_line(s, all),
            "呈现FPS 60.0;;1%Low Avg 41.2 (呈现);;CPU 12%;;GPU 不可用;;应用CPU 不可用;;温度 36.2°C;;功耗 不可用;;"
            "应用内存 不可用;;输出间隔 16.7ms;;源帧间隔 未知;;Jank 3;;显示 120.0Hz;;呈现请求 不可用;;"
            "显示FPS 120.0;;源FPS 未知;;无效渲染 不可测;;CPU频率 1805MHz;;↓10 ↑2KB/s");
  s.metric_validity.set("app_mem", true);
  s.metric_validity.set("power_mw", true);
  s.plugged = true;
  s.cpu_freqs = {1200000, 2841600, 0};
  // Valid app_mem 2097152 shows 2.0GB, plugged shows charging instead of power, and the largest
  // frequency, 2841600, gives 2842MHz.
  EXPECT_EQ(overlay_metric_line(s, select({"appmem", "power", "cpufreq"})), "功耗 充电中;;内存 2.0GB;;CPU频率 2842MHz");
}

TEST(OverlayMetricLine, InvalidFrameRateReplacesTheFrameTexts) {
  PerformanceMetrics s = sample();
  s.metric_validity.set("fps", false);
  s.metric_validity.set("render_fps", false);
  // With fps and render_fps both invalid every frame text collapses into one unavailable text at
  // the front, present even when no frame key or no key at all is selected; renderfps still prints
  // its own unavailable form.
  EXPECT_EQ(overlay_metric_line(s, select({"cpu"})), "帧率 暂不可用;;CPU 12%");
  EXPECT_EQ(overlay_metric_line(s, select({"fps", "jank", "renderfps"})), "帧率 暂不可用;;呈现请求 不可用");
  EXPECT_EQ(overlay_metric_line(s, select({"render"})), "帧率 暂不可用");
  EXPECT_EQ(overlay_metric_line(s, select({})), "帧率 暂不可用");
  s.frame_interpolated = false;  // the unavailable frame-generation text is a frame text too
  EXPECT_EQ(overlay_metric_line(s, select({"framegen", "wastedrender", "frame_time", "displayfps", "fps1low"})),
            "帧率 暂不可用");
}

TEST(OverlayMetricLine, RenderLineOnlyForADetectionOfTheSampledApp) {
  auto detection = [](bool detected, std::string package) {
    auto r = std::make_shared<RenderResolution>();
    r->detected = detected;
    r->target_package = std::move(package);
    r->buffer_width = 1920;
    r->buffer_height = 864;
    return r;
  };
  OverlayConfig c = select({"render"});
  // The render line appears only when a detection exists, is marked detected and names the sampled
  // app; each other case gives an empty line.
  EXPECT_EQ(overlay_metric_line(sample(), c), "");
  c.render_resolution = detection(true, "com.other");
  EXPECT_EQ(overlay_metric_line(sample(), c), "");
  c.render_resolution = detection(false, "com.example.game");
  EXPECT_EQ(overlay_metric_line(sample(), c), "");
  c.render_resolution = detection(true, "com.example.game");
  EXPECT_EQ(overlay_metric_line(sample(), c), "提交缓冲 1920x864");
  PerformanceMetrics no_app = sample();
  no_app.monitored_app.clear();
  c.render_resolution = detection(true, "");
  EXPECT_EQ(overlay_metric_line(no_app, c), "") << "an empty package never matches";
}

TEST(OverlayStatusLine, KeysInByteOrderAndNullsForMissingData) {
  // Keys come in byte order; an empty JsonValue and nullopt both print as null.
  EXPECT_EQ(overlay_status_line("", "", "", JsonValue(), std::nullopt),
            R"({"app":"","message":"","phase":"","result":null,"sample_age_secs":null,"type":"status"})");
  JsonValue reply = JsonValue::object();
  reply.set("id", JsonValue("a\"1"));
  reply.set("message", JsonValue("测试已开始"));
  reply.set("success", JsonValue(true));
  EXPECT_EQ(overlay_status_line("com.x", "采集中", "running", reply, 3),
            R"({"app":"com.x","message":"采集中","phase":"running","result":{"id":"a\"1","message":"测试已开始","success":true},"sample_age_secs":3,"type":"status"})");
  EXPECT_EQ(mobile_command_event_payload("tag", "r1", "127.0.0.1:5555"),
            R"({"action":"tag","id":"r1","serial":"127.0.0.1:5555"})");
}

TEST(OverlayAdbReadings, PermissionVersionOutputAndForwards) {
  struct Perm { const char* text; bool granted; };
  // Granted only for a single allow answer, in any letter case; a second word or line after allow,
  // no operations, or default all count as not granted.
  for (const Perm& p : {Perm{"SYSTEM_ALERT_WINDOW: allow; time=+3m\n", true}, Perm{"ALLOW\n", true},
                        Perm{"allow\nDeny", false}, Perm{"allow ignore", false}, Perm{"No operations.\n", false},
                        Perm{"SYSTEM_ALERT_WINDOW: default\n", false}}) {
    EXPECT_EQ(overlay_permission_granted(p.text), p.granted) << p.text;
  }
  struct Version { const char* text; std::optional<std::uint32_t> code; };
  // The first versionCode= followed by digits wins, a leading '+' is accepted and reading stops at
  // a non-digit; a value above 4294967295 gives nullopt.
  for (const Version& v : {Version{"  versionCode=6 minSdk=24", 6u}, Version{"versionCode=5 targetSdk=34", 5u},
                           Version{"versionCode=12(beta) x", 12u}, Version{"no code here", std::nullopt},
                           Version{"versionCode=abc versionCode=+7", 7u}, Version{"versionCode= versionCode=", std::nullopt},
                           Version{"versionCode=4294967296", std::nullopt}}) {
    EXPECT_EQ(overlay_version_code(v.text), v.code) << v.text;
  }
  // Output is refused on a failed run, an Error: line on stdout, or an exception on stderr.
  EXPECT_TRUE(command_output_ok(true, "Starting service: Intent { cmp=x }", ""));
  EXPECT_FALSE(command_output_ok(false, "", ""));
  EXPECT_FALSE(command_output_ok(true, "Error: Not found; no service started.", ""));
  EXPECT_FALSE(command_output_ok(true, "", "java.lang.SecurityException: denied"));

  // Only lines for serial S1 with a local tcp port and remote exactly tcp:28900 count; \r\n, a '+'
  // sign and extra words are tolerated, while 70000 (beyond 16 bits), another remote port, a
  // non-tcp local side and a missing remote are skipped, leaving 5000 and 5003.
  const char* list =
      "S1 tcp:5000 tcp:28900\r\n"
      "S1 tcp:5001 tcp:28901\n"
      "S2 tcp:5002 tcp:28900\n"
      "S1 localabstract:x tcp:28900\n"
      "S1 tcp:+5003 tcp:28900 extra words\n"
      "S1 tcp:70000 tcp:28900\n"
      "S1 tcp:5004\n";
  EXPECT_EQ(parse_overlay_forward_ports(list, "S1"), (std::vector<std::uint16_t>{5000, 5003}));
  // The output is trimmed before being quoted, so a bare newline leaves nothing after the colon.
  EXPECT_EQ(forward_port_error("\n"), "ADB 未返回有效的本机转发端口: ");
}

TEST(OverlayStatusJson, ExactKeysInOrder) {
  // Unlike the status line, keys here follow field order, not byte order.
  EXPECT_EQ(overlay_status_json(OverlayStatus{true, false, true, false, "需要授权"}),
            R"({"installed":true,"permission_granted":false,"running":true,"installed_now":false,"message":"需要授权"})");
}

}  // namespace
}  // namespace tavrin
