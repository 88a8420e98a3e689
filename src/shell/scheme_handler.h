#pragma once
// Answers the window's requests under the program's scheme from the embedded files.
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <string>

namespace tavrin::shell {

class SchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  // policy: the content security policy without script hashes; each page gets its own.
  SchemeHandler(std::string policy, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

  // Registers the scheme with the engine; must run before the application object exists.
  static void register_scheme();

 private:
  std::string policy_;
};

// Every request of the window's engine passes here before it goes anywhere: only the program's
// own files are fetched. The policy allows more by its text (the shell's IPC and asset origins,
// which name nothing in this window), and the engine would resolve those names to this machine.
class RequestGuard : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  // A development build also fetches from the local development server.
  void allow_origin(const QUrl& origin) { extra_origin_ = origin; }
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;

 private:
  QUrl extra_origin_;
};

}  // namespace tavrin::shell
