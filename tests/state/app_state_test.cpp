/*
 * Tests for the shared application state and its helpers. A fresh AppState starts with no run and
 * with the default overlay metrics. MetricsHistory caps its samples at HISTORY_CAPACITY, keeps a
 * running total through first_index and trims spare container room on push. emit_diag always
 * writes a line to standard error and also emits a "diag" event once a sink is set.
 * clear_current_run resets each per-run part. JournalFlusher flushes on its own thread until
 * stop_journal_flusher resets the owning pointer.
 */
#include "state/app_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "state/diag.h"
#include "state/overlay_config.h"
#include "state/recording_sink.h"

namespace tavrin {
namespace {

TEST(AppState, StartsWithNoRun) {
  // A default-constructed state: the status equals a default RecordingStatus, monitoring is off,
  // the generation counter is 0, there are no tags, and the overlay has five default metrics and
  // no render resolution.
  AppState state;
  const RecordingStatus status = state.run_state->value.status();
  EXPECT_EQ(status, RecordingStatus{});
  EXPECT_FALSE(state.monitoring->load());
  EXPECT_EQ(state.run_generation->load(), 0u);
  EXPECT_TRUE(state.run_tags.value.empty());
  EXPECT_EQ(state.overlay_config->value.selected_metrics,
            (std::set<std::string>{"fps", "fps1low", "cpu", "appcpu", "cputemp"}));
  EXPECT_EQ(state.overlay_config->value.render_resolution, nullptr);
}

TEST(MetricsHistory, DropsTheOldestAtCapacity) {
  MetricsHistory history;
  // Timestamps run from 0 to HISTORY_CAPACITY inclusive, one push over capacity, so only the
  // sample stamped 0 is dropped.
  for (std::uint64_t i = 0; i <= HISTORY_CAPACITY; ++i) {
    PerformanceMetrics s;
    s.timestamp = i;
    history.push(std::move(s));
  }
  EXPECT_EQ(history.samples.size(), HISTORY_CAPACITY);
  EXPECT_EQ(history.first_index, 1u);
  EXPECT_EQ(history.samples.front().timestamp, 1u);
  // total() counts every push ever made, here first_index 1 plus HISTORY_CAPACITY stored, and
  // clear() brings it back to 0, so clearing also resets first_index.
  EXPECT_EQ(history.total(), HISTORY_CAPACITY + 1);
  history.clear();
  EXPECT_EQ(history.total(), 0u);
}

TEST(MetricsHistory, KeepsSamplesWithoutSpareRoom) {
  PerformanceMetrics s;
  s.run_id = std::string(40, 'r');
  // Room is reserved beyond the contents (400 for a 40-character id, 64 for one core usage) so the
  // test can show that push trims it.
  s.run_id.reserve(400);
  for (std::uint64_t c = 0; c < 5; ++c) s.cpu_freqs.push_back(1800000 + c);
  s.cpu_core_usages.reserve(64);
  s.cpu_core_usages.push_back(12.5);
  for (const char* k : {"fps", "app_mem", "gpu_usage"}) s.metric_validity.set(k, true);
  const PerformanceMetrics before = s;
  MetricsHistory history;
  history.push(std::move(s));
  const PerformanceMetrics& kept = history.samples.back();
  EXPECT_EQ(kept, before);
  // The stored copy compares equal to the original, but each container's capacity has been shrunk
  // to its size.
  EXPECT_EQ(kept.run_id.capacity(), kept.run_id.size());
  EXPECT_EQ(kept.cpu_freqs.capacity(), 5u);
  EXPECT_EQ(kept.cpu_core_usages.capacity(), 1u);
}

TEST(OverlayConfig, KnownKeysOnlyEachOnce) {
  // Matching is case-sensitive ("FPS" is dropped), unknown keys are dropped and the repeated "cpu"
  // appears once.
  EXPECT_EQ(filter_known_metric_keys({"fps", "FPS", "foo", "cpu", "cpu"}),
            (std::set<std::string>{"fps", "cpu"}));
  EXPECT_TRUE(filter_known_metric_keys({}).empty());
}

TEST(Diag, WritesStandardErrorAndEmitsTheEvent) {
  // The message is JSON-escaped (quote and newline become backslash sequences) and the timestamp
  // is written as a bare number.
  EXPECT_EQ(diag_payload("a\"b\n", 42), "{\"msg\":\"a\\\"b\\n\",\"ts\":42}");
  AppState state;
  ::testing::internal::CaptureStderr();
  emit_diag(state, "abc");  // no sink: the line is still written
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[collector] abc\n");

  auto sink = std::make_shared<testing::RecordingSink>();
  state.set_event_sink(sink);
  // Wall-clock milliseconds since the epoch taken before the call, the unit the emitted "ts" is
  // checked against.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  ::testing::internal::CaptureStderr();
  emit_diag(state, "跑次恢复失败：x");
  (void)::testing::internal::GetCapturedStderr();
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "diag");
  const std::string& payload = events[0].second;
  // Non-ASCII text passes into the payload unescaped.
  EXPECT_EQ(payload.rfind("{\"msg\":\"跑次恢复失败：x\",\"ts\":", 0), 0u);
  // The offset 5 skips the five characters of "ts": to reach the number.
  const long long ts = std::stoll(payload.substr(payload.find("\"ts\":") + 5));
  EXPECT_GE(ts, before);
  // The timestamp must fall within 60 s after the reading taken before the call.
  EXPECT_LE(ts, before + 60'000);
}

TEST(AppState, ClearCurrentRunEmptiesEveryPart) {
  AppState state;
  RunState& run = state.run_state->value;
  run.run_id = "r";
  run.phase = "stopped";
  run.context = RunContext{};
  state.metrics_history->value.push(PerformanceMetrics{});
  // A non-zero first_index proves clear_current_run resets the history count, not only the stored
  // samples.
  state.metrics_history->value.first_index = 7;
  state.run_tags.value = {Tag{"a", "b", 1}};
  state.fps_low_accumulator->value.fps_values = {1.0};
  state.fps_low_accumulator->value.total_frames = 3;
  state.target_fps_window->value.values = {60.0};
  {
    // The call is made while holding run_state's mutex, the lock guarding the run it is handed.
    std::lock_guard<std::mutex> lock(state.run_state->mutex);
    state.clear_current_run(run);
  }
  EXPECT_EQ(run.status(), RecordingStatus{});
  EXPECT_FALSE(run.context.has_value());
  EXPECT_EQ(state.metrics_history->value.total(), 0u);
  EXPECT_TRUE(state.run_tags.value.empty());
  EXPECT_EQ(state.fps_low_accumulator->value.total_frames, 0u);
  EXPECT_TRUE(state.fps_low_accumulator->value.fps_values.empty());
  EXPECT_TRUE(state.target_fps_window->value.values.empty());
}

TEST(JournalFlusher, FlushesPeriodicallyAndStopsPromptly) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  auto flusher = JournalFlusher::start(UniqueFd(fds[1]));
  ASSERT_NE(flusher, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 20 ms, for up to 30 s, until the flusher's thread has flushed at least once.
  while (flusher->flush_count() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(flusher->flush_count(), 1u);
  // Stopping resets the caller's pointer to null, and stopping an already-empty pointer is
  // accepted.
  stop_journal_flusher(flusher);
  EXPECT_EQ(flusher, nullptr);
  std::unique_ptr<JournalFlusher> none;
  stop_journal_flusher(none);
}

}  // namespace
}  // namespace tavrin
