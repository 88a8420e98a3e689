#pragma once
// Start-up step: every run journal left in the sessions folder belongs to a run that ended
// without being finished. Each one holding samples is saved as a test record and deleted; the
// newest of them becomes the current run in phase "interrupted". Nothing here stops the start.
#include "state/app_state.h"

namespace tavrin {

inline constexpr const char* RESTORED_RUN_NAME = "中断恢复的跑次";
inline constexpr const char* RESTORED_RUN_MESSAGE = "已恢复上次中断的测试，可继续查看或导出";

// Runs once, before any command; never fails.
void recover_interrupted_run(AppState& state);

}  // namespace tavrin
