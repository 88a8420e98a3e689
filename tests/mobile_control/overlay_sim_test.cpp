// The overlay's whole desktop side against the simulated phone through the real adb: install,
// permission, update, the link with its status and metric lines, the phone's requests, repairs,
// and that nothing (thread, forward, connection) is left once the link's owner changes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mobile_control/link_loop.h"
#include "mobile_control/link_protocol.h"
#include "mobile_control/overlay_service.h"
#include "phone_sim/phone_sim.h"
#include "platform/clock.h"
#include "platform/resources.h"
#include "platform/uuid.h"
#include "records/json.h"
#include "state/app_state.h"
#include "state/recording_sink.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::PhoneSim;
using testing::RecordingSink;

// Polls every 50 ms until the deadline, then calls the predicate once more after the loop, so a
// condition that became true during the last sleep still counts; false means even that final check
// failed.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 15s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

// Each test gets its own simulated phone, a resources folder inside the sim's home and a recording
// sink on a fresh AppState; TearDown closes the overlay link and joins its threads even after a
// failed assertion, so no link thread or forward carries into the next test.
class OverlaySim : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    sim_ = PhoneSim::start({}, &error);
    // Aborts the test in SetUp when the sim cannot start; error carries the reason.
    ASSERT_TRUE(sim_) << error;
    resources_ = sim_->home() / "resources";
    std::filesystem::create_directories(resources_);
    // Resource lookup now points only at this test's folder, so overlay_start finds an APK only
    // after ship_apk has written one.
    set_resources_dir(resources_.string());
    sink_ = std::make_shared<RecordingSink>();
    state_.set_event_sink(sink_);
  }
  void TearDown() override {
    close_overlay_link(state_);
    join_overlay_link_threads(state_);
    // Clears the resolver by handing it an empty one, after the link threads are gone.
    set_resources_dir_resolver({});
  }

  // Writes a 64 KiB file, padded with 'a', at apk/tavrin-overlay.apk under the resources folder,
  // where overlay_start looks for the app to install.
  void ship_apk() {
    std::filesystem::create_directories(resources_ / "apk");
    std::string apk = "PK\x03\x04";
    apk.resize(64 * 1024, 'a');
    std::ofstream(resources_ / "apk" / "tavrin-overlay.apk", std::ios::binary) << apk;
  }
  // Marks version 1.0.6 (code 6) installed with the overlay app-op allowed; the tests that use it
  // ship no APK, so their successful overlay_start shows code 6 needs no replacement and goes
  // straight to linking.
  void install_current_app() {
    sim_->control(R"({"op":"install","package":"com.tavrin.overlay","version_name":"1.0.6","version_code":6})");
    sim_->control(R"({"op":"appops","package":"com.tavrin.overlay","mode":"allow"})");
  }
  // Returns the lines the sim reports the overlay received, in the order it lists them; an
  // unparsable reply or a missing "lines" key gives an empty list, so waits built on it simply
  // keep polling.
  std::vector<std::string> phone_lines() const {
    Result<JsonValue> reply = parse_json_text(sim_->control(R"({"op":"overlay_lines"})"));
    std::vector<std::string> lines;
    if (!reply.ok() || reply->find("lines") == nullptr) return lines;
    for (const JsonValue& v : reply->find("lines")->as_array()) lines.push_back(v.as_string());
    return lines;
  }
  // Re-queries the sim on every call, so counts inside eventually() see new lines.
  std::size_t lines_with(std::string_view fragment) const {
    std::size_t n = 0;
    for (const std::string& l : phone_lines()) n += l.find(fragment) != std::string::npos ? 1 : 0;
    return n;
  }
  // Trailing newlines and spaces are stripped so that no forward reads as "" and a single forward
  // contains no '\n', which the takeover check counts on.
  std::string forward_list() const {
    std::string out;
    sim_->adb({"forward", "--list"}, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  // Run state and history are each changed under their own mutex, the first released before the
  // second is taken; last_sample_instant is set to now so the sample looks fresh, and fps_valid
  // false marks fps invalid to trigger the unavailable frame-rate text.
  void set_running_sample(std::uint64_t timestamp, bool fps_valid = true) {
    {
      std::lock_guard lock(state_.run_state->mutex);
      state_.run_state->value.run_id = "run-1";
      state_.run_state->value.phase = "running";
      state_.run_state->value.message = "采集中";
      state_.run_state->value.last_sample_instant = monotonic_now();
    }
    PerformanceMetrics s;
    s.monitored_app = "com.example.game";
    s.timestamp = timestamp;
    s.fps = 58.04;
    s.cpu_usage = 23.5;
    s.metric_validity = {{"fps", fps_valid}};
    std::lock_guard lock(state_.metrics_history->mutex);
    state_.metrics_history->value.push(s);
  }
  // Waits up to timeout for a "diag" event whose payload contains fragment.
  bool diag_with(std::string_view fragment, std::chrono::milliseconds timeout = 15s) {
    return sink_->wait_for_payload("diag", fragment, timeout);
  }

  std::unique_ptr<PhoneSim> sim_;
  std::filesystem::path resources_;
  std::shared_ptr<RecordingSink> sink_;
  // Declared last, so it is destroyed first, while the sink and the sim it refers to still exist.
  AppState state_;
};

// Each sim setting stays in force for the following overlay_start calls, so the steps depend on
// running in this order.
TEST_F(OverlaySim, InstallPermissionAndUpdate) {
  const std::string serial = sim_->serial();
  Result<OverlayStatus> status = overlay_status(serial);
  ASSERT_TRUE(status.ok()) << status.error();
  // The four flags are installed, permission_granted, running and installed_now, in the order
  // OverlayStatusJson prints them; all are false before anything is installed.
  EXPECT_EQ(*status, (OverlayStatus{false, false, false, false, "尚未安装手机悬浮窗组件"}));

  // Not shipped: the start names the missing file and touches nothing on the phone.
  Result<OverlayStatus> missing = overlay_start(state_, serial);
  ASSERT_FALSE(missing.ok());
  // rfind(prefix, 0) == 0 is a starts-with check.
  EXPECT_EQ(missing.error().rfind("缺少应用资源: ", 0), 0u) << missing.error();

  ship_apk();
  sim_->control(R"({"op":"set","install":"INSTALL_FAILED_UPDATE_INCOMPATIBLE: signatures differ"})");
  // A signature mismatch is an error: the message starts with the uninstall-the-old-version hint
  // and also quotes adb's Failure [...] text verbatim.
  Result<OverlayStatus> refused = overlay_start(state_, serial);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("安装悬浮窗 APK 失败；手机上已有不同签名版本，请先卸载旧的“TAVRIN 悬浮窗”：", 0), 0u)
      << refused.error();
  EXPECT_NE(refused.error().find("Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: signatures differ]"), std::string::npos);

  // USB installs forbidden: the APK goes to Download and the installer opens.
  sim_->control(R"({"op":"set","install":"INSTALL_FAILED_USER_RESTRICTED: Install canceled by user"})");
  Result<OverlayStatus> offered = overlay_start(state_, serial);
  // A forbidden USB install is not an error: the result is ok with every flag false, and the APK
  // is copied to sdcard/Download on the phone.
  ASSERT_TRUE(offered.ok()) << offered.error();
  EXPECT_EQ(*offered, (OverlayStatus{false, false, false, false,
                                     "手机禁止静默 USB 安装；APK 已发送到“下载”目录并打开系统安装器。请在手机上完成安装，然后再次点击。"}));
  EXPECT_TRUE(std::filesystem::exists(sim_->device_files() / "sdcard/Download/TAVRIN-overlay.apk"));

  sim_->control(R"({"op":"set","install":"ok"})");
  Result<OverlayStatus> installed = overlay_start(state_, serial);
  ASSERT_TRUE(installed.ok()) << installed.error();
  // After an install, installed and installed_now are true while permission and running stay
  // false.
  EXPECT_EQ(*installed, (OverlayStatus{true, false, false, true,
                                       "APK 已自动安装；请在手机上允许“显示在其他应用上层”，然后再次点击开启"}));

  // Denied (or default) permission: the permission page opens, nothing is linked.
  sim_->control(R"({"op":"appops","package":"com.tavrin.overlay","mode":"deny"})");
  Result<OverlayStatus> denied = overlay_start(state_, serial);
  ASSERT_TRUE(denied.ok()) << denied.error();
  EXPECT_EQ(*denied, (OverlayStatus{true, false, false, false, "请在手机上允许“显示在其他应用上层”，授权后再次点击开启"}));
  // Without permission no forward is created.
  EXPECT_EQ(forward_list(), "");

  // An app of version 5 is replaced before linking.
  sim_->control(R"({"op":"install","package":"com.tavrin.overlay","version_name":"1.0.5","version_code":5})");
  sim_->control(R"({"op":"appops","package":"com.tavrin.overlay","mode":"allow"})");
  // The sim reports code 7 for the next install, so dumpsys showing versionCode=7 proves the
  // installed version 5 was replaced.
  sim_->control(R"({"op":"set","install_version_code":7})");
  Result<OverlayStatus> linked = overlay_start(state_, serial);
  ASSERT_TRUE(linked.ok()) << linked.error();
  // installed_now is false here even though version 5 was replaced.
  EXPECT_EQ(*linked, (OverlayStatus{true, true, true, false, "无线 ADB 悬浮窗已开启"}));  // the sim's serial has a colon
  std::string dumpsys;
  sim_->adb({"-s", serial, "shell", "dumpsys package com.tavrin.overlay"}, &dumpsys);
  EXPECT_NE(dumpsys.find("versionCode=7"), std::string::npos) << dumpsys;
  // A later status query sees the running link and reports the ready message.
  Result<OverlayStatus> again = overlay_status(serial);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, (OverlayStatus{true, true, true, false, "悬浮窗组件已就绪"}));
}

TEST_F(OverlaySim, LinkCarriesStatusMetricsAndPhoneRequests) {
  install_current_app();
  const std::string serial = sim_->serial();
  {
    std::lock_guard lock(state_.overlay_config->mutex);
    // With only fps and cpu selected, each metric line holds exactly two texts.
    state_.overlay_config->value.selected_metrics = {"fps", "cpu"};
  }
  Result<OverlayStatus> linked = overlay_start(state_, serial);
  ASSERT_TRUE(linked.ok()) << linked.error();
  ASSERT_TRUE(eventually([&] { return lines_with("\"type\":\"status\"") >= 1; }));
  // The first line is the connected greeting; the last is a status object whose empty strings and
  // nulls mean no run has started yet.
  EXPECT_EQ(phone_lines().front(), "TAVRIN 已连接;;点 ▶ 开始 采集后显示数据");
  EXPECT_NE(phone_lines().back().find(R"("app":"","message":"","phase":"","result":null,"sample_age_secs":null)"),
            std::string::npos);

  // A recording run: one metric line per new sample, none for a sample already acknowledged.
  set_running_sample(1000);
  // 58.04 shows as 58.0 and cpu 23.5 as 24 (ties round to the even 24); three later running status
  // lines with still one metric line show an acknowledged sample is not sent again.
  ASSERT_TRUE(eventually([&] { return lines_with("呈现FPS 58.0;;CPU 24%") == 1; }));
  ASSERT_TRUE(eventually([&] { return lines_with("\"phase\":\"running\"") >= 3; }));
  EXPECT_EQ(lines_with("呈现FPS 58.0;;CPU 24%"), 1u);
  // A newer timestamp yields a new line, and the invalid fps turns the frame texts into the single
  // unavailable text.
  set_running_sample(2000, false);
  ASSERT_TRUE(eventually([&] { return lines_with("帧率 暂不可用;;CPU 24%") == 1; }));

  // The phone's requests become events; the front end's answer rides on the next status lines.
  sim_->control(R"({"op":"overlay_command","id":"p-start","action":"start"})");
  sim_->control(R"({"op":"overlay_command","id":"p-tag","action":"tag"})");
  // The same id again must be dropped, so exactly two events are expected; the 1.5 s sleep gives a
  // late duplicate time to appear before they are compared.
  sim_->control(R"({"op":"overlay_command","id":"p-tag","action":"tag"})");  // a repeat
  ASSERT_TRUE(sink_->wait_for_payload("mobile-command", "p-tag", 15s));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(sink_->payloads("mobile-command"),
            (std::vector<std::string>{R"({"action":"start","id":"p-start","serial":")" + serial + "\"}",
                                      R"({"action":"tag","id":"p-tag","serial":")" + serial + "\"}"}));
  // The stored answer rides in the result field of the next status lines.
  store_mobile_reply("p-tag", true, "已添加场景标记");
  ASSERT_TRUE(eventually([&] { return lines_with(R"("result":{"id":"p-tag","message":"已添加场景标记","success":true})") >= 1; }));

  // A request with an id over 80 bytes fails its exchange: it is never queued, and the repair
  // sends the same line again on a new connection.
  const std::size_t statuses = lines_with("\"type\":\"status\"");
  // An 81-byte id exceeds the 80-byte limit, so the reply fails to parse; no event is raised, no
  // diag is reported for this single failure, and the same line is sent again on a new connection.
  sim_->control(R"({"op":"overlay_command","id":")" + std::string(81, 'x') + R"(","action":"stop"})");
  ASSERT_TRUE(eventually([&] { return lines_with("\"type\":\"status\"") >= statuses + 3; }));
  EXPECT_EQ(sink_->count("mobile-command"), 2u);
  EXPECT_EQ(sink_->count("diag"), 0u);
  const std::vector<std::string> lines = phone_lines();
  // Two equal neighbours after the snapshot are the resent line.
  EXPECT_TRUE(std::adjacent_find(lines.begin() + static_cast<std::ptrdiff_t>(statuses), lines.end()) != lines.end())
      << "the refused line went twice";
  // The repair reconnects within the same link thread rather than starting another.
  EXPECT_EQ(running_overlay_link_threads(), 1u);
}

TEST_F(OverlaySim, BrokenRepliesAreRepairedAndReported) {
  install_current_app();
  const std::string serial = sim_->serial();
  // The link must be up and have sent a status line before faults are injected.
  ASSERT_TRUE(overlay_start(state_, serial).ok());
  ASSERT_TRUE(eventually([&] { return lines_with("\"type\":\"status\"") >= 1; }));

  // One dropped connection: the same line is sent again on a new connection, silently.
  sim_->control(R"({"op":"set","overlay_drop":1})");
  // A single dropped connection is repaired silently: status lines keep coming and no diag
  // appears.
  ASSERT_TRUE(eventually([&] { return lines_with("\"type\":\"status\"") >= 4; }));
  EXPECT_EQ(sink_->count("diag"), 0u);
  // A slow reply within the read time-out is fine.
  sim_->control(R"({"op":"set","overlay_reply_delay_ms":600})");
  const std::size_t before_slow = lines_with("\"type\":\"status\"");
  // A 600 ms reply delay stays within the read time-out, so the link keeps going without a report.
  ASSERT_TRUE(eventually([&] { return lines_with("\"type\":\"status\"") >= before_slow + 2; }));
  EXPECT_EQ(sink_->count("diag"), 0u);
  // Delay reset so the fault loop's waits aren't slowed.
  sim_->control(R"({"op":"set","overlay_reply_delay_ms":0})");

  struct Fault { const char* knob; const char* reported; };
  // Each fault must produce exactly one break report naming its reason and one recovery report
  // once replies are OK again; two drops are reported where one was not, with the invalid-reply
  // reason.
  for (const Fault& f : {Fault{R"({"op":"set","overlay_reply":"garbage"})", "悬浮窗确认无效"},
                         Fault{R"({"op":"set","overlay_reply":"long"})", "悬浮窗确认无效"},
                         Fault{R"({"op":"set","overlay_reply":"not_ok"})", "悬浮窗未确认"},
                         Fault{R"({"op":"set","overlay_reply":"silent"})", "等待悬浮窗确认失败: "},
                         Fault{R"({"op":"set","overlay_drop":2})", "悬浮窗确认无效"}}) {
    // Cleared per fault so the count of two covers only this fault.
    sink_->clear();
    sim_->control(f.knob);
    EXPECT_TRUE(diag_with(std::string("悬浮窗连接中断，正在自动恢复：") + f.reported, 20s)) << f.knob;
    sim_->control(R"({"op":"set","overlay_reply":"ok"})");
    EXPECT_TRUE(diag_with("悬浮窗连接已恢复", 20s)) << f.knob;
    EXPECT_EQ(sink_->count("diag"), 2u) << "one break and one recovery: " << f.knob;
  }
}

TEST_F(OverlaySim, OwnerChangeAndUnplugLeaveNothingBehind) {
  install_current_app();
  const std::string serial = sim_->serial();
  ASSERT_TRUE(overlay_start(state_, serial).ok());
  const std::string first_forwards = forward_list();
  // The forward targets port 28900 on the phone.
  ASSERT_NE(first_forwards.find("tcp:28900"), std::string::npos);

  // A new start (the same or another phone) takes the link over: one forward, one thread.
  ASSERT_TRUE(overlay_start(state_, serial).ok());
  // A second start takes the link over: one thread, a single forward line (no '\n' after
  // trimming), and a forward different from the first.
  ASSERT_TRUE(eventually([&] { return running_overlay_link_threads() == 1; }));
  const std::string second_forwards = forward_list();
  EXPECT_EQ(std::count(second_forwards.begin(), second_forwards.end(), '\n'), 0) << second_forwards;
  EXPECT_NE(second_forwards, first_forwards);

  // Another phone's stop leaves this link alone.
  overlay_stop(state_, "emulator-5554");
  // A stop for another serial leaves this link's forward untouched.
  EXPECT_EQ(forward_list(), second_forwards);

  // Unplugged mid-link: the thread keeps trying and reports the break once.
  sim_->control(R"({"op":"offline"})");
  // Offline mid-link: the break is reported once while the thread keeps retrying.
  EXPECT_TRUE(diag_with("悬浮窗连接中断，正在自动恢复：", 20s));
  overlay_stop(state_, serial);
  ASSERT_TRUE(eventually([&] { return running_overlay_link_threads() == 0; }));
  sim_->control(R"({"op":"online"})");
  // After the stop, once back online, no forward remains and the stored socket is invalid.
  EXPECT_EQ(forward_list(), "");
  {
    std::lock_guard lock(state_.overlay_socket->mutex);
    EXPECT_FALSE(state_.overlay_socket->value.valid());
  }

  // Back online: link again, stop, and the service was asked to stop.
  ASSERT_TRUE(eventually([&] { return overlay_start(state_, serial).ok(); }, 30s));
  overlay_stop(state_, serial);
  ASSERT_TRUE(eventually([&] { return running_overlay_link_threads() == 0; }));
  EXPECT_EQ(forward_list(), "");
  const std::vector<std::string> cmds = sim_->commands();
  // The stop must have asked the phone to stop the overlay service, as seen in the sim's command
  // log.
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "am stopservice -n com.tavrin.overlay/.OverlayService"), cmds.end());
}

}  // namespace
}  // namespace tavrin
