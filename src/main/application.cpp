#include "main/application.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <new>
#include <utility>

#include "main/command_args.h"
#include "main/command_table.h"
#include "main/commands.h"
#include "main/task_pool.h"
#include "mobile_control/link_loop.h"
#include "mobile_control/overlay_service.h"
#include "sessions/recovery.h"
#include "state/diag.h"
#include "state/app_state.h"

namespace tavrin {

class CommandPools {
 public:
  CommandPools()
      : data_("data", DATA_LANE_MIN_THREADS, DATA_LANE_MAX_THREADS,
              std::chrono::milliseconds(IDLE_WORKER_TIMEOUT_MS)),
        device_("device", DEVICE_LANE_MIN_THREADS, DEVICE_LANE_MAX_THREADS,
                std::chrono::milliseconds(IDLE_WORKER_TIMEOUT_MS)) {}
  TaskPool& lane(CommandLane lane) { return lane == CommandLane::device ? device_ : data_; }

 private:
  TaskPool data_;
  TaskPool device_;
};

Application::Application(EventSink& sink)
    : sink_(sink), state_(std::make_shared<AppState>()), pools_(std::make_unique<CommandPools>()) {
  // The sink outlives the application (the shell owns both); the state only borrows it.
  state_->set_event_sink(std::shared_ptr<EventSink>(std::shared_ptr<EventSink>(), &sink_));
}

AppState& Application::state() { return *state_; }

Application::~Application() {
  // Join the workers before the state they use goes away.
  pools_.reset();
  // The overlay link thread reaches the state too: take its link away and wait for it to end.
  close_overlay_link(*state_);
  join_overlay_link_threads(*state_);
}

void Application::start() {
  // Events (among them "diag" from the recovery below) already reach the sink: it was set when
  // the state was built. A page that is still loading would miss them, so what the tester must
  // read waits for the first command.
  std::vector<std::string> notices = recover_interrupted_run(*state_);
  std::lock_guard<std::mutex> lock(notices_mutex_);
  startup_notices_ = std::move(notices);
}

bool Application::runs_on_window_thread(std::string_view command) {
  const CommandInfo* info = find_command(command);
  return info != nullptr && info->thread() == CommandThread::window;
}

Result<std::string> Application::dispatch_command(std::string_view name,
                                                  std::string_view args_json) {
  const CommandInfo* info = find_command(name);
  if (info == nullptr) return fail(command_not_found_message(name));
  // No failure of a body may escape as an exception: the front end's call must get its answer.
  try {
    Result<CommandArgs> args = CommandArgs::parse(name, args_json);
    if (!args.ok()) return fail(args.error());
    CommandBody body = find_command_body(name);
    if (body == nullptr) return fail(command_not_available_message(name));
    return body(*state_, args.value());
  } catch (const std::bad_alloc&) {
    return fail("命令 " + std::string(name) + " 执行失败：内存不足");
  } catch (const std::exception& e) {
    return fail("命令 " + std::string(name) + " 执行失败：" + e.what());
  }
}

void Application::invoke(std::string name, std::string args_json,
                         std::function<void(bool ok, std::string text)> done) {
  std::vector<std::string> notices;
  {
    std::lock_guard<std::mutex> lock(notices_mutex_);
    notices.swap(startup_notices_);
  }
  if (!notices.empty()) {
    // Standard error had these lines at start-up already; the window gets them as "diag".
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    for (const std::string& text : notices) sink_.emit("diag", diag_payload(text, ms));
  }
  const CommandInfo* info = find_command(name);
  auto run = [this, name = std::move(name), args = std::move(args_json),
              done = std::move(done)]() {
    Result<std::string> r = dispatch_command(name, args);
    if (r.ok()) {
      done(true, std::move(r.value()));
    } else {
      done(false, r.error());
    }
  };
  if (info == nullptr || info->thread() == CommandThread::window) {
    run();  // an unknown name is answered at once
    return;
  }
  pools_->lane(info->lane).submit(std::move(run));
}

}  // namespace tavrin
