#include "shell/main_window.h"

#include <unistd.h>

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineSettings>
#include <QWindow>
#include <cstdio>

#include "shell/embedded_files.h"
#include "shell/save_files.h"

namespace tavrin::shell {

void end_process_now() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(0);
}

bool is_app_page(const QUrl& url) {
  if (url.scheme() != QLatin1String(APP_SCHEME) || url.host() != QLatin1String(APP_HOST) || url.port() != -1 ||
      !url.userInfo().isEmpty()) {
    return false;
  }
  const QByteArray path = url.path(QUrl::FullyDecoded).toUtf8();
  const EmbeddedFile* file = resolve_request(EMBEDDED_ASSETS, std::string_view(path.constData(), path.size()));
  // Only ".html" pages are served with the policy.
  return file != nullptr && std::string_view(file->path).ends_with(".html");
}

ShellPage::ShellPage(QWebEngineProfile* profile, bool log_console, QObject* parent)
    : QWebEnginePage(profile, parent), log_console_(log_console) {
  connect(this, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& origin, Feature feature) {
            setFeaturePermission(origin, feature, PermissionDeniedByUser);
          });
  QWebEngineSettings* engine = settings();
  engine->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  engine->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  engine->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  engine->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
  // showOpenFilePicker() and its kin: no file or folder is ever handed to the page.
  connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
          [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
  // Some documents arrive without asking (about:blank): the window goes back to its start page,
  // so that the page never leaves the program's own pages (and its drawn title bar).
  connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
    if (!url.isEmpty() && !is_allowed_page(url) && start_page_.isValid()) load(start_page_);
  });
}

bool ShellPage::is_allowed_page(const QUrl& url) const {
  if (is_app_page(url)) return true;
  return extra_origin_.isValid() && url.scheme() == extra_origin_.scheme() && url.host() == extra_origin_.host() &&
         url.port() == extra_origin_.port();
}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  // The front end needs no frames; a frame would show a file of ours without its policy.
  return is_main_frame && is_allowed_page(url);
}

QWebEnginePage* ShellPage::createWindow(WebWindowType) { return nullptr; }

QStringList ShellPage::chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) {
  // <input type=file> and the save picker: no dialog, nothing chosen. The shell's own save
  // dialog (the bridge's) is the only way to a file.
  return {};
}

void ShellPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                         const QString& source) {
  if (!log_console_) return;
  std::fprintf(stderr, "[page] %s:%d %s\n", source.toUtf8().constData(), line, message.toUtf8().constData());
}

void ShellPage::javaScriptAlert(const QUrl&, const QString& message) {
  QMessageBox::information(QWebEngineView::forPage(this), QString::fromUtf8(config::PRODUCT_NAME.data(), int(config::PRODUCT_NAME.size())),
                           message);
}

bool ShellPage::javaScriptConfirm(const QUrl&, const QString& message) {
  QMessageBox box(QMessageBox::Question, QString::fromUtf8(config::PRODUCT_NAME.data(), int(config::PRODUCT_NAME.size())),
                  message, QMessageBox::NoButton, QWebEngineView::forPage(this));
  QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  box.exec();
  return box.clickedButton() == ok;
}

MainWindow::MainWindow(const config::WindowConfig& window, QWebEngineProfile* profile, bool log_console,
                       std::optional<QString> save_path_answer, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      view_(new QWebEngineView(this)),
      page_(new ShellPage(profile, log_console, view_)),
      save_path_answer_(std::move(save_path_answer)) {
  setWindowTitle(QString::fromStdString(window.title));
  resize(window.width_px, window.height_px);
  view_->setPage(page_);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view_);
}

void MainWindow::minimize() { showMinimized(); }

void MainWindow::toggle_maximize() {
  if (isMaximized()) {
    showNormal();
  } else {
    showMaximized();
  }
}

void MainWindow::close_window() {
  if (close_handler_) {
    close_handler_();
  } else {
    end_process_now();
  }
}

void MainWindow::start_dragging() {
  // The press that started the drag is still held; the window system moves the window from here.
  if (QWindow* handle = windowHandle()) handle->startSystemMove();
}

bool MainWindow::is_maximized() const { return isMaximized(); }

std::optional<QString> MainWindow::choose_save_path(const SaveDialogOptions& options) {
  // The real dialog gives a name typed without its ending the first filter's ending ("报告" ->
  // "报告.csv"); the test answer gets the same, so one answer serves a CSV and an Excel export.
  QString suffix;
  if (!options.filters.empty() && !options.filters.front().extensions.isEmpty() &&
      options.filters.front().extensions.front() != "*") {
    suffix = options.filters.front().extensions.front();
  }
  if (save_path_answer_) {
    if (save_path_answer_->isEmpty()) return std::nullopt;
    if (!suffix.isEmpty() && QFileInfo(*save_path_answer_).suffix().isEmpty()) {
      return *save_path_answer_ + '.' + suffix;
    }
    return save_path_answer_;
  }
  QStringList filters;
  for (const SaveFilter& f : options.filters) {
    QStringList patterns;
    for (const QString& e : f.extensions) patterns << "*." + e;
    filters << f.name + " (" + patterns.join(' ') + ")";
  }
  // The page names the file at most; the folder is the tester's own documents folder to start with.
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
  QFileDialog dialog(this, options.title.isEmpty() ? QStringLiteral("保存") : options.title,
                     options.default_path.isEmpty() ? folder : QDir(folder).filePath(options.default_path),
                     filters.join(";;"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (!suffix.isEmpty()) dialog.setDefaultSuffix(suffix);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  QString chosen = dialog.selectedFiles().value(0);
  if (chosen.isEmpty()) return std::nullopt;
  // A name with another ending ("x.txt" under CSV) gets the filter's: the file written is always
  // of the kind the dialog showed. The dialog asked about replacing the name typed, not this one.
  const QString written = QString::fromStdString(path_with_filter_extension(chosen.toStdString(), options.extensions()));
  if (written != chosen && QFileInfo::exists(written)) {
    QMessageBox box(QMessageBox::Question, dialog.windowTitle(), QStringLiteral("文件 %1 已存在，要替换它吗？").arg(written),
                    QMessageBox::NoButton, this);
    QPushButton* replace = box.addButton(QStringLiteral("替换"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() != replace) return std::nullopt;
  }
  return written;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  close_window();
}

}  // namespace tavrin::shell
