#pragma once
// The page's one way into the program: a QObject published on the web channel as "bridge".
// The page calls invoke(requestId, command, argsJson); the answer comes back, on the window's
// thread, as reply(requestId, ok, text): the JSON reply when ok, else the error text. Window
// events travel as event(name, payloadJson). Names "plugin:<module>|<command>" address the
// window's own facilities (save dialog, file writes, window buttons); everything else goes to the
// program's command table.
#include <QObject>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/reply_store.h"
#include "shell/save_files.h"
#include "shell/shell_facilities.h"

namespace tavrin::shell {

struct SaveFilter {
  QString name;
  QStringList extensions;
};

struct SaveDialogOptions {
  QString title;
  QString default_path;  // a file name only
  std::vector<SaveFilter> filters;
  // Every filter's extensions in order; the chosen path must end in one of them.
  std::vector<std::string> extensions() const;
};

// What the bridge needs of the window; the real window and the tests implement it.
class WindowControls {
 public:
  virtual ~WindowControls() = default;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void close_window() = 0;
  virtual void start_dragging() = 0;
  virtual bool is_maximized() const = 0;
  // The chosen path, or nothing when the tester cancelled.
  virtual std::optional<QString> choose_save_path(const SaveDialogOptions& options) = 0;
};

// Runs one program command; `done` may be called on any thread, once.
using CommandRunner =
    std::function<void(std::string name, std::string args_json, std::function<void(bool ok, std::string text)> done)>;

// Command calls handed to the core and not yet answered: beyond either bound a call is refused
// at once, so that a page cannot pile up memory behind busy workers.
inline constexpr std::size_t PENDING_COMMANDS_MAX = 256;
inline constexpr std::size_t PENDING_COMMAND_ARGS_MAX_BYTES = 32u * 1024u * 1024u;

class Bridge : public QObject {
  Q_OBJECT
 public:
  Bridge(WindowControls& window, std::vector<std::string> allowed_facilities, QObject* parent = nullptr);

  void set_command_runner(CommandRunner runner);
  // Where large replies wait for the page (the scheme handler serves them); without one every
  // reply travels on the channel.
  void set_reply_store(ReplyStore* store) { reply_store_ = store; }
  // Queues event(name, payload) to the bridge's thread; safe from any thread, never blocks.
  void post_event(std::string name, std::string payload_json);
  // Called once, at the first call of the page (start-up timing).
  void set_first_call_hook(std::function<void()> hook);
  // Called at each reply held for fetching, with its size (start-up timing).
  void set_held_reply_hook(std::function<void(std::size_t bytes)> hook) { held_reply_hook_ = std::move(hook); }
  // A new document has loaded (load or reload): answers still owed to the previous one are
  // dropped, since its request numbers mean nothing to the new page, and the save dialog's choice
  // is withdrawn. A navigation that was refused changes nothing.
  void new_document();

  std::size_t pending_commands() const { return pending_commands_; }

 public Q_SLOTS:
  void invoke(int requestId, const QString& command, const QString& argsJson);
  // Sent by the bootstrap of every new document before its first call.
  void documentStarted();

 Q_SIGNALS:
  void reply(int requestId, bool ok, const QString& text);
  void replyHeld(int requestId, const QString& token, int parts);
  void event(const QString& name, const QString& payloadJson);

 private:
  void run_facility(int request_id, ShellFacility facility, const QString& args_json);
  void answer(int request_id, bool ok, const QString& text);
  void answer_command(int request_id, bool ok, std::string text);

  WindowControls& window_;
  std::vector<std::string> allowed_facilities_;
  CommandRunner runner_;
  ReplyStore* reply_store_ = nullptr;
  SaveGrant save_grant_;
  std::function<void()> first_call_hook_;
  std::function<void(std::size_t)> held_reply_hook_;
  std::uint64_t document_ = 0;
  std::size_t pending_commands_ = 0;
  std::size_t pending_args_bytes_ = 0;
};

// Parses the save dialog's options object ({title, defaultPath, filters: [{name, extensions}]});
// unknown keys are ignored, wrong kinds give the Chinese argument error. Of defaultPath only a
// file name is kept; an extension must be 1 to 16 letters or digits.
Result<SaveDialogOptions> parse_save_dialog_options(const QString& args_json);

}  // namespace tavrin::shell
