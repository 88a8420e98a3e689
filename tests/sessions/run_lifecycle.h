/*
 * Drives a run the way the sampling loop does, on top of a fresh temporary home. start_run resets
 * the run state to a pending context in the "preparing" phase with an empty history. file_sample
 * turns that context into the live run on the first sample by creating the journal, then stores
 * every sample in memory and appends it to the journal. stop_and_finish turns monitoring off,
 * marks the run stopped and finalises it into its record. Each takes the run lock first and the
 * history lock inside it.
 */
#pragma once
// Drives a run the way the sampling loop does, against a temporary HOME.
#include <mutex>
#include <string>

#include "journal/run_journal.h"
#include "sessions/run_archive.h"
#include "sessions/run_data.h"
#include "state/app_state.h"
#include "sessions/temp_home.h"

namespace tavrin::testing {

// Files samples the way a run does: under the run lock, the first sample opens the journal.
class RunLifecycle : public TempHome {
 protected:
  void start_run(const std::string& id, bool collecting = true) {
    std::lock_guard<std::mutex> lock(state.run_state->mutex);
    RunState& run = state.run_state->value;
    run.reset_to_no_run();
    run.pending_context = make_context(id);
    run.phase = "preparing";
    state.monitoring->store(collecting);
    std::lock_guard<std::mutex> h(state.metrics_history->mutex);
    state.metrics_history->value.clear();
  }
  void file_sample(PerformanceMetrics sample) {
    std::lock_guard<std::mutex> lock(state.run_state->mutex);
    RunState& run = state.run_state->value;
    if (run.pending_context) {
      ASSERT_TRUE(create_run_journal(run, *run.pending_context).ok());
      run.context = std::move(run.pending_context);
      // The reset after the move makes only the first sample take this branch, so the journal is
      // created once per run.
      run.pending_context.reset();
      run.run_id = run.context->id;
      run.phase = "running";
    }
    run.last_sample_at = sample.timestamp;
    {
      std::lock_guard<std::mutex> h(state.metrics_history->mutex);
      state.metrics_history->value.push(sample);
    }
    ASSERT_TRUE(append_metric_line(run, sample).ok());
  }
  Status stop_and_finish() {
    std::lock_guard<std::mutex> lock(state.run_state->mutex);
    state.monitoring->store(false);
    state.run_state->value.phase = "stopped";
    return finalise_run(state, state.run_state->value);
  }
  Result<RunSnapshot> snapshot() {
    auto data = read_run_data(state);
    if (!data) return fail(data.error());
    return build_run_snapshot(std::move(*data));
  }
  fs::path record_of(const std::string& id) { return sessions() / (id + ".tvr"); }
  fs::path journal_of(const std::string& id) { return sessions() / (id + ".jsonl"); }

  AppState state;
};

}  // namespace tavrin::testing
