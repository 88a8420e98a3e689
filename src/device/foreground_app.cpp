/*
 * Finds the package of the app in front by scanning dumpsys text for lines containing known keys
 * and taking the first token that names a valid package before a "/". The window manager's dump is
 * tried first. If that query fails its text is treated as empty, so the activity manager's dump is
 * still tried. Only a failure of the activity query, or no match in either dump, is an error.
 */
#include "device/foreground_app.h"

#include "adb/adb.h"
#include "platform/utf8.h"

namespace tavrin {
namespace {

// These are the brackets and separators that dumpsys wraps around names, such as "{" and "}".
bool is_wrapper_char(char c) {
  switch (c) {
    case '{': case '}': case '(': case ')': case '[': case ']': case ',': case ':':
      return true;
    default:
      return false;
  }
}

std::string_view strip_wrappers(std::string_view s) {
  while (!s.empty() && is_wrapper_char(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_wrapper_char(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// For example, in "mCurrentFocus=Window{1f u0 com.example.app/com.example.app.Main}", the token
// "com.example.app/com.example.app.Main}" gives "com.example.app". A token such as "cmp=com.x/.A"
// is cut after its last '=', giving "com.x".
std::optional<std::string> parse_focus_package(std::string_view line) {
  for (const auto token : split_ws(line)) {
    const std::string_view stripped = strip_wrappers(token);
    const size_t slash = stripped.find('/');
    if (slash == std::string_view::npos) continue;
    std::string_view candidate = stripped.substr(0, slash);
    const size_t eq = candidate.rfind('=');
    if (eq != std::string_view::npos) candidate = candidate.substr(eq + 1);
    candidate = strip_wrappers(candidate);
    if (is_valid_package_name(candidate)) return std::string(candidate);
  }
  return std::nullopt;
}

std::optional<std::string> find_focus_package(std::string_view dump,
                                              std::initializer_list<std::string_view> keys) {
  const auto lines = split_lines(dump);
  // The order is key first: every line is tried for the first key before the second key is looked
  // at, so a more specific key wins over an earlier line.
  for (const auto key : keys) {
    for (const auto line : lines) {
      if (line.find(key) == std::string_view::npos) continue;
      if (auto package = parse_focus_package(line)) return package;
    }
  }
  return std::nullopt;
}

Result<std::string> detect_foreground_app(const std::string& serial, MonotonicTime deadline) {
  auto window = run_adb_text(serial, {"shell", "dumpsys", "window"}, deadline);
  // A failed window query gives empty text here, so no package is found in it and the activity
  // query below decides.
  const std::string window_text = window ? std::move(window).value() : std::string();
  if (auto package = find_focus_package(
          window_text, {"mCurrentFocus", "mFocusedApp", "mTopFullscreenOpaqueWindowState"})) {
    return *package;
  }
  auto activities = run_adb_text(serial, {"shell", "dumpsys", "activity", "activities"}, deadline);
  if (!activities) return fail(activities.error());
  if (auto package = find_focus_package(
          *activities, {"topResumedActivity", "mResumedActivity", "ResumedActivity"})) {
    return *package;
  }
  return fail("无法确认前台应用，请打开目标应用后重试");
}

}  // namespace tavrin
