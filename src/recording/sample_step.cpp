/*
 * Turns each reading a collector delivers into a stored sample of the current run. run_sample_step
 * drops readings from an older generation or taken after monitoring stopped, and completes a
 * pending run on its first valid reading. It flags warmup, gaps and changes of monitored app,
 * derives frame metrics, and appends the sample to the retained history and the journal. Events
 * are emitted only after the run lock is released. The history, low-FPS accumulator, target-FPS
 * window and tag list are shared parts of AppState, each taken under its own lock while the run
 * lock is held.
 */
#include "recording/sample_step.h"

#include <cmath>
#include <utility>
#include <vector>

#include "adb/adb.h"
#include "journal/run_journal.h"
#include "journal/sessions_folder.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "recording/frame_rate.h"
#include "recording/monitoring.h"
#include "adb/adb.h"
#include "recording/summary/metric_validity.h"
#include "state/app_state.h"

namespace tavrin {

namespace {

double seconds_since(MonotonicTime then, MonotonicTime now) {
  if (now <= then) return 0.0;
  return std::chrono::duration<double>(now - then).count();
}

// The first sample completes the run: final context, journal with its context line, empty
// run data. Answers the failure text when the run cannot be completed.
Status complete_run(AppState& state, RunState& run, const ReaderContext& ctx, const PerformanceMetrics& sample) {
  // Checked first, so a missing sessions folder fails with the run still pending.
  if (auto dir = sessions_dir(); !dir.ok()) return fail(dir.error());
  RunContext context = clone_run_context(*run.pending_context);
  // A stop counted after the start began means the start was cancelled.
  if (run.stop_requests_at_start && *run.stop_requests_at_start != state.stop_requests.load()) {
    return fail(std::string(START_CANCELLED));
  }
  context.started_at = sample.timestamp;
  context.collector = ctx.collector_label;
  context.refresh_rate = sample.current_refresh_rate;
  context.brightness = sample.brightness;
  context.brightness_max = sample.brightness_max;
  context.plugged = sample.plugged;

  // The journal is created before any run field moves on, so a failure leaves the run pending with
  // its old id.
  if (auto created = create_run_journal(run, context); !created.ok()) return created;
  run.run_id = context.id;
  run.context = std::move(context);
  run.pending_context.reset();
  run.stop_requests_at_start.reset();
  run.first_sample_instant = monotonic_now();

  {
    // The previous run's history, accumulator, target-FPS window and tags are dropped only once
    // the new run is certain, so until then they stay in place.
    std::lock_guard lock(state.metrics_history->mutex);
    state.metrics_history->value.clear();
  }
  {
    std::lock_guard lock(state.fps_low_accumulator->mutex);
    state.fps_low_accumulator->value.reset();
  }
  {
    std::lock_guard lock(state.target_fps_window->mutex);
    state.target_fps_window->value.values.clear();
  }
  {
    std::lock_guard lock(state.run_tags.mutex);
    state.run_tags.value.clear();
  }
  return ok_status();
}

void add_automatic_tag(AppState& state, RunState& run, std::string name, std::uint64_t timestamp) {
  std::vector<Tag> tags;
  {
    std::lock_guard lock(state.run_tags.mutex);
    tags = state.run_tags.value;
  }
  tags.push_back(Tag{uuid_v4(), cap_tag_name(name), timestamp});
  // The shared list is replaced only after its journal line is written, so memory never holds a
  // tag the journal lacks.
  if (!append_tags_line(run, tags).ok()) return;  // the tag is lost, the sample is not
  std::lock_guard lock(state.run_tags.mutex);
  state.run_tags.value = std::move(tags);
}

// Source FPS counts only when already marked valid, interpolated, finite, positive and below the
// display rate. Display 120 and source 60 give a source frame time of 16.67 ms and a ratio of 2.0;
// anything else zeroes every interpolation field.
void derive_frame_metrics(AppState& state, PerformanceMetrics& s) {
  {
    std::lock_guard lock(state.target_fps_window->mutex);
    s.target_fps = estimate_target_fps(state.target_fps_window->value, s.display_fps, s.current_refresh_rate);
    s.fps = s.display_fps;
    const double display = s.fps;
    if (!(std::isfinite(s.render_fps) && s.render_fps > 0)) s.metric_validity.set("render_fps", false);
    const bool ok = s.metric_validity.get_or("source_fps", false) && s.frame_interpolated &&
                    std::isfinite(s.source_fps) && s.source_fps > 0 && display > s.source_fps;
    s.metric_validity.set("source_fps", ok);
    s.metric_validity.set("source_frame_time", ok);
    if (ok) {
      s.source_frame_time = 1000.0 / s.source_fps;
      s.frame_interpolation_ratio = display / s.source_fps;
    } else {
      s.source_fps = 0;
      s.frame_interpolation_confidence = 0;
      s.frame_interpolated = false;
      s.source_frame_time = 0;
      s.frame_interpolation_ratio = 0;
    }
    s.overrendering = false;
    s.wasted_render_rate = 0;
    s.overrender_duration_ms = 0;
    s.metric_validity.set("wasted_render_rate", false);
  }
  std::lock_guard lock(state.fps_low_accumulator->mutex);
  // The window lock is released before the accumulator lock is taken, keeping one at a time.
  s.fps_1pct_low = update_running_one_percent_low(state.fps_low_accumulator->value, s.frame_times, s.fps);
}

}  // namespace

std::uint64_t now_millis() { return now_ms(); }

void emit_recording_status(AppState& state, const RecordingStatus& status) {
  std::string payload;
  serialize_recording_status(payload, status);
  state.emit_event("recording-status", std::move(payload));
}

void run_sample_step(const ReaderContext& ctx, PerformanceMetrics s) {
  if (s.timestamp == 0 || !std::isfinite(s.fps)) return;
  // Readings that are not finite become 0 before anything (the run context included) takes
  // them: a record holding one would not read back.
  sanitize_performance_metrics(s);
  AppState& state = *ctx.state;
  std::unique_lock run_lock(state.run_state->mutex);
  RunState& run = state.run_state->value;
  // A reading from an older generation, or after monitoring stopped, is discarded.
  if (run.generation != ctx.generation || !state.monitoring->load()) return;
  const std::string phase_before = run.phase;
  const std::string message_before = run.message;

  if (run.pending_context) {
    // A run that cannot be completed ends as interrupted with the reading unstored; its status is
    // emitted after the run lock is released.
    if (auto done = complete_run(state, run, ctx, s); !done.ok()) {
      run.phase = "interrupted";
      run.message = done.error();
      state.monitoring->store(false);
      const RecordingStatus status = run.status();
      run_lock.unlock();
      emit_recording_status(state, status);
      return;
    }
  }

  s.run_id = run.run_id;
  if (run.context) {
    // With warmup_secs 30 and started_at 1000000, a sample at 1029999 is warmup and one at 1030000
    // is not; a timestamp before the start counts as 0 elapsed.
    const std::uint64_t since_start = s.timestamp > run.context->started_at ? s.timestamp - run.context->started_at : 0;
    const double warmup_ms = static_cast<double>(run.context->warmup_secs) * 1000.0;
    s.warmup = static_cast<double>(since_start) < warmup_ms;
  } else {
    s.warmup = false;
  }

  std::optional<PerformanceMetrics> newest;
  {
    std::lock_guard lock(state.metrics_history->mutex);
    if (!state.metrics_history->value.samples.empty()) {
      newest = clone_performance_metrics(state.metrics_history->value.samples.back());
    }
  }
  std::vector<std::string> tags;
  if (newest) {
    // A change of monitored app restarts the 1% low and target-FPS estimates and tags the switch;
    // leaving warmup restarts the 1% low so it covers only the formal part.
    if (newest->monitored_app != s.monitored_app) {
      {
        std::lock_guard lock(state.fps_low_accumulator->mutex);
        state.fps_low_accumulator->value.reset();
      }
      {
        std::lock_guard lock(state.target_fps_window->mutex);
        state.target_fps_window->value.values.clear();
      }
      tags.push_back(std::string(TAG_MONITORED_APP_PREFIX) +
                     (s.monitored_app.empty() ? std::string(TAG_WAITING_FOREGROUND) : s.monitored_app));
    }
    if (newest->warmup && !s.warmup) {
      tags.emplace_back(TAG_FORMAL_START);
      std::lock_guard lock(state.fps_low_accumulator->mutex);
      state.fps_low_accumulator->value.reset();
    }
  }
  for (auto& name : tags) add_automatic_tag(state, run, std::move(name), s.timestamp);

  const MonotonicTime now = monotonic_now();
  // Gaps are measured between arrivals on the monotonic clock, against GAP_INTERVAL_FACTOR times
  // the interval but never below GAP_MIN_SECS; the first sample has no gap.
  if (run.last_sample_instant) {
    double threshold = GAP_MIN_SECS;
    if (run.context && std::isfinite(run.context->interval_secs)) {
      threshold = std::max(GAP_INTERVAL_FACTOR * run.context->interval_secs, GAP_MIN_SECS);
    }
    s.gap_before = seconds_since(*run.last_sample_instant, now) > threshold;
  } else {
    s.gap_before = false;
  }

  // One merge for the whole sample: adding key by key costs the histogram's size per frame.
  std::vector<std::uint64_t> frame_keys;
  frame_keys.reserve(s.frame_times.size());
  for (double ft : s.frame_times) {
    if (std::isfinite(ft) && ft > 0) frame_keys.push_back(frame_time_key(ft));
  }
  if (!frame_keys.empty()) s.frame_time_counts.add_each(std::move(frame_keys));

  // A sample with no fps validity entry counts as valid.
  const bool frame_rate_valid = s.metric_validity.get_or("fps", true);
  if (!frame_rate_valid) {
    s.fps_1pct_low = 0;
  } else {
    derive_frame_metrics(state, s);
  }
  // Frame times are cleared once folded into the histogram and the 1% low, so history, journal and
  // event carry only the counts.
  s.frame_times.clear();
  sanitize_performance_metrics(s);

  {
    std::lock_guard lock(state.metrics_history->mutex);
    state.metrics_history->value.push(clone_performance_metrics(s));
  }
  // Taken after the gap check, so the next gap is measured from this sample's arrival.
  run.last_sample_instant = monotonic_now();
  run.last_sample_at = now_millis();
  run.phase = "running";
  run.message.clear();

  if (run.journal) {
    // A failed journal write stops collection as interrupted, yet the sample stays in history and
    // is still emitted.
    if (auto written = append_metric_line(run, s); !written.ok()) {
      run.phase = "interrupted";
      run.message = written.error();
      state.monitoring->store(false);
    }
  }

  std::optional<RecordingStatus> status;
  // A status event goes out only when phase or message changed.
  if (run.phase != phase_before || run.message != message_before) status = run.status();
  run_lock.unlock();
  if (status) emit_recording_status(state, *status);
  std::string payload;
  serialize_performance_metrics(payload, s);
  state.emit_event("metrics-update", std::move(payload));
}

}  // namespace tavrin
