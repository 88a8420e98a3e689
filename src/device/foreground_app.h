#pragma once
// The package of the app in front, from the window manager's and activity manager's dumps.
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/result.h"

namespace tavrin {

// The first token of one dumpsys line that names a valid package before a "/".
std::optional<std::string> parse_focus_package(std::string_view line);

// The package found in `dump` by `keys` in order: every line is tried for the first key
// before any line for the second (pure).
std::optional<std::string> find_focus_package(std::string_view dump,
                                              std::initializer_list<std::string_view> keys);

// At most two adb queries (window, then activities) under the caller's deadline.
Result<std::string> detect_foreground_app(const std::string& serial, MonotonicTime deadline);

}  // namespace tavrin
