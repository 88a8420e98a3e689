// Start-up baseline: the program's window, scheme, request guard, web channel, page bootstrap and
// bridge around a bare page that makes the program's first call and nothing else. No core runs:
// every command is answered "null" at once. With TAVRIN_TEST_TIMING set it writes the program's
// timing line, and the test switch opens the debugging port as in the program, so that
// bench/ui/startup.mjs measures both the same way.
#include <unistd.h>

#include <QApplication>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "main/config.h"
#include "shell/bridge.h"
#include "shell/devtools_gate.h"
#include "shell/embedded_files.h"
#include "shell/main_window.h"
#include "shell/page_bootstrap.h"
#include "shell/scheme_handler.h"
#include "shell/shell_options.h"
#include "shell/window_start.h"

namespace tavrin::shell {
// Generated from bench/shell/page under names of their own (see CMakeLists.txt).
extern const EmbeddedTable BARE_PAGE_ASSETS;
extern const ScriptHashTable BARE_PAGE_SCRIPT_HASHES;
}  // namespace tavrin::shell

using namespace tavrin;
using namespace tavrin::shell;

namespace {

// A profile of its own name, disk-backed like the program's.
constexpr const char* BARE_PROFILE_NAME = "tavrin-bare-page";

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  const std::uint64_t started_wall_ms = wall_clock_ms();

  auto options = read_shell_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "tavrin_bare_page: %s\n", options.error().c_str());
    return 2;
  }
  // The program's engine flags, sandbox rule and debugging gate.
  auto prepared = prepare_engine_environment(*options, false);
  if (!prepared) {
    std::fprintf(stderr, "tavrin_bare_page: %s\n", prepared.error().c_str());
    return 2;
  }
  const std::optional<std::uint16_t> engine_debugging_port = *prepared;

  const config::AppContext context = config::build_app_context();
  SchemeHandler::register_scheme();
  std::vector<char*> toolkit_argv;
  for (std::string& a : options->toolkit_args) toolkit_argv.push_back(a.data());
  toolkit_argv.push_back(nullptr);
  int toolkit_argc = static_cast<int>(options->toolkit_args.size());
  QCoreApplication::setOrganizationName(QString::fromLatin1(BARE_PROFILE_NAME));
  QCoreApplication::setApplicationName(QString::fromLatin1(BARE_PROFILE_NAME));
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(toolkit_argc, toolkit_argv.data());
  std::unique_ptr<DevToolsGate> debugging_gate;
  if (engine_debugging_port) {
    debugging_gate = std::make_unique<DevToolsGate>(*engine_debugging_port);
    if (auto listening = debugging_gate->listen(*options->remote_debugging_port); !listening) {
      std::fprintf(stderr, "tavrin_bare_page: %s\n", listening.error().c_str());
      return 2;
    }
  }

  SchemeHandler scheme(context.content_security_policy, BARE_PAGE_ASSETS, BARE_PAGE_SCRIPT_HASHES);
  RequestGuard guard;
  auto profile = std::make_unique<QWebEngineProfile>(QString::fromLatin1(BARE_PROFILE_NAME));
  profile->installUrlSchemeHandler(APP_SCHEME, &scheme);
  profile->setUrlRequestInterceptor(&guard);

  auto window = std::make_unique<MainWindow>(context.window, profile.get(), options->log_console, std::nullopt);
  Bridge bridge(*window, context.allowed_facilities);
  bridge.set_command_runner([](std::string, std::string, std::function<void(bool, std::string)> done) {
    done(true, "null");
  });
  if (options->report_timing) {
    bridge.set_first_call_hook([started, started_wall_ms] {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
      std::fprintf(stderr, "tavrin-timing first-call-ms=%lld started-at-ms=%llu\n", static_cast<long long>(ms),
                   static_cast<unsigned long long>(started_wall_ms));
      std::fflush(stderr);
    });
  }

  QWebChannel channel;
  channel.registerObject(QStringLiteral("bridge"), &bridge);
  if (auto installed = install_bridge_scripts(*window, channel); !installed) {
    std::fprintf(stderr, "tavrin_bare_page: %s\n", installed.error().c_str());
    return 1;
  }

  QUrl start;
  start.setScheme(APP_SCHEME);
  start.setHost(APP_HOST);
  start.setPath("/" + QString::fromStdString(context.window.start_page));
  window->page()->set_start_page(start);
  window->view()->load(start);
  window->show();
  return app.exec();
}
