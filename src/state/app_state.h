#pragma once
// The one application state: every command, run thread and the overlay link reach their data
// here. Each part has its own lock (or is atomic).
//
// Lock order (never take an earlier lock while holding a later one):
//   start_lock -> run_state -> RECORD_STORE_LOCK -> record cache lock
//   run_state  -> metrics_history -> run_tags
//   run_state  -> fps_low_accumulator, target_fps_window, collector_process, detector_process,
//                 collector_forward (each alone, one at a time)
//   overlay_lock -> overlay_socket, overlay_owner;  overlay_socket -> MobileControlState
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/fd.h"
#include "platform/subprocess.h"
#include "records/device_info.h"
#include "records/performance_metrics.h"
#include "records/tag.h"
#include "state/event_sink.h"
#include "state/journal_flusher.h"
#include "state/overlay_config.h"

namespace tavrin {

inline constexpr std::size_t HISTORY_CAPACITY = 100000;
inline constexpr std::size_t TARGET_FPS_WINDOW_SIZE = 60;

// A value with the mutex that guards it. Lock `mutex` before touching `value`.
template <class T>
struct Guarded {
  std::mutex mutex;
  T value{};
};

// What the open journal holds, so that it can be rewritten once replaced tag lists outweigh it.
struct JournalGrowth {
  std::string path;
  std::uint64_t written_bytes = 0;         // every line in the file
  std::uint64_t replaced_tag_bytes = 0;    // tags lines that a later tags line made obsolete
  std::uint64_t last_tags_line_bytes = 0;  // the tags line that holds the current list
};

// The current run. An empty run_id means that there is no run.
struct RunState {
  std::optional<std::uint64_t> stop_requests_at_start;
  // Open run journal (write only) and its flusher; written only while the run lock is held.
  std::optional<UniqueFd> journal;
  std::unique_ptr<JournalFlusher> flusher;  // null: every line is forced to disk at once
  JournalGrowth journal_growth;
  std::string run_id;
  std::string phase;  // "preparing", "running", "stopped", "interrupted" or empty
  std::string message;
  std::uint64_t last_sample_at = 0;  // ms since 1970, 0 = none
  std::optional<RunContext> context;
  std::optional<RunContext> pending_context;
  std::optional<MonotonicTime> last_sample_instant;
  std::optional<MonotonicTime> first_sample_instant;
  std::uint64_t generation = 0;

  RecordingStatus status() const;
  // Back to the no-run value; stops the flusher and closes the journal (the file stays).
  void reset_to_no_run();
};

// Retained samples of the current run, oldest first; first_index counts the dropped ones, so
// first_index + samples.size() is the number of samples the run has filed.
struct MetricsHistory {
  std::deque<PerformanceMetrics> samples;
  std::uint64_t first_index = 0;

  void push(PerformanceMetrics sample);  // drops the oldest at HISTORY_CAPACITY
  void clear();
  std::uint64_t total() const { return first_index + samples.size(); }
};

struct FpsLowAccumulator {
  std::vector<double> fps_values;
  std::map<std::uint64_t, std::uint64_t> frame_time_histogram;  // frame time in µs -> frames
  std::uint64_t total_frames = 0;
  void reset();
};

struct TargetFpsWindow {
  std::deque<double> values;  // at most TARGET_FPS_WINDOW_SIZE
};

struct DeviceForward {
  std::string serial;
  std::uint16_t local_port = 0;
};

struct AppState {
  AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Shared handles: long-lived threads keep their own reference to the part they need.
  std::shared_ptr<Guarded<RunState>> run_state;
  std::shared_ptr<Guarded<MetricsHistory>> metrics_history;
  std::shared_ptr<Guarded<FpsLowAccumulator>> fps_low_accumulator;
  std::shared_ptr<Guarded<TargetFpsWindow>> target_fps_window;
  std::shared_ptr<std::atomic<bool>> monitoring;
  std::shared_ptr<std::atomic<std::uint64_t>> run_generation;
  std::shared_ptr<Guarded<std::optional<Child>>> detector_process;
  std::shared_ptr<Guarded<UniqueFd>> overlay_socket;
  std::shared_ptr<Guarded<std::optional<DeviceForward>>> overlay_owner;
  std::shared_ptr<Guarded<OverlayConfig>> overlay_config;

  // Parts held inside.
  Guarded<std::vector<Tag>> run_tags;
  std::atomic<std::uint64_t> stop_requests{0};  // advanced only under the run lock
  Guarded<std::optional<Child>> collector_process;
  Guarded<std::optional<DeviceForward>> collector_forward;
  std::mutex start_lock;
  std::mutex overlay_lock;

  // Where window events go. Set once by the shell before the first command; without a sink
  // events are dropped.
  void set_event_sink(std::shared_ptr<EventSink> sink);
  void emit_event(std::string_view name, std::string payload_json);

  // Empties the current run in memory: run state to no run, history (first index 0), tags and
  // both accumulators. Takes the later locks one at a time; the caller holds the run lock and
  // passes its state.
  void clear_current_run(RunState& locked_run);

 private:
  std::mutex sink_mutex_;
  std::shared_ptr<EventSink> sink_;
};

}  // namespace tavrin
