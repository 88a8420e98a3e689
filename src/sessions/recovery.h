#pragma once
// Start-up step: every run journal left in the sessions folder belongs to a run that ended
// without being finished. Each one holding samples is saved as a test record and deleted; the
// newest of them becomes the current run in phase "interrupted". Nothing here stops the start.
//
// A journal another process still writes (it holds the journal's lock) is left alone. A journal
// with damaged lines gives its intact samples and is kept aside as "<name>.damaged". A journal
// whose record already holds all of its samples is not saved again. Temporary files that no live
// process holds are removed.
#include <string>
#include <vector>

#include "state/app_state.h"

namespace tavrin {

inline constexpr const char* RESTORED_RUN_NAME = "中断恢复的跑次";
inline constexpr const char* RESTORED_RUN_MESSAGE = "已恢复上次中断的测试，可继续查看或导出";
inline constexpr const char* DAMAGED_JOURNAL_EXTENSION = "damaged";

// Runs once, before any command; never fails. The answer: what the tester must read in the
// window once the page is up (each line also went to standard error already).
std::vector<std::string> recover_interrupted_run(AppState& state);

}  // namespace tavrin
