#pragma once
// The few switches of the program itself, all for tests: a loopback remote-debugging port and a
// fixed answer for the save dialog. Read once at start, before the window toolkit starts.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace tavrin::shell {

inline constexpr const char* REMOTE_DEBUGGING_OPTION = "--remote-debugging-port=";
inline constexpr const char* REMOTE_DEBUGGING_ENV = "TAVRIN_TEST_REMOTE_DEBUGGING";
// Set: the save dialog is not shown and answers this path (empty: cancelled).
inline constexpr const char* SAVE_PATH_ENV = "TAVRIN_TEST_SAVE_PATH";
// Set: the time from start to the page's first call is written to standard error.
inline constexpr const char* TIMING_ENV = "TAVRIN_TEST_TIMING";
// Set: the page's console lines are written to standard error.
inline constexpr const char* CONSOLE_ENV = "TAVRIN_LOG_CONSOLE";

struct ShellOptions {
  std::optional<std::uint16_t> remote_debugging_port;
  std::optional<std::string> save_path_answer;
  bool report_timing = false;
  bool log_console = false;
  // argv without the program's own switches and without any engine flag that would open the
  // remote debugger some other way (the engine reads flags from the command line).
  std::vector<std::string> toolkit_args;
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The engine's extra-flags variable without its remote-debugging flags (address, port, pipe):
// the debugger is opened only through the switch above, on the loopback interface.
std::string strip_remote_debugging_flags(const std::string& flags);

// The command line option wins over the variable. A port that is not a whole number from 1 to
// 65535 is an error (the program then refuses to start rather than open an unexpected port).
Result<ShellOptions> parse_shell_options(const std::vector<std::string>& args, const EnvLookup& env);

}  // namespace tavrin::shell
