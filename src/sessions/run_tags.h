#pragma once
// Tag edits of the current run: durable before visible. While the run records, the whole new
// list is appended to the journal; after it ended, the run's record is rewritten. Only then is
// run_tags replaced. The caller holds the run lock.
#include <filesystem>
#include <vector>

#include "platform/result.h"
#include "state/app_state.h"

namespace tavrin {

Status apply_tag_command(AppState& state, RunState& run, std::vector<Tag> tags);
Status update_run_tags(AppState& state, RunState& run, std::vector<Tag> tags,
                       const std::filesystem::path& sessions);

}  // namespace tavrin
