#pragma once
// The "sessions" folder of the reports folder: run journals, test records and their companions.
#include <filesystem>

#include "platform/result.h"

namespace tavrin {

// The record library's sessions folder: created with its parents when nothing exists there;
// something that exists is returned unchanged, folder or not (later operations fail on it).
// Failures: the reports folder's text, or "无法创建 sessions 目录: " + the system's text.
Result<std::filesystem::path> sessions_dir();

}  // namespace tavrin
