#pragma once
// Record commands that read saved records through the record cache.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrin {

// The record (name from its notes when they read), file_path = canonical path.
Result<std::string> load_session(std::string_view file_path);

// The summary of the record's samples whose timestamp lies in [start, end].
Result<std::string> summarize_session_file(std::string_view file_path,
                                           std::optional<std::uint64_t> start,
                                           std::optional<std::uint64_t> end);

}  // namespace tavrin
