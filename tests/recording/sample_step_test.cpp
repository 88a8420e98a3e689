// The per-sample step: completing a run at its first sample, flags, automatic tags, frame
// figures, the journal and the window events.
#include <fcntl.h>

#include "recording/sample_step.h"
#include "records/json.h"
#include "run_fixture.h"

namespace tavrin {
namespace {

using testing::T0;

// Generation of every run the fixture prepares and of its reader context. A context built with GEN
// - 1 stands for a reader of an older run.
constexpr std::uint64_t GEN = 7;

class SampleStepTest : public testing::RunTest {
 protected:
  ReaderContext ctx{state.get(), "shell", GEN};
  std::string run_id = uuid_v4();

  // Puts run_id into the preparing phase at GEN with the given warm-up seconds and interval. It
  // also sets the waiting message that a completing first sample is expected to clear to empty.
  void prepare(std::uint64_t warmup_secs = 0, double interval = 1.0) {
    RunContext pending = default_run_context();
    pending.id = run_id;
    pending.device.model = "Pixel 8";
    pending.interval_secs = interval;
    pending.warmup_secs = warmup_secs;
    put_preparing(std::move(pending), GEN);
    std::lock_guard lock(state->run_state->mutex);
    state->run_state->value.message = "等待设备首个有效采样，上一轮数据已保留";
  }

  // Base sample: a nonzero timestamp, 60 on every rate, a 120 Hz refresh rate and three frame
  // times, the last about twice the others.
  static PerformanceMetrics sample(std::uint64_t ts, std::string app = "com.a") {
    PerformanceMetrics m;
    m.timestamp = ts;
    m.monitored_app = std::move(app);
    m.display_fps = 60;
    m.fps = 60;
    m.render_fps = 60;
    m.current_refresh_rate = 120;
    m.frame_times = {16.6, 16.7, 33.4};
    return m;
  }

  RunState run_copy() { return testing::run_state_copy(*state); }
  // The run's recovery journal, named after run_id in the sessions folder. Its absence shows the
  // run never completed.
  std::filesystem::path journal() const { return home.sessions() / (run_id + ".jsonl"); }
};

// With 30 s of warm-up the first sample is a warm-up one. Completion moves the pending context
// into the run and stamps it with the sample's timestamp as started_at, the reader's collector
// name and the sample's refresh rate.
TEST_F(SampleStepTest, FirstSampleCompletesTheRun) {
  prepare(30);
  run_sample_step(ctx, sample(T0));
  const RunState run = run_copy();
  EXPECT_EQ(run.phase, "running");
  EXPECT_EQ(run.message, "");
  EXPECT_EQ(run.run_id, run_id);
  EXPECT_FALSE(run.pending_context);
  ASSERT_TRUE(run.context);
  EXPECT_EQ(run.context->started_at, T0);
  EXPECT_EQ(run.context->collector, "shell");
  EXPECT_EQ(run.context->refresh_rate, 120);
  EXPECT_GT(run.last_sample_at, 0u);

  const auto h = history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_TRUE(h[0].warmup);
  EXPECT_FALSE(h[0].gap_before);
  EXPECT_EQ(h[0].run_id, run_id);
  // Frame times are kept as counts keyed by the time times 1000: 16.6 ms goes under 16600 and 33.4
  // ms under 33400.
  EXPECT_TRUE(h[0].frame_times.empty());
  EXPECT_EQ(h[0].frame_time_counts.get_or(16600, 0), 1u);
  EXPECT_EQ(h[0].frame_time_counts.get_or(33400, 0), 1u);
  EXPECT_EQ(h[0].target_fps, 120);  // fewer than five rates: the refresh rate

  // The journal opens with one context line, then adds one metric line per sample, so three
  // samples give four lines.
  const auto lines = testing::read_lines(journal());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("{\"context\":{", 0), 0u);
  EXPECT_EQ(lines[1].rfind("{\"metric\":{", 0), 0u);

  // Only the completing sample emits recording-status, and it comes before that sample's
  // metrics-update.
  EXPECT_EQ(sink->count("recording-status"), 1u);
  EXPECT_EQ(sink->count("metrics-update"), 1u);
  EXPECT_EQ(sink->events().front().first, "recording-status");  // status before the sample

  run_sample_step(ctx, sample(T0 + 1000));
  run_sample_step(ctx, sample(T0 + 2000));
  EXPECT_EQ(sink->count("recording-status"), 1u);
  EXPECT_EQ(sink->count("metrics-update"), 3u);
  EXPECT_EQ(testing::read_lines(journal()).size(), 4u);
}

// Each of these must be turned away with no event, journal or run change: a zero timestamp, a NaN
// fps, a reader of generation GEN - 1, and any sample once monitoring is off.
TEST_F(SampleStepTest, SamplesThatAreNotOfTheRunChangeNothing) {
  prepare();
  run_sample_step(ctx, sample(0));  // no timestamp
  PerformanceMetrics nan_fps = sample(T0);
  nan_fps.fps = std::nan("");
  run_sample_step(ctx, nan_fps);
  run_sample_step(ReaderContext{state.get(), "shell", GEN - 1}, sample(T0));  // an older reader
  state->monitoring->store(false);
  run_sample_step(ctx, sample(T0));
  EXPECT_TRUE(sink->events().empty());
  EXPECT_TRUE(run_copy().pending_context);
  EXPECT_EQ(run_copy().last_sample_at, 0u);
  EXPECT_FALSE(std::filesystem::exists(journal()));
}

// The stop is counted after put_preparing saved stop_requests_at_start, so the first sample
// interrupts the run instead of completing it.
TEST_F(SampleStepTest, StopRequestedWhilePreparingFailsTheFirstSample) {
  prepare();
  ++state->stop_requests;
  run_sample_step(ctx, sample(T0));
  const RunState run = run_copy();
  EXPECT_EQ(run.phase, "interrupted");
  EXPECT_EQ(run.message, "采集准备已取消");
  EXPECT_TRUE(run.pending_context);  // the watchdog or the stop drops it
  EXPECT_FALSE(state->monitoring->load());
  EXPECT_FALSE(std::filesystem::exists(journal()));
  EXPECT_EQ(sink->count("recording-status"), 1u);
  EXPECT_EQ(sink->count("metrics-update"), 0u);
}

// A journal file already on disk makes its creation fail. The run is interrupted before any sample
// reaches the history.
TEST_F(SampleStepTest, ExistingJournalFailsTheRun) {
  prepare();
  std::filesystem::create_directories(home.sessions());
  std::ofstream(journal()) << "{}\n";
  run_sample_step(ctx, sample(T0));
  const RunState run = run_copy();
  EXPECT_EQ(run.phase, "interrupted");
  EXPECT_EQ(run.message.rfind("创建跑次恢复日志失败：", 0), 0u) << run.message;
  EXPECT_FALSE(state->monitoring->load());
  EXPECT_TRUE(history().empty());
}

// With one second of warm-up, the sample 1.2 s after the first is formal and gets the first tag.
// The empty app and the return to com.a each add a monitored-object tag.
TEST_F(SampleStepTest, AutomaticTagsAndResetPoints) {
  prepare(1);
  run_sample_step(ctx, sample(T0, "com.a"));         // warm-up
  run_sample_step(ctx, sample(T0 + 1200, "com.a"));  // formal
  run_sample_step(ctx, sample(T0 + 2200, ""));       // app left the foreground
  run_sample_step(ctx, sample(T0 + 3200, "com.a"));
  EXPECT_EQ(tag_names(), (std::vector<std::string>{"正式测试开始", "监控对象：等待前台应用", "监控对象：com.a"}));
  {
    std::lock_guard lock(state->run_tags.mutex);
    EXPECT_EQ(state->run_tags.value[0].timestamp, T0 + 1200);
  }
  const auto h = history();
  ASSERT_EQ(h.size(), 4u);
  EXPECT_TRUE(h[0].warmup);
  EXPECT_FALSE(h[1].warmup);
  // The app change restarted both the window (back under five rates) and the 1% low data.
  {
    std::lock_guard lock(state->target_fps_window->mutex);
    EXPECT_EQ(state->target_fps_window->value.values.size(), 1u);
  }
  {
    // Three frames: the app change restarted the 1% low data, so only the last sample's three
    // frame times are counted.
    std::lock_guard lock(state->fps_low_accumulator->mutex);
    EXPECT_EQ(state->fps_low_accumulator->value.total_frames, 3u);
  }
  const auto lines = testing::read_lines(journal());
  // context, four metric lines, three tags lines; the last holds every tag.
  ASSERT_EQ(lines.size(), 8u);
  // Counts the lines that begin with the tags key; one is expected for each added tag.
  std::size_t tags_lines = 0;
  for (auto& l : lines) tags_lines += l.rfind("{\"tags\":", 0) == 0;
  EXPECT_EQ(tags_lines, 3u);
}

// A fresh run_id per pass keeps the second pass clear of the first pass's journal. Both passes
// fake a 5.5 s wait by moving last_sample_instant back: at a 1 s interval that is a gap, at 2 s it
// is not.
TEST_F(SampleStepTest, GapThresholdFollowsTheInterval) {
  for (double interval : {1.0, 2.0}) {
    SCOPED_TRACE(interval);
    run_id = uuid_v4();
    prepare(0, interval);
    run_sample_step(ctx, sample(T0));
    {
      std::lock_guard lock(state->run_state->mutex);
      state->run_state->value.last_sample_instant = monotonic_now() - std::chrono::milliseconds(5500);
    }
    run_sample_step(ctx, sample(T0 + 5500));
    EXPECT_EQ(history().back().gap_before, interval == 1.0);
  }
}

// With fps marked invalid, the collector's fps of 41 and target of 30 are kept as given. No 1% low
// is computed, so it stays 0, and the target window gets no value.
TEST_F(SampleStepTest, InvalidFrameRateKeepsTheCollectorsFigures) {
  prepare();
  PerformanceMetrics m = sample(T0);
  m.metric_validity.set("fps", false);
  m.fps = 41;
  m.target_fps = 30;
  run_sample_step(ctx, m);
  const auto h = history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].fps, 41);
  EXPECT_EQ(h[0].target_fps, 30);
  EXPECT_EQ(h[0].fps_1pct_low, 0);
  std::lock_guard lock(state->target_fps_window->mutex);
  EXPECT_TRUE(state->target_fps_window->value.values.empty());
}

// First sample: render_fps 0 is marked invalid and fps becomes the display's 120. The 60 source
// rate gives a source frame time of 1000/60 ms and a ratio of 120/60 = 2, and over-rendering and
// its wasted rate are cleared. Second sample: a source of 90 above the displayed 60 is dropped
// entirely.
TEST_F(SampleStepTest, FrameMetricValidity) {
  prepare();
  PerformanceMetrics interpolated = sample(T0);
  interpolated.display_fps = 120;
  interpolated.render_fps = 0;
  interpolated.source_fps = 60;
  interpolated.frame_interpolated = true;
  interpolated.frame_interpolation_confidence = 0.8;
  interpolated.metric_validity.set("source_fps", true);
  interpolated.wasted_render_rate = 12;
  interpolated.overrendering = true;
  run_sample_step(ctx, interpolated);
  PerformanceMetrics plain = sample(T0 + 1000);
  plain.source_fps = 90;  // above the displayed rate: not a source rate
  plain.frame_interpolated = true;
  plain.metric_validity.set("source_fps", true);
  run_sample_step(ctx, plain);
  const auto h = history();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].fps, 120);
  EXPECT_FALSE(h[0].metric_validity.get_or("render_fps", true));
  EXPECT_TRUE(h[0].metric_validity.get_or("source_frame_time", false));
  EXPECT_NEAR(h[0].source_frame_time, 1000.0 / 60, 1e-9);
  EXPECT_EQ(h[0].frame_interpolation_ratio, 2);
  EXPECT_FALSE(h[0].overrendering);
  EXPECT_EQ(h[0].wasted_render_rate, 0);
  EXPECT_FALSE(h[0].metric_validity.get_or("wasted_render_rate", true));
  EXPECT_FALSE(h[1].metric_validity.get_or("source_fps", true));
  EXPECT_EQ(h[1].source_fps, 0);
  EXPECT_FALSE(h[1].frame_interpolated);
  EXPECT_EQ(h[1].frame_interpolation_ratio, 0);
}

// After the first sample the flusher is stopped and the journal is swapped for /dev/full, so the
// next write fails. That sample is still kept and sent, the run interrupts, and the third sample
// is refused.
TEST_F(SampleStepTest, JournalWriteFailureInterruptsButKeepsTheSample) {
  prepare();
  run_sample_step(ctx, sample(T0));
  {
    // A disk that is full: every write fails (works as root, unlike a read-only file).
    std::lock_guard lock(state->run_state->mutex);
    RunState& run = state->run_state->value;
    stop_journal_flusher(run.flusher);
    run.journal = UniqueFd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(run.journal->valid());
  }
  sink->clear();
  run_sample_step(ctx, sample(T0 + 1000));
  const RunState run = run_copy();
  EXPECT_EQ(run.phase, "interrupted");
  EXPECT_EQ(run.message.rfind("写入跑次恢复日志失败：", 0), 0u) << run.message;
  EXPECT_FALSE(state->monitoring->load());
  EXPECT_EQ(history().size(), 2u);
  EXPECT_EQ(sink->count("recording-status"), 1u);
  EXPECT_EQ(sink->count("metrics-update"), 1u);
  run_sample_step(ctx, sample(T0 + 2000));  // the readers' next sample is turned away
  EXPECT_EQ(history().size(), 2u);
}

// Infinite or NaN readings must not show up as null in either journal line. The infinite refresh
// rate leaves the context's rate at 0, and the NaN power is marked invalid.
TEST_F(SampleStepTest, NonFiniteReadingsNeverReachTheJournal) {
  prepare();
  PerformanceMetrics m = sample(T0);
  m.cpu_temp = std::numeric_limits<double>::infinity();
  m.power_mw = std::nan("");
  m.current_refresh_rate = std::numeric_limits<double>::infinity();
  run_sample_step(ctx, m);
  const auto lines = testing::read_lines(journal());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].find("null"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].find("null"), std::string::npos) << lines[1];
  EXPECT_EQ(run_copy().context->refresh_rate, 0);
  EXPECT_FALSE(history()[0].metric_validity.get_or("power_mw", true));
}

}  // namespace
}  // namespace tavrin
