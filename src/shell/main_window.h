#pragma once
// The one frameless window: a web view on the program's scheme, whose title bar, drag region and
// buttons the front end draws itself and drives through the bridge.
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>
#include <functional>
#include <optional>

#include "main/config.h"
#include "shell/bridge.h"

class QWebEngineProfile;
class QWebEngineView;

namespace tavrin::shell {

inline constexpr const char* APP_SCHEME = "tavrin";
inline constexpr const char* APP_HOST = "app";

// True for a page of the program's own: the scheme's host, a path that the embedded files answer
// with an HTML page (never a script, style or image shown as a document).
bool is_app_page(const QUrl& url);

// Keeps the page on the program's own pages: every other navigation, every sub-frame and every
// new window is refused; a document that arrives anyway (about:blank) is replaced by the start
// page. The engine's own file pickers choose nothing and every device permission is denied.
class ShellPage : public QWebEnginePage {
  Q_OBJECT
 public:
  ShellPage(QWebEngineProfile* profile, bool log_console, QObject* parent);
  // A development build also lets the page live on the local development server.
  void allow_origin(const QUrl& origin) { extra_origin_ = origin; }
  // Where the window goes back to when a document it does not allow has arrived.
  void set_start_page(const QUrl& url) { start_page_ = url; }
  bool is_allowed_page(const QUrl& url) const;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  QStringList chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                          const QStringList& accepted_mime_types) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;
  // alert() and confirm() as the program's own message boxes, titled with its name.
  void javaScriptAlert(const QUrl& origin, const QString& message) override;
  bool javaScriptConfirm(const QUrl& origin, const QString& message) override;

 private:
  bool log_console_;
  QUrl extra_origin_;
  QUrl start_page_;
};

class MainWindow : public QWidget, public WindowControls {
  Q_OBJECT
 public:
  // save_path_answer: for tests, the save dialog is not shown and answers this (empty: cancel).
  MainWindow(const config::WindowConfig& window, QWebEngineProfile* profile, bool log_console,
             std::optional<QString> save_path_answer, QWidget* parent = nullptr);

  QWebEngineView* view() const { return view_; }
  // What closing the window does; by default the process ends at once.
  void set_close_handler(std::function<void()> handler) { close_handler_ = std::move(handler); }
  ShellPage* page() const { return page_; }

  void minimize() override;
  void toggle_maximize() override;
  void close_window() override;
  void start_dragging() override;
  bool is_maximized() const override;
  std::optional<QString> choose_save_path(const SaveDialogOptions& options) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWebEngineView* view_;
  ShellPage* page_;
  std::optional<QString> save_path_answer_;
  std::function<void()> close_handler_;
};

// Closing the window ends the process at once: nothing is stopped or saved; a run's journal is
// what the next start recovers.
[[noreturn]] void end_process_now();

}  // namespace tavrin::shell
