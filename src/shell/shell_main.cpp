// The program: builds the configuration, opens the one window on the embedded front end and
// connects its bridge to the core.
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QEventLoop>
#include <QPixmap>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "main/application.h"
#include "main/config.h"
#include "platform/resources.h"
#include "sessions/instance_lock.h"
#include "shell/bridge.h"
#include "shell/devtools_gate.h"
#include "shell/embedded_files.h"
#include "shell/main_window.h"
#include "shell/page_bootstrap.h"
#include "shell/qt_event_sink.h"
#include "shell/scheme_handler.h"
#include "shell/shell_options.h"
#include "shell/window_start.h"

using namespace tavrin;
using namespace tavrin::shell;

namespace {

// Named, disk-backed web profile: the front end's local storage survives restarts.
constexpr const char* WEB_PROFILE_NAME = "tavrin";
// Closing the window ends the process, but first the web engine may write out what the page put
// in local storage (it commits with a delay); never longer than this.
constexpr int CLOSE_STORAGE_FLUSH_LIMIT_MS = 3000;
constexpr int CLOSE_STORAGE_SETTLE_MS = 200;

void set_window_icon(QWidget& window) {
  const EmbeddedFile* icon = find_embedded(EMBEDDED_ASSETS, "/tavrin-icon.png");
  if (!icon) return;
  auto bytes = decompress(*icon);
  QPixmap pixmap;
  if (bytes && pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<uint>(bytes->size()))) {
    window.setWindowIcon(QIcon(pixmap));
  }
}

}  // namespace

// The program's main routine: builds the configuration, opens the one window and runs its event
// loop; the process ends from inside it. It returns only when start-up fails, with the exit code.
int run_app(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  const std::uint64_t started_wall_ms = wall_clock_ms();

  auto options = read_shell_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "tavrin: %s\n", options.error().c_str());
    return 2;
  }
  // Remote debugging only when a test asks for it, and then on the loopback interface only.
#ifdef TAVRIN_DEV_SERVER
  const bool loopback_bypass = true;
#else
  const bool loopback_bypass = false;
#endif
  auto prepared = prepare_engine_environment(*options, loopback_bypass);
  if (!prepared) {
    std::fprintf(stderr, "tavrin: %s\n", prepared.error().c_str());
    return 2;
  }
  const std::optional<std::uint16_t> engine_debugging_port = *prepared;

  auto context = config::build_app_context_on_own_thread();
  if (!context) {
    std::fprintf(stderr, "tavrin: %s\n", context.error().c_str());
    return config::CONFIG_BUILD_FAILED_EXIT_CODE;
  }

  SchemeHandler::register_scheme();
  std::vector<char*> toolkit_argv;
  for (std::string& a : options->toolkit_args) toolkit_argv.push_back(a.data());
  toolkit_argv.push_back(nullptr);
  int toolkit_argc = static_cast<int>(options->toolkit_args.size());
  QCoreApplication::setOrganizationName(QString::fromStdString(context->package_name));
  QCoreApplication::setApplicationName(QString::fromStdString(context->package_name));
  QCoreApplication::setApplicationVersion(QString::fromStdString(context->version));
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  auto app = std::make_unique<QApplication>(toolkit_argc, toolkit_argv.data());
  const auto instance = claim_reports_folder();  // held until the process ends
  if (!instance) {
    std::fprintf(stderr, "tavrin: %s\n", instance.error().c_str());
    QMessageBox::critical(nullptr, QStringLiteral("TAVRIN"), QString::fromStdString(instance.error()));
    return SECOND_INSTANCE_EXIT_CODE;
  }

  std::unique_ptr<DevToolsGate> debugging_gate;
  if (engine_debugging_port) {
    debugging_gate = std::make_unique<DevToolsGate>(*engine_debugging_port);
    if (auto listening = debugging_gate->listen(*options->remote_debugging_port); !listening) {
      std::fprintf(stderr, "tavrin: %s\n", listening.error().c_str());
      return 2;
    }
  }

  const std::string resources = QCoreApplication::applicationDirPath().toStdString() + "/resources";
  set_resources_dir(resources);

  SchemeHandler scheme(context->content_security_policy);
  ReplyStore held_replies;
  RequestGuard guard;
  auto profile = std::make_unique<QWebEngineProfile>(QString::fromLatin1(WEB_PROFILE_NAME));
  profile->installUrlSchemeHandler(APP_SCHEME, &scheme);
  profile->setUrlRequestInterceptor(&guard);

  std::optional<QString> save_answer;
  if (options->save_path_answer) save_answer = QString::fromStdString(*options->save_path_answer);
  auto window = std::make_unique<MainWindow>(context->window, profile.get(), options->log_console, save_answer);
  set_window_icon(*window);
  window->set_close_handler([&window] {
    // Nothing of the core is stopped or saved: a run's journal is what the next start recovers.
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(CLOSE_STORAGE_FLUSH_LIMIT_MS));
      end_process_now();
    }).detach();
    window->hide();
    QCoreApplication::quit();
  });

  Bridge bridge(*window, context->allowed_facilities);
#ifndef TAVRIN_DEV_SERVER
  // A page on the development server cannot fetch from the program's scheme.
  scheme.set_reply_store(&held_replies);
  bridge.set_reply_store(&held_replies);
#endif
  QtEventSink sink(bridge);
  Application core(sink);
  bridge.set_command_runner([&core](std::string name, std::string args_json,
                                    std::function<void(bool, std::string)> done) {
    core.invoke(std::move(name), std::move(args_json), std::move(done));
  });
  const auto ms_since_start = [started] {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  };
  if (options->report_timing) {
    bridge.set_first_call_hook([ms_since_start, started_wall_ms] {
      std::fprintf(stderr, "tavrin-timing first-call-ms=%lld started-at-ms=%llu\n", ms_since_start(),
                   static_cast<unsigned long long>(started_wall_ms));
      std::fflush(stderr);
    });
    bridge.set_held_reply_hook([ms_since_start](std::size_t bytes) {
      std::fprintf(stderr, "tavrin-timing reply-held-ms=%lld bytes=%zu\n", ms_since_start(), bytes);
      std::fflush(stderr);
    });
  }

  // A new document tells the bridge itself (its bootstrap calls documentStarted): a navigation
  // that starts and is then refused leaves the live page and the answers owed to it alone.
  // A crashed page comes back by itself; the core kept running all along.
  QObject::connect(window->page(), &QWebEnginePage::renderProcessTerminated, window->page(),
                   [page = window->page()](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                     if (status != QWebEnginePage::NormalTerminationStatus) page->triggerAction(QWebEnginePage::Reload);
                   });

  QWebChannel channel;
  channel.registerObject(QStringLiteral("bridge"), &bridge);
  if (auto installed = install_bridge_scripts(*window, channel); !installed) {
    std::fprintf(stderr, "tavrin: %s\n", installed.error().c_str());
    return 1;
  }

  QUrl start;
#ifdef TAVRIN_DEV_SERVER
  // Development build: the front end comes from the local development server (hot reload).
  start.setScheme("http");
  start.setHost("localhost");
  start.setPort(context->dev_server_port);
  start.setPath("/" + QString::fromStdString(context->window.start_page));
  window->page()->allow_origin(start);
  guard.allow_origin(start);
#else
  start.setScheme(APP_SCHEME);
  start.setHost(APP_HOST);
  start.setPath("/" + QString::fromStdString(context->window.start_page));
#endif
  window->page()->set_start_page(start);
  window->view()->load(start);
  window->show();

  // The start-up step runs on the window thread while the page loads; the page's commands are
  // dispatched from this thread too, so none is answered before the step has finished.
  core.start();
  if (options->report_timing) {
    std::fprintf(stderr, "tavrin-timing core-started-ms=%lld\n", ms_since_start());
    std::fflush(stderr);
  }

  app->exec();
  // The page goes before its profile, the profile before the application, whose end shuts the web
  // engine down in order and so writes out local storage. The core is never torn down: the
  // process ends here, whatever its threads are doing.
  window.reset();
  profile.reset();
  // The profile's end hands its storage to the engine's own threads in several steps; let them
  // run briefly so that the engine's shut-down, which waits for writes already queued, sees them.
  QEventLoop settle;
  QTimer::singleShot(CLOSE_STORAGE_SETTLE_MS, &settle, &QEventLoop::quit);
  settle.exec();
  app.reset();
  end_process_now();
}

int main(int argc, char** argv) { return run_app(argc, argv); }
