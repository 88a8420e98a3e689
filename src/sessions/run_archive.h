#pragma once
// Finishing a run into its own test record (named automatically, record id = run id), and
// saving a copy of the current run under a chosen name.
#include <filesystem>
#include <string>

#include "platform/result.h"
#include "records/run_snapshot.h"
#include "records/test_session.h"
#include "state/app_state.h"

namespace tavrin {

inline constexpr const char* AUTO_SAVE_SUFFIX = " · 自动保存";

// "<model> · 自动保存", or "测试 · 自动保存" without a run context.
std::string automatic_record_name(const std::optional<RunContext>& context);

// The caller holds the run lock (`run` is the locked state) throughout.
Status finalise_run(AppState& state, RunState& run);
Result<RunSnapshot> build_full_archive(AppState& state, RunState& run,
                                       const std::filesystem::path& sessions);
// Writes the run's record (when it holds samples), then closes and deletes the journal.
Status save_run_archive(RunState& run, const std::filesystem::path& sessions, RunSnapshot snapshot);

TestSession build_test_session(RunSnapshot snapshot, std::string name);

// Command save_session: a new record (fresh id) holding the current run. Reply: its path as a
// JSON string.
Result<std::string> save_session(AppState& state, const std::string& name);

}  // namespace tavrin
