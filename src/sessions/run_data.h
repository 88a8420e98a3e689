#pragma once
// The current run's complete data, copied under its locks at one moment. When no sample was
// dropped from memory the samples are copied; otherwise the run's journal (while open) or its
// test record is opened under the locks with its length frozen, and read afterwards without
// any lock, refusing a file that no longer matches that moment.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/fd.h"
#include "platform/result.h"
#include "records/run_snapshot.h"
#include "state/app_state.h"

namespace tavrin {

struct RunFileSource {
  std::string record_id;
  std::filesystem::path path;
  UniqueFd file;
  std::uint64_t frozen_len = 0;
  std::uint64_t expected_count = 0;
  bool is_journal = false;
};

struct RunDataSource {
  std::variant<std::vector<PerformanceMetrics>, RunFileSource> source;
};

struct RunData {
  std::string run_id;
  std::string phase;
  std::string message;
  std::uint64_t last_sample_at = 0;
  std::vector<Tag> tags;
  std::optional<RunContext> context;
  RunDataSource source;
};

// Takes and releases the run lock, the history lock and the tag lock.
Result<RunData> read_run_data(AppState& state);
// Takes no lock.
Result<std::vector<PerformanceMetrics>> load_run_samples(RunDataSource source);
Result<RunSnapshot> build_run_snapshot(RunData data);

}  // namespace tavrin
