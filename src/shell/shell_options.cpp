#include "shell/shell_options.h"

#include <charconv>
#include <cstring>

namespace tavrin::shell {
namespace {

Result<std::uint16_t> parse_port(const std::string& text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return fail("远程调试端口无效：" + text);
  }
  return static_cast<std::uint16_t>(value);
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
    if (!token.empty() && token.find("remote-debugging") == std::string::npos) {
      if (!out.empty()) out += ' ';
      out += token;
    }
    i = end;
  }
  return out;
}

Result<ShellOptions> parse_shell_options(const std::vector<std::string>& args, const EnvLookup& env) {
  ShellOptions options;
  if (auto port = env(REMOTE_DEBUGGING_ENV); port && !port->empty()) {
    auto p = parse_port(*port);
    if (!p) return fail(p.error());
    options.remote_debugging_port = *p;
  }
  const std::size_t option_length = std::strlen(REMOTE_DEBUGGING_OPTION);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i > 0 && a.compare(0, option_length, REMOTE_DEBUGGING_OPTION) == 0) {
      auto p = parse_port(a.substr(option_length));
      if (!p) return fail(p.error());
      options.remote_debugging_port = *p;
      continue;
    }
    if (i > 0 && a.rfind("--remote-debugging", 0) == 0) continue;
    options.toolkit_args.push_back(a);
  }
  options.save_path_answer = env(SAVE_PATH_ENV);
  options.report_timing = env(TIMING_ENV).has_value();
  options.log_console = env(CONSOLE_ENV).has_value();
  return options;
}

}  // namespace tavrin::shell
