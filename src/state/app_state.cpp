/*
 * Implements the run reset, the bounded metrics history and the event hand-off of the shared
 * application state. clear_current_run is the path that empties a whole run. It resets the
 * RunState the caller has locked, then takes the history, tags and both accumulator locks one
 * after another. Each lock is released before the next is taken, which keeps the lock order set
 * out with the state.
 */
#include "state/app_state.h"

namespace tavrin {

// Copies only the fields the status report carries; the journal, the contexts and the sample
// instants stay behind.
RecordingStatus RunState::status() const {
  RecordingStatus s;
  s.run_id = run_id;
  s.phase = phase;
  s.message = message;
  s.last_sample_at = last_sample_at;
  return s;
}

// Stops the flusher first, joining its thread, then closes the journal; generation is not touched,
// so it survives the reset.
void RunState::reset_to_no_run() {
  stop_journal_flusher(flusher);
  journal.reset();
  journal_growth = JournalGrowth{};
  stop_requests_at_start.reset();
  run_id.clear();
  phase.clear();
  message.clear();
  last_sample_at = 0;
  context.reset();
  pending_context.reset();
  last_sample_instant.reset();
  first_sample_instant.reset();
}

// Once the deque holds HISTORY_CAPACITY samples, the oldest is dropped and first_index advances,
// so total() keeps counting. After 100001 pushes there are 100000 samples, first_index is 1 and
// total() is 100001.
void MetricsHistory::push(PerformanceMetrics sample) {
  if (samples.size() >= HISTORY_CAPACITY) {
    samples.pop_front();
    ++first_index;
  }
  shrink_performance_metrics_to_fit(sample);
  samples.push_back(std::move(sample));
}

void MetricsHistory::clear() {
  samples.clear();
  first_index = 0;
}

void FpsLowAccumulator::reset() {
  fps_values.clear();
  frame_time_histogram.clear();
  total_frames = 0;
}

// Every part starts empty. The overlay config gets its defaults in the body without its lock,
// since no other thread can reach the object during construction.
AppState::AppState()
    : run_state(std::make_shared<Guarded<RunState>>()),
      metrics_history(std::make_shared<Guarded<MetricsHistory>>()),
      fps_low_accumulator(std::make_shared<Guarded<FpsLowAccumulator>>()),
      target_fps_window(std::make_shared<Guarded<TargetFpsWindow>>()),
      monitoring(std::make_shared<std::atomic<bool>>(false)),
      run_generation(std::make_shared<std::atomic<std::uint64_t>>(0)),
      detector_process(std::make_shared<Guarded<std::optional<Child>>>()),
      overlay_socket(std::make_shared<Guarded<UniqueFd>>()),
      overlay_owner(std::make_shared<Guarded<std::optional<DeviceForward>>>()),
      overlay_config(std::make_shared<Guarded<OverlayConfig>>()) {
  overlay_config->value = default_overlay_config();
}

void AppState::set_event_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  sink_ = std::move(sink);
}

// The sink pointer is copied under the lock and called after the lock is released. A slow sink
// therefore never holds sink_mutex_, and a concurrent set_event_sink cannot destroy the sink in
// the middle of a call.
void AppState::emit_event(std::string_view name, std::string payload_json) {
  std::shared_ptr<EventSink> sink;
  {
    std::lock_guard<std::mutex> lock(sink_mutex_);
    sink = sink_;
  }
  if (sink) sink->emit(name, std::move(payload_json));
}

void AppState::clear_current_run(RunState& locked_run) {
  locked_run.reset_to_no_run();
  {
    // Each later lock is taken in its own scope, so at most one of them is held together with the
    // caller's run lock.
    std::lock_guard<std::mutex> lock(metrics_history->mutex);
    metrics_history->value.clear();
  }
  {
    std::lock_guard<std::mutex> lock(run_tags.mutex);
    run_tags.value.clear();
  }
  {
    std::lock_guard<std::mutex> lock(fps_low_accumulator->mutex);
    fps_low_accumulator->value.reset();
  }
  {
    std::lock_guard<std::mutex> lock(target_fps_window->mutex);
    target_fps_window->value.values.clear();
  }
}

}  // namespace tavrin
