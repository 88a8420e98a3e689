#pragma once
// Answers the window's requests under the program's scheme from the embedded files.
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

}  // namespace tavrin::shell
