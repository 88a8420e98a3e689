#pragma once
// Answers the window's requests under the program's scheme from the embedded files, and hands the
// live page the large replies held for it.
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <string>

#include "shell/embedded_files.h"
#include "shell/reply_store.h"

namespace tavrin::shell {

class SchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  // policy: the content security policy without script hashes; each page gets its own. The files
  // are the front end's unless a start-up baseline brings its own page.
  SchemeHandler(std::string policy, const EmbeddedTable& files = EMBEDDED_ASSETS,
                const ScriptHashTable& hashes = CSP_SCRIPT_HASHES, QObject* parent = nullptr);
  // Held replies are served, each once, to a request from the program's own origin.
  void set_reply_store(ReplyStore* store) { reply_store_ = store; }
  void requestStarted(QWebEngineUrlRequestJob* job) override;

  // Registers the scheme with the engine; must run before the application object exists.
  static void register_scheme();

 private:
  // `address` is "<token>/<part index>".
  void serve_held_reply(QWebEngineUrlRequestJob* job, std::string_view address);

  std::string policy_;
  const EmbeddedTable& files_;
  const ScriptHashTable& hashes_;
  ReplyStore* reply_store_ = nullptr;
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
