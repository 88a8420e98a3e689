/*
 * Reads the program's test switches from argv and an environment lookup, builds the web engine's
 * flag text, and judges requests that reach the debugging port. Remote-debugging flags are removed
 * from every source except the program's own option, which becomes a port. engine_flags appends
 * the network flags after all other flags. debugging_request_allowed checks each Origin header of
 * a request head against a short loopback list.
 */
#include "shell/shell_options.h"

#include <charconv>
#include <cstring>

namespace tavrin::shell {
namespace {

Result<std::uint16_t> parse_port(const std::string& text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refuses empty text, signs, trailing non-digits (from_chars stops early and leaves end short),
  // zero, and values above 65535: both "8080x" and "0" fail.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return fail("远程调试端口无效：" + text);
  }
  return static_cast<std::uint16_t>(value);
}

// The engine takes a switch with one dash or two ("-remote-debugging-port=N").
bool is_remote_debugging_switch(std::string_view arg) {
  if (arg.empty() || arg.front() != '-') return false;
  // Case-insensitive prefix test after one or two dashes, so "-Remote-Debugging-Address=..."
  // matches too.
  arg.remove_prefix(arg.size() > 1 && arg[1] == '-' ? 2 : 1);
  constexpr std::string_view NAME = "remote-debugging";
  if (arg.size() < NAME.size()) return false;
  for (std::size_t i = 0; i < NAME.size(); ++i) {
    char c = arg[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != NAME[i]) return false;
  }
  return true;
}

}  // namespace

std::string strip_remote_debugging_flags(const std::string& flags) {
  std::string out;
  std::size_t i = 0;
  while (i < flags.size()) {
    while (i < flags.size() && flags[i] == ' ') ++i;
    std::size_t end = flags.find(' ', i);
    if (end == std::string::npos) end = flags.size();
    std::string token = flags.substr(i, end - i);
    // Splits on spaces and skips runs of them. Any token naming remote debugging is dropped, even
    // one without a dash, and the kept tokens are rejoined with single spaces.
    if (!token.empty() && !is_remote_debugging_switch(token) && token.find("remote-debugging") == std::string::npos) {
      if (!out.empty()) out += ' ';
      out += token;
    }
    i = end;
  }
  return out;
}

Result<ShellOptions> parse_shell_options(const std::vector<std::string>& args, const EnvLookup& env) {
  ShellOptions options;
  // An empty variable counts as unset; any other bad value stops start-up.
  if (auto port = env(REMOTE_DEBUGGING_ENV); port && !port->empty()) {
    auto p = parse_port(*port);
    if (!p) return fail(p.error());
    options.remote_debugging_port = *p;
  }
  const std::size_t option_length = std::strlen(REMOTE_DEBUGGING_OPTION);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // argv[0] is never taken as an option. The exact option sets the port and overrides the
    // variable; any other remote-debugging switch is dropped from the arguments with no effect.
    if (i > 0 && a.compare(0, option_length, REMOTE_DEBUGGING_OPTION) == 0) {
      auto p = parse_port(a.substr(option_length));
      if (!p) return fail(p.error());
      options.remote_debugging_port = *p;
      continue;
    }
    if (i > 0 && is_remote_debugging_switch(a)) continue;
    options.toolkit_args.push_back(a);
  }
  // For the timing and console switches only presence matters; the save answer keeps its text,
  // even when it is empty.
  options.save_path_answer = env(SAVE_PATH_ENV);
  options.report_timing = env(TIMING_ENV).has_value();
  options.log_console = env(CONSOLE_ENV).has_value();
  return options;
}

std::string engine_flags(const std::optional<std::string>& variable, const std::vector<std::string>& toolkit_args,
                         bool loopback_bypass) {
  std::string flags = variable ? strip_remote_debugging_flags(*variable) : std::string();
  auto add = [&flags](const std::string& flag) {
    if (flag.empty()) return;
    if (!flags.empty()) flags += ' ';
    flags += flag;
  };
  bool engine_part = false;
  // Starts at 1 to skip the program name. Only arguments after "--webEngineArgs" are passed on,
  // each stripped of remote-debugging flags.
  for (std::size_t i = 1; i < toolkit_args.size(); ++i) {
    if (engine_part) add(strip_remote_debugging_flags(toolkit_args[i]));
    if (toolkit_args[i] == "--webEngineArgs") engine_part = true;
  }
  add(ENGINE_NETWORK_FLAGS);
  if (!loopback_bypass) add(ENGINE_NO_LOOPBACK_BYPASS_FLAG);
  return flags;
}

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_loopback_origin(std::string_view origin) {
  while (!origin.empty() && (origin.front() == ' ' || origin.front() == '\t')) origin.remove_prefix(1);
  while (!origin.empty() && (origin.back() == ' ' || origin.back() == '\t')) origin.remove_suffix(1);
  const std::string o = lower_ascii(origin);
  if (o == "devtools://devtools") return true;
  std::size_t sep = o.find("://");
  if (sep == std::string::npos) return false;
  const std::string scheme = o.substr(0, sep);
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") return false;
  std::string rest = o.substr(sep + 3);
  std::string host = rest;
  // A colon that comes after any ']' (or with none present) marks a port. So "[::1]:9222" yields
  // the host "[::1]", while a bare "[::1]" stays whole as the host.
  std::size_t colon = rest.rfind(':');
  if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
    const std::string port = rest.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    host = rest.substr(0, colon);
  }
  // Anything after the host, such as a path, makes the comparison fail, so such an origin is
  // refused.
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

bool debugging_request_allowed(std::string_view head) {
  std::size_t at = head.find("\r\n");  // past the request line
  // Walks the header lines after the request line. A line without a colon, such as the closing
  // blank one, is skipped, and every Origin line must pass.
  while (at != std::string_view::npos && at + 2 < head.size()) {
    std::size_t start = at + 2;
    std::size_t end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && lower_ascii(line.substr(0, colon)) == "origin" &&
        !is_loopback_origin(line.substr(colon + 1))) {
      return false;
    }
    at = end;
  }
  return true;
}

}  // namespace tavrin::shell
