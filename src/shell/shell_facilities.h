#pragma once
// The window's own facilities that the page may call besides the program's commands. They are
// addressed as "plugin:<module>|<command>"; a call runs only when the built-in configuration
// allows that name and the shell implements it, every other name of that form is refused.
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tavrin::shell {

enum class ShellFacility {
  SaveDialog,
  WriteTextFile,
  WriteFile,
  Minimize,
  ToggleMaximize,
  Close,
  StartDragging,
  IsMaximized,
};

inline constexpr std::string_view SHELL_FACILITY_PREFIX = "plugin:";

// True when `name` addresses a window facility rather than a program command.
bool is_shell_facility_name(std::string_view name);

// The facility to run for `name`, or the Chinese refusal when `allowed` (the configuration's
// list) does not hold it or the shell has no such facility.
Result<ShellFacility> resolve_shell_facility(std::string_view name, const std::vector<std::string>& allowed);

}  // namespace tavrin::shell
