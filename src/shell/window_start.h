#pragma once
// The steps every window of ours takes before and around its toolkit: the test switches read, the
// engine's flags, debugging gate port and sandbox rule set in its environment, and the bridge's
// scripts put in the page. Shared by the program and the start-up baseline of the benchmarks, so
// that both start the engine the same way.
#include <cstdint>
#include <optional>

#include "platform/result.h"
#include "shell/shell_options.h"

class QWebChannel;

namespace tavrin::shell {

class MainWindow;

// Milliseconds since the epoch, for timing lines that a test lines up with its own clock.
std::uint64_t wall_clock_ms();

// The program's switches from its command line and environment.
Result<ShellOptions> read_shell_options(int argc, char** argv);

// Sets the engine's environment before the toolkit starts: its flags (with the network flags; a
// development build lets loopback bypass the dead proxy), the remote debugger only when a test
// asked for it (on a loopback port of its own, returned, behind the gate), and no sandbox as root.
Result<std::optional<std::uint16_t>> prepare_engine_environment(const ShellOptions& options, bool loopback_bypass);

// Connects the page to the bridge: the web channel and its script, then our bootstrap script, both
// at document creation in the main world and never in sub-frames.
Status install_bridge_scripts(MainWindow& window, QWebChannel& channel);

}  // namespace tavrin::shell
