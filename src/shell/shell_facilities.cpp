/*
 * Maps a page's window-facility name to a facility in two checks. The name must first appear in
 * the configuration's allowed list, and only then is it looked up among the names the shell
 * implements. Two names lead to ToggleMaximize.
 */
#include "shell/shell_facilities.h"

#include <algorithm>

namespace tavrin::shell {

bool is_shell_facility_name(std::string_view name) {
  // Compares a slice of at most the prefix's length, so a name shorter than the prefix is simply
  // not a facility name.
  return name.substr(0, SHELL_FACILITY_PREFIX.size()) == SHELL_FACILITY_PREFIX;
}

Result<ShellFacility> resolve_shell_facility(std::string_view name, const std::vector<std::string>& allowed) {
  struct Entry {
    std::string_view name;
    ShellFacility facility;
  };
  static constexpr Entry IMPLEMENTED[] = {
      {"plugin:dialog|save", ShellFacility::SaveDialog},
      {"plugin:fs|write_text_file", ShellFacility::WriteTextFile},
      {"plugin:fs|write_file", ShellFacility::WriteFile},
      {"plugin:window|minimize", ShellFacility::Minimize},
      {"plugin:window|toggle_maximize", ShellFacility::ToggleMaximize},
      {"plugin:window|internal_toggle_maximize", ShellFacility::ToggleMaximize},
      {"plugin:window|close", ShellFacility::Close},
      {"plugin:window|start_dragging", ShellFacility::StartDragging},
      {"plugin:window|is_maximized", ShellFacility::IsMaximized},
  };
  // The allowed list is checked first, so a name that is implemented but not allowed gets the
  // first refusal.
  if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
    return fail("不允许调用窗口功能：" + std::string(name));
  }
  for (const Entry& e : IMPLEMENTED) {
    if (e.name == name) return e.facility;
  }
  return fail("窗口不提供此功能：" + std::string(name));
}

}  // namespace tavrin::shell
