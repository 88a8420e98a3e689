#pragma once
// The few switches of the program itself, all for tests: a loopback remote-debugging port and a
// fixed answer for the save dialog. Read once at start, before the window toolkit starts.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// What the window's engine may reach on the network: no UDP for WebRTC, and every connection the
// engine itself would open (WebRTC's TCP relays, and anything past the request guard) goes to a
// proxy that cannot be reached. A development build lets loopback addresses bypass it, for the
// development server.
inline constexpr const char* ENGINE_NETWORK_FLAGS =
    "--force-webrtc-ip-handling-policy=disable_non_proxied_udp --proxy-server=socks5://255.255.255.255:1";
inline constexpr const char* ENGINE_NO_LOOPBACK_BYPASS_FLAG = "--proxy-bypass-list=<-loopback>";

// The engine's flags as one text for its extra-flags variable, which it then reads instead of the
// command line: the variable's own flags and the command line's after "--webEngineArgs" (both
// without remote-debugging flags), then the network flags above, last so that they win.
std::string engine_flags(const std::optional<std::string>& variable, const std::vector<std::string>& toolkit_args,
                         bool loopback_bypass);

// Whether the debugging port may answer this request (its head, up to the blank line): a request
// without an Origin header (a test's own client), or one whose every Origin is a loopback page
// (http, https, ws or wss on 127.0.0.1, localhost or [::1]) or the engine's own inspector. A web
// page elsewhere that knows the address gets nothing.
bool debugging_request_allowed(std::string_view head);

// The command line option wins over the variable. A port that is not a whole number from 1 to
// 65535 is an error (the program then refuses to start rather than open an unexpected port).
Result<ShellOptions> parse_shell_options(const std::vector<std::string>& args, const EnvLookup& env);

}  // namespace tavrin::shell
