#pragma once
// Process environment and the program's own location.
#include <optional>
#include <string>

#include "platform/result.h"

namespace tavrin {

// The value of an environment variable, or nothing when it is unset.
std::optional<std::string> env_var(const char* name);

// Absolute path of the running executable (from /proc/self/exe).
Result<std::string> executable_path();

// The folder that holds the running executable.
Result<std::string> executable_dir();

// Text of an errno value, as the operating system words it.
std::string os_error_text(int err);

}  // namespace tavrin
