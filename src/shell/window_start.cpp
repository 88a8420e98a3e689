/*
 * Prepares the process and the page for the web engine. It reads the switches from argv and the
 * environment, and rewrites the engine's environment variables before the toolkit starts. It then
 * injects the bridge scripts into the main window's page. prepare_engine_environment has to run
 * before the engine reads its environment, and install_bridge_scripts needs the window's page to
 * exist.
 */
#include "shell/window_start.h"

#include <unistd.h>

#include <QFile>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "shell/devtools_gate.h"
#include "shell/main_window.h"
#include "shell/page_bootstrap.h"

namespace tavrin::shell {
namespace {

// Builds a script that runs when the document is created, in the page's main world, and only in
// the top frame, so the page's own scripts already find what it defines.
QWebEngineScript page_script(const QString& name, const QString& source) {
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

}  // namespace

// Whole seconds times 1000, plus nanoseconds truncated to milliseconds: 12 s and 345678901 ns give
// 12345.
std::uint64_t wall_clock_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::uint64_t(ts.tv_sec) * 1000 + std::uint64_t(ts.tv_nsec) / 1000000;
}

// Copies argv into strings, argv[0] included, and hands parse_shell_options a lookup that turns an
// unset variable into nullopt rather than an empty string.
Result<ShellOptions> read_shell_options(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return parse_shell_options(args, [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

// First clears any inherited remote-debugging variable, so the debugger is on only when the
// options ask for it. Then merges the flags already in the environment with the toolkit args and
// writes the result back.
Result<std::optional<std::uint16_t>> prepare_engine_environment(const ShellOptions& options, bool loopback_bypass) {
  ::unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
  const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const std::string engine =
      engine_flags(flags ? std::optional<std::string>(flags) : std::nullopt, options.toolkit_args, loopback_bypass);
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", engine.c_str(), 1);
  // The engine's server takes any Origin: it listens on a loopback port of its own, and the port
  // the test asked for is a gate in front of it.
  std::optional<std::uint16_t> engine_debugging_port;
  // The engine listens on a separately chosen free loopback port, and the caller gets that port
  // back. If no free port can be found, start-up fails with that error.
  if (options.remote_debugging_port) {
    auto port = free_loopback_port();
    if (!port) return fail(port.error());
    engine_debugging_port = *port;
    const std::string value = "127.0.0.1:" + std::to_string(*port);
    ::setenv("QTWEBENGINE_REMOTE_DEBUGGING", value.c_str(), 1);
  }
  // The engine's sandbox cannot run as root; elsewhere it stays on.
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  // nullopt when no debugging port was asked for.
  return engine_debugging_port;
}

// The channel is bound to the main world, the same world both scripts are injected into.
Status install_bridge_scripts(MainWindow& window, QWebChannel& channel) {
  window.page()->setWebChannel(&channel, QWebEngineScript::MainWorld);
  QFile channel_script(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  // The channel script comes from the toolkit's resources. If it cannot be opened, neither script
  // is inserted and the caller gets a failure, although the channel is already set on the page.
  if (!channel_script.open(QIODevice::ReadOnly)) return fail("无法加载网页通信脚本 qwebchannel.js");
  window.page()->scripts().insert(page_script("qwebchannel", QString::fromUtf8(channel_script.readAll())));
  window.page()->scripts().insert(page_script(
      "tavrin-bridge", QString::fromUtf8(PAGE_BOOTSTRAP_SCRIPT.data(), static_cast<int>(PAGE_BOOTSTRAP_SCRIPT.size()))));
  return ok_status();
}

}  // namespace tavrin::shell
