#pragma once
// The program core as the window shell sees it: the application state, the start-up step and the
// command table. No window toolkit here; the shell is one backend of this class, the headless
// harness (tests/tools/tavrin_invoke) another.
//
// Threads: the constructor, start(), dispatch_command() of a window-thread command and invoke() are
// called from the shell's window thread. Pool commands run on worker threads owned by this object;
// their completion callbacks are called there and the shell marshals them back.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "state/event_sink.h"

namespace tavrin {

struct AppState;
class CommandPools;

class Application {
 public:
  // Builds the application state with every part empty (the overlay configuration at its default).
  explicit Application(EventSink& sink);
  // Waits for the pool commands still running; the shell normally ends the process without it.
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The start-up step: recovers interrupted runs (journals left in the sessions folder) and routes
  // "diag" events to the sink. Never fails; call it once, before the first command. What recovery
  // reports for the tester is sent as "diag" events with the first command, when the page is up.
  void start();

  // True for the six commands that answer at once on the window thread.
  static bool runs_on_window_thread(std::string_view command);

  // Synchronous: reads the arguments as the command table says and runs the command on the
  // calling thread (also for pool commands). The reply is compact JSON text; a failure is the
  // message text the tester reads.
  Result<std::string> dispatch_command(std::string_view name, std::string_view args_json);

  // Window-thread commands run inline (done is called before invoke returns); every other command
  // runs on a worker thread and done is called on that thread. ok=false: text is the message.
  void invoke(std::string name, std::string args_json,
              std::function<void(bool ok, std::string text)> done);

  // The one application state (for the shell's own needs and for tests).
  AppState& state();
  EventSink& sink() { return sink_; }

 private:
  EventSink& sink_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<CommandPools> pools_;
  std::mutex notices_mutex_;
  std::vector<std::string> startup_notices_;
};

}  // namespace tavrin
