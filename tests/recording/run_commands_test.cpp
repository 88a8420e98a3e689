// The live-run data and tag commands over a run filed through the per-sample step.
#include <fcntl.h>

#include "recording/monitoring.h"
#include "recording/sample_step.h"
#include "records/json.h"
#include "records/record_reader.h"
#include "records/run_snapshot.h"
#include "sessions/run_archive.h"
#include "run_fixture.h"

namespace tavrin {
namespace {

using testing::T0;

// Generation of the run under test; put_preparing and every filed sample use it, and an
// interruption from GEN - 1 is expected to be ignored.
constexpr std::uint64_t GEN = 3;

class RunCommandsTest : public testing::RunTest {
 protected:
  std::string run_id = uuid_v4();

  // Puts a run with this fixture's run_id into the preparing phase at generation GEN; only after
  // its first filed sample do tags become possible and the phase read as running.
  void prepare() {
    RunContext pending = default_run_context();
    pending.id = run_id;
    pending.interval_secs = 1;
    put_preparing(std::move(pending), GEN);
  }
  // Files one sample through the per-sample step as the dex reader of generation GEN; tests step
  // timestamps by 1000, one 1 s interval in milliseconds.
  void file(std::uint64_t ts) {
    PerformanceMetrics m;
    m.timestamp = ts;
    m.display_fps = 60;
    m.monitored_app = "com.a";
    run_sample_step(ReaderContext{state.get(), "dex", GEN}, m);
  }
  void end_collecting() {
    std::lock_guard lock(state->run_state->mutex);
    state->monitoring->store(false);
    state->run_state->value.phase = "stopped";
  }
  // Parses a command's JSON answer; a failed command fails the test and is parsed as null instead.
  static JsonValue json(const Result<std::string>& r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    auto v = parse_json_text(r.ok() ? r.value() : "null");
    EXPECT_TRUE(v.ok());
    return v.ok() ? v.value() : JsonValue();
  }
  std::vector<Tag> tags() {
    std::lock_guard lock(state->run_tags.mutex);
    return state->run_tags.value;
  }
};

TEST_F(RunCommandsTest, NoRunYet) {
  EXPECT_EQ(get_metrics_history(*state).value(), "[]");
  const JsonValue snapshot = json(get_run_snapshot(*state));
  EXPECT_TRUE(snapshot.find("context")->is_null());
  EXPECT_EQ(snapshot.find("status")->find("run_id")->as_string(), "");
  EXPECT_EQ(snapshot.find("status")->find("last_sample_at")->as_unsigned(), 0u);
  EXPECT_TRUE(snapshot.find("metrics")->as_array().empty());
  EXPECT_EQ(snapshot.find("summary")->find("samples")->as_unsigned(), 0u);
  // With no run, an empty run id from 0 already matches: nothing is sent and reset stays false.
  const JsonValue update = json(get_history_update(*state, "", 0));
  EXPECT_FALSE(update.find("reset")->as_bool());
  EXPECT_EQ(update.find("total")->as_unsigned(), 0u);
  const JsonValue summary = json(get_perf_summary(*state, std::nullopt, std::nullopt));
  EXPECT_EQ(summary.find("fps_low_method")->as_string(), "");
}

// Stopping with nothing recorded still sets the stopped phase and its message and sends one status
// event, but files no record.
TEST_F(RunCommandsTest, StopWithoutAnyRun) {
  EXPECT_EQ(stop_monitoring(*state).value(), "null");
  std::lock_guard lock(state->run_state->mutex);
  EXPECT_EQ(state->run_state->value.phase, "stopped");
  EXPECT_EQ(state->run_state->value.message, "采集已停止，跑次已自动保存");
  EXPECT_EQ(testing::count_files(home.sessions(), ".tvr"), 0u);
  EXPECT_EQ(sink->count("recording-status"), 1u);
}

TEST_F(RunCommandsTest, HistoryUpdateSendsOnlyWhatTheCallerLacks) {
  prepare();
  for (int i = 0; i < 5; ++i) file(T0 + 1000 * i);
  ASSERT_TRUE(add_tag(*state, "进入\"战斗\"").ok());
  struct Case {
    std::string run_id;
    std::uint64_t from;
    bool reset;
    std::size_t samples;
  };
  // total is 5 in every case: from 5 sends nothing, from 2 sends the last 3, and a from past the
  // total, another run id or an empty one resets and resends all 5.
  const std::vector<Case> cases = {
      {run_id, 5, false, 0}, {run_id, 2, false, 3}, {run_id, 6, true, 5}, {"other", 5, true, 5}, {"", 0, true, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run_id + " from " + std::to_string(c.from));
    const Result<std::string> text = get_history_update(*state, c.run_id, c.from);
    const JsonValue u = json(text);
    // Written from the history directly, in exactly the record writer's form.
    auto typed = read_json_text_as<HistoryUpdate>(text.value());
    ASSERT_TRUE(typed.ok()) << typed.error();
    std::string rewritten;
    serialize_history_update(rewritten, typed.value());
    EXPECT_EQ(rewritten, text.value());
    EXPECT_EQ(u.find("reset")->as_bool(), c.reset);
    EXPECT_EQ(u.find("total")->as_unsigned(), 5u);
    EXPECT_EQ(u.find("metrics")->as_array().size(), c.samples);
    EXPECT_EQ(u.find("status")->find("phase")->as_string(), "running");
  }
  // From 3, the first sample sent is the fourth, timestamped T0 + 3000.
  const JsonValue tail = json(get_history_update(*state, run_id, 3));
  EXPECT_EQ(tail.find("metrics")->as_array()[0].find("timestamp")->as_unsigned(), T0 + 3000);
}

TEST_F(RunCommandsTest, HistoryUpdateAfterSamplesWereDropped) {
  prepare();
  file(T0);
  {
    std::lock_guard lock(state->metrics_history->mutex);
    // Sample indices are absolute: first_index counts dropped samples, so total is 100000 + 1 and
    // a from of 3 lies before what is kept, which forces a reset.
    state->metrics_history->value.first_index = 100000;  // as if 100,000 samples had gone before
  }
  EXPECT_TRUE(json(get_history_update(*state, run_id, 3)).find("reset")->as_bool());
  const JsonValue u = json(get_history_update(*state, run_id, 100000));
  EXPECT_FALSE(u.find("reset")->as_bool());
  EXPECT_EQ(u.find("total")->as_unsigned(), 100001u);
  EXPECT_EQ(u.find("metrics")->as_array().size(), 1u);
}

TEST_F(RunCommandsTest, PerfSummaryWindow) {
  prepare();
  for (int i = 0; i < 4; ++i) file(T0 + 1000 * i);
  // Both window ends are inclusive: T0 + 1000 to T0 + 2000 catches two samples, and a start after
  // the end catches none.
  EXPECT_EQ(json(get_perf_summary(*state, T0 + 1000, T0 + 2000)).find("samples")->as_unsigned(), 2u);
  EXPECT_EQ(json(get_perf_summary(*state, 1, 0)).find("samples")->as_unsigned(), 0u);
  EXPECT_EQ(json(get_perf_summary(*state, std::nullopt, std::nullopt)).find("samples")->as_unsigned(), 4u);
  EXPECT_EQ(json(get_metrics_history(*state)).as_array().size(), 4u);
}

TEST_F(RunCommandsTest, AddTagRules) {
  // The two errors tell no run at all apart from a run still waiting for its first sample.
  EXPECT_EQ(add_tag(*state, "x").error(), "没有可添加标签的采样数据");
  prepare();
  EXPECT_EQ(add_tag(*state, "x").error(), "请等待首个有效采样后再添加标签");
  file(T0);
  {
    std::lock_guard lock(state->run_state->mutex);
    // Backdating the last sample's instant by 700 ms makes a live tag land at least 700 ms after
    // that sample's timestamp T0.
    state->run_state->value.last_sample_instant = monotonic_now() - std::chrono::milliseconds(700);
  }
  const JsonValue live = json(add_tag(*state, "卡顿"));
  const std::uint64_t ts = live.find("timestamp")->as_unsigned();
  EXPECT_GE(ts, T0 + 700);
  EXPECT_LT(ts, T0 + 5000);
  EXPECT_EQ(live.find("name")->as_string(), "卡顿");
  // A repeated name is accepted as a second tag with its own id.
  const JsonValue again = json(add_tag(*state, "卡顿"));
  EXPECT_NE(again.find("id")->as_string(), live.find("id")->as_string());
  EXPECT_EQ(tags().size(), 2u);
}

TEST_F(RunCommandsTest, TagEditsWhileCollectingGoToTheJournal) {
  prepare();
  file(T0);
  // While collecting, clearing the tags is appended to the run's journal as an empty tags line.
  ASSERT_TRUE(clear_tags(*state).ok());
  EXPECT_TRUE(tags().empty());
  const auto lines = testing::read_lines(home.sessions() / (run_id + ".jsonl"));
  EXPECT_EQ(lines.back(), "{\"tags\":[]}");
}

TEST_F(RunCommandsTest, MonitorEventNamesAndRunCheck) {
  prepare();
  file(T0);
  // An event for a run id other than the current one is refused.
  EXPECT_EQ(record_monitor_event(*state, "other-run", "告警", T0).error(), "跑次已经变化");
  std::string long_name(200, 'a');
  // Names are cut to 160 characters, not bytes: 200 ASCII letters become 160, while 160 three-byte
  // UTF-8 characters stay whole.
  ASSERT_TRUE(record_monitor_event(*state, run_id, long_name, T0 + 5).ok());
  std::string wide;
  for (int i = 0; i < 160; ++i) wide += "温";
  ASSERT_TRUE(record_monitor_event(*state, run_id, wide, T0 + 6).ok());
  const auto t = tags();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].name, std::string(160, 'a'));
  EXPECT_EQ(t[0].timestamp, T0 + 5);
  EXPECT_EQ(t[1].name, wide);
  // Every tag source keeps the same cap: a page that sends a 3 MiB name stores 160 characters.
  const JsonValue added = json(add_tag(*state, std::string(3u << 20, 'b')));
  EXPECT_EQ(added.find("name")->as_string(), std::string(160, 'b'));
}

TEST_F(RunCommandsTest, AddTagAfterTheRunEndedRewritesItsRecord) {
  prepare();
  file(T0);
  file(T0 + 1000);
  ASSERT_TRUE(stop_monitoring(*state).ok());
  EXPECT_EQ(testing::count_files(home.sessions(), ".tvr"), 1u);
  // Added after the stop, the tag takes the last sample's timestamp, T0 + 1000, and is written
  // into the saved record.
  const JsonValue tag = json(add_tag(*state, "事后"));
  EXPECT_EQ(tag.find("timestamp")->as_unsigned(), T0 + 1000);
  std::ifstream record(home.sessions() / (run_id + ".tvr"));
  std::stringstream text;
  text << record.rdbuf();
  EXPECT_NE(text.str().find("事后"), std::string::npos);
}

TEST_F(RunCommandsTest, InterruptionWhoseSaveFailsKeepsJournalAndTags) {
  prepare();
  file(T0);
  file(T0 + 1000);
  const std::uint64_t s0 = state->stop_requests.load();
  // A record path taken by a folder makes the save fail whoever runs the test.
  std::filesystem::create_directories(home.sessions() / (run_id + ".tvr"));
  end_run_interrupted(*state, GEN - 1, s0, "设备连接已断开，已有数据已保留");  // a reader of another run
  EXPECT_TRUE(state->monitoring->load());
  // The current generation's interruption ends the run: phase interrupted, the save failure
  // appended to the message, the interruption tag added and the journal kept for a later save.
  end_run_interrupted(*state, GEN, s0, "设备连接已断开，已有数据已保留");
  {
    std::lock_guard lock(state->run_state->mutex);
    EXPECT_EQ(state->run_state->value.phase, "interrupted");
    EXPECT_EQ(state->run_state->value.message.rfind("设备连接已断开，已有数据已保留；自动保存失败：", 0), 0u)
        << state->run_state->value.message;
  }
  // The interruption stays part of the run for the save that comes later.
  ASSERT_EQ(tags().size(), 1u);
  EXPECT_EQ(tags()[0].name, "采集中断");
  EXPECT_TRUE(std::filesystem::exists(home.sessions() / (run_id + ".jsonl")));
  EXPECT_EQ(history().size(), 2u);
}

TEST_F(RunCommandsTest, AStopWhoseSaveFailsNeverSaysSaved) {
  // The manual stop and the automatic stop at the end of the planned length share the work.
  for (bool manual : {true, false}) {
    SCOPED_TRACE(manual ? "manual stop" : "automatic stop");
    run_id = uuid_v4();
    prepare();
    file(T0);
    file(T0 + 1000);
    const auto blocker = home.sessions() / (run_id + ".tvr");
    std::filesystem::create_directories(blocker);  // the record cannot be written
    sink->clear();
    if (manual) {
      EXPECT_FALSE(stop_monitoring(*state).ok());
    } else {
      EXPECT_FALSE(stop_monitoring_work(*state).ok());  // the watchdog drops the answer
    }
    std::string message;
    {
      std::lock_guard lock(state->run_state->mutex);
      message = state->run_state->value.message;
    }
    // Each path must report the failed save with the note that the journal is kept, and send that
    // same message once as status and once as diagnostic.
    EXPECT_EQ(message.rfind("采集已停止；自动保存失败：", 0), 0u) << message;
    EXPECT_NE(message.find("；恢复日志已保留，下次启动时自动恢复"), std::string::npos) << message;
    ASSERT_EQ(sink->count("recording-status"), 1u);
    EXPECT_NE(sink->payloads("recording-status")[0].find(message), std::string::npos);
    ASSERT_EQ(sink->count("diag"), 1u);
    EXPECT_NE(sink->payloads("diag")[0].find(message), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(home.sessions() / (run_id + ".jsonl")));
    std::filesystem::remove(blocker);
  }
}

TEST_F(RunCommandsTest, AFullDiskIsReportedAsSuchAndTheInterruptionReachesTheRecord) {
  prepare();
  file(T0);
  {
    // The journal's disk fills up: the next sample's line cannot be written.
    std::lock_guard lock(state->run_state->mutex);
    RunState& run = state->run_state->value;
    // The journal flusher is stopped before its descriptor is replaced by one on /dev/full, where
    // every write fails with ENOSPC.
    stop_journal_flusher(run.flusher);
    run.journal = UniqueFd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  }
  file(T0 + 1000);
  const std::uint64_t s0 = state->stop_requests.load();
  const auto blocker = home.sessions() / (run_id + ".tvr");
  std::filesystem::create_directories(blocker);  // and the record cannot be saved either
  end_run_interrupted(*state, GEN, s0, "设备连接已断开，已有数据已保留");
  {
    std::lock_guard lock(state->run_state->mutex);
    const std::string& message = state->run_state->value.message;
    // The journal error from the second sample comes first in the message, followed by the save
    // failure.
    EXPECT_EQ(message.rfind("写入跑次恢复日志失败：No space left on device；自动保存失败：", 0), 0u) << message;
  }
  // Saved later (here: as the next start would finish it), the record carries the tag.
  std::filesystem::remove(blocker);
  {
    std::lock_guard lock(state->run_state->mutex);
    // finalise_run is called with run_state locked, as the next start would, and now that the path
    // is free it writes the record.
    ASSERT_TRUE(finalise_run(*state, state->run_state->value).ok());
  }
  std::ifstream record(blocker);
  std::stringstream text;
  text << record.rdbuf();
  EXPECT_NE(text.str().find("\"name\":\"采集中断\""), std::string::npos) << text.str().substr(0, 300);
}

}  // namespace
}  // namespace tavrin
