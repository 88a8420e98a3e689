#pragma once
// One program per reports folder: a second one would take the first one's live run for an
// abandoned one. The lock is an advisory lock on a file in the sessions folder, held for the
// process's life and released by the kernel however the process ends.
#include "platform/fd.h"
#include "platform/result.h"

namespace tavrin {

inline constexpr const char* INSTANCE_LOCK_FILE_NAME = ".instance.lock";
inline constexpr int SECOND_INSTANCE_EXIT_CODE = 3;
inline constexpr const char* SECOND_INSTANCE_TEXT =
    "TAVRIN 已在运行，并且正在使用同一个报告目录；请切换到已打开的 TAVRIN 窗口。";

// The held lock (keep it open until the process ends), or SECOND_INSTANCE_TEXT when another
// process holds it. When the lock cannot be had for any other reason (no sessions folder, a
// file system without locks) the start goes on: the answer is then an invalid descriptor.
Result<UniqueFd> claim_reports_folder();

}  // namespace tavrin
