// Whole runs against the simulated phone through Debian's real adb: both collector paths, the
// ways a run ends, and starts that are stopped or overtaken.
#include <signal.h>
#include <stdlib.h>

#include <future>
#include <map>

#include "collector/run_threads.h"
#include "phone_sim/collector_phone.h"
#include "platform/resources.h"
#include "recording/monitoring.h"
#include "records/json.h"
#include "run_fixture.h"
#include "sessions/record_cache.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* GAME = "com.example.game";

class MonitoringE2E : public ::testing::Test, public testing::StateFixture {
 protected:
  std::unique_ptr<::tavrin::testing::PhoneSim> sim;
  fs::path resources;
  fs::path bin;

  // with_dex: ship a collector file (the simulated phone runs its own collector for it).
  void start_phone(bool with_dex, ::tavrin::testing::PhoneSimOptions options = {}) {
    std::string error;
    sim = ::tavrin::testing::PhoneSim::start(::tavrin::testing::collector_phone_options(options), &error);
    ASSERT_TRUE(sim) << error;
    resources = sim->home() / "resources";
    ::tavrin::testing::ship_collector_resources(resources, with_dex);
    set_resources_dir(resources.string());
    // The detector is started as "python3" from PATH: Debian's own interpreter.
    bin = sim->home() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(TAVRIN_PYTHON, bin / "python3");
    const char* path = ::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    control(R"({"op":"foreground","package":"com.example.game"})");
  }

  void control(const std::string& line) {
    const std::string reply = sim->control(line);
    auto parsed = parse_json_text(reply);
    const JsonValue* ok = parsed.ok() ? parsed->find("ok") : nullptr;
    ASSERT_TRUE(ok && ok->is_bool() && ok->as_bool()) << line << " -> " << reply;
  }

  void TearDown() override {
    if (state && state->monitoring->load()) (void)stop_monitoring(*state);
    // Every run thread must end before the simulated phone and the state go.
    EXPECT_TRUE(wait_for_run_threads(30s));
    sim.reset();
  }

  fs::path sessions() const { return sim->home() / "TAVRIN_Reports" / "sessions"; }

  RecordingStatus status() {
    std::lock_guard lock(state->run_state->mutex);
    return state->run_state->value.status();
  }
  std::size_t samples() {
    std::lock_guard lock(state->metrics_history->mutex);
    return state->metrics_history->value.samples.size();
  }
  bool has_diag(std::string_view fragment) {
    for (const auto& p : sink->payloads("diag")) {
      if (p.find(fragment) != std::string::npos) return true;
    }
    return false;
  }
  static fs::path sim_flag_path() { return fs::temp_directory_path() / ("tavrin_hang_" + uuid_v4()); }

  // After a stream that ended at its sixth sample: interrupted, saved, with the interruption tag.
  void check_ended_with_a_tag();

  Result<std::string> start(double interval, std::uint64_t warmup = 0, std::uint64_t duration = 0) {
    return start_monitoring(*state, sim->serial(), std::string(GAME), interval, warmup, duration);
  }
};

TEST_F(MonitoringE2E, DexPathRunFromStartToSavedRecord) {
  ASSERT_NO_FATAL_FAILURE(start_phone(true));
  // Every third line of the stream is not JSON: those lines are dropped, the run goes on.
  control(R"({"op":"collector","interval_ms":200,"garbage_every":3})");
  auto started = start(0.2, 1);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_TRUE(has_diag("采集器已启动：dex 路径（设备端 FPS，无需 Python）"));
  ASSERT_TRUE(testing::eventually([&] { return samples() >= 10; }, 30s)) << samples();
  EXPECT_EQ(status().phase, "running");
  const auto h = history();
  EXPECT_TRUE(h.front().warmup);
  EXPECT_FALSE(h.back().warmup);
  EXPECT_EQ(tag_names(), (std::vector<std::string>{"正式测试开始"}));
  {
    std::lock_guard lock(state->run_state->mutex);
    ASSERT_TRUE(state->run_state->value.context);
    EXPECT_EQ(state->run_state->value.context->collector, "dex");
    EXPECT_EQ(state->run_state->value.context->target_app, GAME);
  }
  const std::string run_id = status().run_id;
  EXPECT_TRUE(fs::exists(sessions() / (run_id + ".jsonl")));

  ASSERT_TRUE(stop_monitoring(*state).ok());
  EXPECT_EQ(status().phase, "stopped");
  EXPECT_EQ(status().message, "采集已停止，跑次已自动保存");
  EXPECT_FALSE(state->monitoring->load());
  EXPECT_TRUE(fs::exists(sessions() / (run_id + ".tvr")));
  EXPECT_FALSE(fs::exists(sessions() / (run_id + ".jsonl")));
  EXPECT_GE(samples(), 10u);  // the run stays readable after it ended
  {
    std::lock_guard lock(state->collector_forward.mutex);
    EXPECT_FALSE(state->collector_forward.value);
  }
}

TEST_F(MonitoringE2E, ShellPathRunsTheRealScriptAndDetector) {
  ASSERT_NO_FATAL_FAILURE(start_phone(false));
  auto started = start(0.5);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_TRUE(has_diag("dex 采集不可用，回退 shell：缺少应用资源: "));
  EXPECT_TRUE(has_diag("采集器已启动：shell 回退路径"));
  // The detector needs a couple of seconds before its figures are fresh and its own.
  ASSERT_TRUE(testing::eventually(
      [&] {
        for (const auto& m : history()) {
          if (m.metric_validity.get_or("fps", false) && m.fps > 0) return true;
        }
        return false;
      },
      45s))
      << samples();
  const auto h = history();
  const PerformanceMetrics& m = h.back();
  EXPECT_EQ(m.monitor_mode, "shell");
  EXPECT_EQ(m.monitored_app, GAME);
  EXPECT_EQ(m.mem_total, 7869236u);
  EXPECT_EQ(m.bat_voltage, 4012);
  EXPECT_DOUBLE_EQ(m.gpu_clock, 585);
  EXPECT_GT(m.target_fps, 0);
  {
    std::lock_guard lock(state->detector_process->mutex);
    EXPECT_TRUE(state->detector_process->value);
  }
  const std::string run_id = status().run_id;
  ASSERT_TRUE(stop_monitoring(*state).ok());
  EXPECT_TRUE(fs::exists(sessions() / (run_id + ".tvr")));
  std::lock_guard lock(state->detector_process->mutex);
  EXPECT_FALSE(state->detector_process->value);
}

// Detector lines come about once a second and blocks at the run's interval, never one to one:
// the saved record must still hold every frame and every jank the app presented, exactly once.
TEST_F(MonitoringE2E, ShellRunRecordHoldsEveryFrameAndJankOfThePattern) {
  ASSERT_NO_FATAL_FAILURE(start_phone(false));
  // 29 frames on the 60 Hz vsync and one of 100 ms, over and over: 181 frames in all.
  constexpr int CYCLE = 30;
  constexpr int FRAMES = 181;
  std::string intervals;
  for (int i = 0; i < CYCLE; ++i) intervals += (i ? "," : "") + std::string(i + 1 < CYCLE ? "16666667" : "100000000");
  std::map<std::uint64_t, std::uint64_t> expected_counts;  // frame time in µs -> frames
  std::uint64_t expected_janks = 0;
  for (int k = 0; k + 1 < FRAMES; ++k) {
    const bool hitch = k % CYCLE == CYCLE - 1;
    expected_counts[hitch ? 100000 : 16667] += 1;
    expected_janks += hitch ? 1 : 0;  // each after 29 even frames
  }
  auto frames_filed = [&] {
    std::uint64_t n = 0;
    for (const auto& m : history()) {
      for (auto [key, count] : m.frame_time_counts) n += count;
    }
    return n;
  };
  for (double interval : {0.5, 1.0, 2.0}) {
    SCOPED_TRACE(interval);
    control(R"({"op":"frames","frames":0})");  // the app has not drawn yet
    const std::string previous_run = status().run_id;
    ASSERT_TRUE(start(interval).ok());
    // Frame figures of this run count once its detector has read the empty layer twice.
    ASSERT_TRUE(testing::eventually(
        [&] {
          const auto h = history();
          return !h.empty() && h.back().run_id != previous_run && h.back().metric_validity.get_or("fps", false);
        },
        30s));
    control(R"({"op":"frames","intervals_ns":[)" + intervals + R"(],"start_in_ms":0,"frames":)" +
            std::to_string(FRAMES) + "}");
    ASSERT_TRUE(testing::eventually([&] { return frames_filed() >= FRAMES - 1; }, 30s)) << frames_filed();
    // Nothing more may come: the app stopped drawing.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(interval * 1000) + 1200));
    const std::string run_id = status().run_id;
    ASSERT_TRUE(stop_monitoring(*state).ok());
    auto record = load_record_cached(sessions() / (run_id + ".tvr"));
    ASSERT_TRUE(record.ok()) << record.error();
    std::map<std::uint64_t, std::uint64_t> counts;
    std::uint64_t janks = 0;
    for (const auto& m : (*record)->metrics) {
      for (auto [key, count] : m.frame_time_counts) counts[key] += count;
      janks += m.jank;
    }
    EXPECT_EQ(counts, expected_counts);
    EXPECT_EQ(janks, expected_janks);
  }
}

TEST_F(MonitoringE2E, ShellCollectorThatExitsInterruptsTheRun) {
  ::tavrin::testing::PhoneSimOptions options;
  options.script_env["TAVRIN_MAX_BLOCKS"] = "4";
  ASSERT_NO_FATAL_FAILURE(start_phone(false, options));
  ASSERT_TRUE(start(0.2).ok());
  ASSERT_TRUE(sink->wait_for_payload("recording-status", "设备采集已退出，已有数据已保留", 60s));
  EXPECT_EQ(status().phase, "interrupted");
  EXPECT_EQ(samples(), 4u);
  const auto tags = tag_names();
  ASSERT_FALSE(tags.empty());
  EXPECT_EQ(tags.back(), "采集中断");
  EXPECT_TRUE(fs::exists(sessions() / (status().run_id + ".tvr")));
}

TEST_F(MonitoringE2E, AutoStopAtTheFormalDuration) {
  ASSERT_NO_FATAL_FAILURE(start_phone(true));
  control(R"({"op":"collector","interval_ms":200})");
  ASSERT_TRUE(start(0.2, 0, 2).ok());
  ASSERT_TRUE(sink->wait_for_payload("recording-status", "采集已停止，跑次已自动保存", 30s));
  EXPECT_EQ(status().phase, "stopped");
  EXPECT_FALSE(state->monitoring->load());
  EXPECT_TRUE(fs::exists(sessions() / (status().run_id + ".tvr")));
}

TEST_F(MonitoringE2E, LostStreamInterruptsAndSavesWithATag) {
  ASSERT_NO_FATAL_FAILURE(start_phone(true));
  control(R"({"op":"collector","interval_ms":200,"close_after":6})");
  ASSERT_TRUE(start(0.2).ok());
  ASSERT_TRUE(sink->wait_for_payload("recording-status", "设备连接已断开，已有数据已保留", 30s));
  check_ended_with_a_tag();
}

// A collector that streams without a line feed: the reader gives up at its line limit, long
// before the watchdog would, and the run ends as when the stream is lost.
TEST_F(MonitoringE2E, StreamWithoutLineFeedsEndsTheRunLikeALostStream) {
  ASSERT_NO_FATAL_FAILURE(start_phone(true));
  control(R"({"op":"collector","interval_ms":200,"endless_line_after":6})");
  ASSERT_TRUE(start(0.2).ok());
  ASSERT_TRUE(sink->wait_for_payload("recording-status", "设备连接已断开，已有数据已保留", 30s));
  check_ended_with_a_tag();
}

void MonitoringE2E::check_ended_with_a_tag() {
  EXPECT_EQ(status().phase, "interrupted");
  const auto h = history();
  ASSERT_EQ(h.size(), 6u);
  std::vector<Tag> tags;
  {
    std::lock_guard lock(state->run_tags.mutex);
    tags = state->run_tags.value;
  }
  ASSERT_FALSE(tags.empty());
  EXPECT_EQ(tags.back().name, "采集中断");
  EXPECT_EQ(tags.back().timestamp, h.back().timestamp);
  EXPECT_TRUE(fs::exists(sessions() / (status().run_id + ".tvr")));
}

TEST_F(MonitoringE2E, StalledRunIsInterruptedByTheWatchdog) {
  // The phone's dumpsys stops answering mid-run: the collector blocks and no sample comes for
  // more than 10 s.
  ::tavrin::testing::PhoneSimOptions options;
  const fs::path flag = fs::temp_directory_path() / ("tavrin_hang_" + uuid_v4());
  options.script_env["TAVRIN_FIXTURE_HANG_FLAG"] = flag.string();
  ASSERT_NO_FATAL_FAILURE(start_phone(false, options));
  ASSERT_TRUE(start(0.2).ok());
  ASSERT_TRUE(testing::eventually([&] { return samples() >= 3; }, 30s));
  std::ofstream(flag) << "hang\n";
  ASSERT_TRUE(sink->wait_for_payload("recording-status", "采集已中断，请检查设备连接；已有数据已保留", 45s));
  fs::remove(flag);
  EXPECT_EQ(status().phase, "interrupted");
  EXPECT_EQ(tag_names().back(), "采集中断");
  EXPECT_TRUE(fs::exists(sessions() / (status().run_id + ".tvr")));
}

TEST_F(MonitoringE2E, StopDuringASlowStartCancelsIt) {
  ASSERT_NO_FATAL_FAILURE(start_phone(true));
  control(R"({"op":"collector","never_start":true})");
  auto pending = std::async(std::launch::async, [&] { return start(0.2); });
  ASSERT_TRUE(testing::eventually([&] { return status().phase == "preparing"; }, 20s));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(stop_monitoring(*state).ok());
  auto answer = pending.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "采集准备已取消");
  EXPECT_EQ(status().phase, "stopped");
  EXPECT_EQ(status().message, "采集准备已取消，上一轮数据已保留");
  EXPECT_EQ(testing::count_files(sessions(), ".tvr"), 0u);
  std::lock_guard lock(state->collector_forward.mutex);
  EXPECT_FALSE(state->collector_forward.value);
}

TEST_F(MonitoringE2E, SecondStartSavesTheRunThatRecords) {
  ASSERT_NO_FATAL_FAILURE(start_phone(true));
  control(R"({"op":"collector","interval_ms":200})");
  ASSERT_TRUE(start(0.2).ok());
  ASSERT_TRUE(testing::eventually([&] { return samples() >= 3; }, 30s));
  const std::string first = status().run_id;
  ASSERT_TRUE(start(0.2).ok());
  EXPECT_TRUE(fs::exists(sessions() / (first + ".tvr")));
  // The new run shows the old one's data until its own first sample.
  ASSERT_TRUE(testing::eventually([&] { return status().run_id != first && status().phase == "running"; }, 30s));
  EXPECT_TRUE(fs::exists(sessions() / (status().run_id + ".jsonl")));
}

TEST_F(MonitoringE2E, PhoneThatDisconnectsMidRunEndsTheRunWithItsData) {
  ASSERT_NO_FATAL_FAILURE(start_phone(true));
  control(R"({"op":"collector","interval_ms":200})");
  ASSERT_TRUE(start(0.2).ok());
  ASSERT_TRUE(testing::eventually([&] { return samples() >= 3; }, 30s));
  control(R"({"op":"disconnect"})");
  ASSERT_TRUE(sink->wait_for_payload("recording-status", "设备连接已断开，已有数据已保留", 30s));
  EXPECT_EQ(status().phase, "interrupted");
  EXPECT_GE(samples(), 3u);
  EXPECT_TRUE(fs::exists(sessions() / (status().run_id + ".tvr")));
}

TEST_F(MonitoringE2E, DetectorThatDiesLeavesFrameRatesInvalidAndTheRunGoing) {
  ASSERT_NO_FATAL_FAILURE(start_phone(false));
  ASSERT_TRUE(start(0.5).ok());
  auto fps_valid_at_end = [&] {
    auto h = history();
    return !h.empty() && h.back().metric_validity.get_or("fps", false);
  };
  ASSERT_TRUE(testing::eventually(fps_valid_at_end, 45s));
  {
    std::lock_guard lock(state->detector_process->mutex);
    ASSERT_TRUE(state->detector_process->value);
    ::kill(state->detector_process->value->pid(), SIGKILL);
  }
  // Figures older than 5 s no longer count; the samples keep coming.
  ASSERT_TRUE(testing::eventually([&] { return !fps_valid_at_end(); }, 30s));
  EXPECT_EQ(status().phase, "running");
  EXPECT_TRUE(state->monitoring->load());
}

TEST_F(MonitoringE2E, LeftoverOldCollectorFallsBackToTheShellPath) {
  ASSERT_NO_FATAL_FAILURE(start_phone(true));
  control(R"({"op":"collector","interval_ms":200,"old_format":true})");
  ASSERT_TRUE(start(0.5).ok());
  EXPECT_TRUE(has_diag("dex 采集不可用，回退 shell：dex 首帧缺少 CPU 每核心频率或占用率（可能是残留旧采集器）"));
  EXPECT_TRUE(has_diag("采集器已启动：shell 回退路径"));
  {
    std::lock_guard lock(state->collector_forward.mutex);
    EXPECT_FALSE(state->collector_forward.value);  // the failed deployment was undone
  }
  ASSERT_TRUE(testing::eventually([&] { return samples() >= 2; }, 30s));
  std::lock_guard lock(state->run_state->mutex);
  ASSERT_TRUE(state->run_state->value.context);
  EXPECT_EQ(state->run_state->value.context->collector, "shell");
}

TEST_F(MonitoringE2E, WithoutPythonTheShellRunStartsWithoutFrameRates) {
  ASSERT_NO_FATAL_FAILURE(start_phone(false));
  const fs::path only_adb = sim->home() / "only_adb";
  fs::create_directories(only_adb);
  fs::create_symlink(::tavrin::testing::kRealAdbPath, only_adb / "adb");
  ::setenv("PATH", only_adb.c_str(), 1);
  ASSERT_TRUE(start(0.5).ok());
  EXPECT_TRUE(has_diag("shell 回退：未检测到 Python，FPS 将为 0（其余指标正常）"));
  ASSERT_TRUE(testing::eventually([&] { return samples() >= 2; }, 30s));
  const auto h = history();
  EXPECT_FALSE(h.back().metric_validity.get_or("fps", true));
  EXPECT_EQ(h.back().fps, 0);
  std::lock_guard lock(state->detector_process->mutex);
  EXPECT_FALSE(state->detector_process->value);
}

// The longest case here (the watchdog's 45 s first-sample limit is fixed).
TEST_F(MonitoringE2E, RunWhoseFirstSampleNeverComesIsInterruptedAndKeepsThePreviousRun) {
  ::tavrin::testing::PhoneSimOptions options;
  const fs::path flag = sim_flag_path();
  options.script_env["TAVRIN_FIXTURE_HANG_FLAG"] = flag.string();
  ASSERT_NO_FATAL_FAILURE(start_phone(true, options));
  control(R"({"op":"collector","interval_ms":200})");
  ASSERT_TRUE(start(0.2).ok());
  ASSERT_TRUE(testing::eventually([&] { return samples() >= 3; }, 30s));
  const RecordingStatus previous = status();
  ASSERT_TRUE(stop_monitoring(*state).ok());
  // The next run falls back to the shell collector, whose phone stops answering at once.
  std::ofstream(flag) << "hang\n";
  control(R"({"op":"collector","old_format":true})");
  ASSERT_TRUE(start(0.2).ok());
  EXPECT_EQ(status().phase, "preparing");
  EXPECT_EQ(status().run_id, previous.run_id);
  ASSERT_TRUE(sink->wait_for_payload("recording-status", "采集已中断，请检查设备连接；已有数据已保留", 90s));
  fs::remove(flag);
  const RecordingStatus after = status();
  EXPECT_EQ(after.phase, "interrupted");
  EXPECT_EQ(after.run_id, previous.run_id);  // the previous run's data is still the one shown
  EXPECT_GE(samples(), 3u);
  EXPECT_FALSE(state->monitoring->load());
  EXPECT_EQ(testing::count_files(sessions(), ".tvr"), 1u);
}

}  // namespace
}  // namespace tavrin
