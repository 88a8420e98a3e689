/*
 * Serves the program's scheme to the web engine and limits which requests the engine may make.
 * `register_scheme` declares the scheme as host-based, secure and CORS-enabled. `requestStarted`
 * accepts only GET requests on the app host. Paths under the held-reply prefix are answered part
 * by part from the reply store, and the store gives each part only once. Any other path goes to
 * `serve_request` over the embedded files, with a UTF-8 charset added to text types.
 * `RequestGuard` blocks frames and plug-ins, checks main-frame navigations with `is_app_page`, and
 * otherwise allows only the scheme's host without a port or the development origin.
 */
#include "shell/scheme_handler.h"

#include <QBuffer>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "shell/embedded_files.h"
#include "shell/main_window.h"

namespace tavrin::shell {
namespace {

// Serves a part of a held reply from the text it arrived in, without another copy.
class ReplyPartDevice final : public QIODevice {
 public:
  // The device opens itself at once, so the engine can start reading without calling `open`.
  ReplyPartDevice(ReplyPart part, QObject* parent) : QIODevice(parent), part_(std::move(part)) { open(ReadOnly); }
  qint64 size() const override { return static_cast<qint64>(part_.end - part_.begin); }

 protected:
  // Copies from the current position up to the part's end, and returns 0 once everything has been
  // read.
  qint64 readData(char* data, qint64 max) override {
    const qint64 at = pos();
    const qint64 n = std::min(max, size() - at);
    if (n <= 0) return 0;
    std::memcpy(data, part_.body->data() + part_.begin + static_cast<std::size_t>(at), static_cast<std::size_t>(n));
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  const ReplyPart part_;
};

// "<token>/<index>": the index in decimal, without sign or leading zero.
std::optional<std::pair<std::string_view, std::size_t>> held_reply_address(std::string_view rest) {
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view digits = rest.substr(slash + 1);
  // At most nine digits keeps the index below 10^9 with no overflow, and refusing a leading zero
  // gives each index one spelling. `"t/12"` gives `("t", 12)`, while `"t/012"`, `"t/"` and `"t"`
  // give nothing.
  if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::size_t index = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  return std::pair{rest.substr(0, slash), index};
}

}  // namespace

SchemeHandler::SchemeHandler(std::string policy, const EmbeddedTable& files, const ScriptHashTable& hashes,
                             QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), policy_(std::move(policy)), files_(files), hashes_(hashes) {}

void SchemeHandler::register_scheme() {
  QWebEngineUrlScheme scheme(APP_SCHEME);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure and CORS-enabled so that module scripts and module workers load from it. No local
  // access: nothing under this scheme may read file:// addresses.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  // Every other method or host is refused before the path is looked at.
  if (job->requestMethod() != "GET" || job->requestUrl().host() != QLatin1String(APP_HOST)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QByteArray path = job->requestUrl().path(QUrl::FullyDecoded).toUtf8();
  const std::string_view path_view(path.constData(), static_cast<std::size_t>(path.size()));
  if (path_view.starts_with(HELD_REPLY_PATH_PREFIX)) {
    serve_held_reply(job, path_view.substr(HELD_REPLY_PATH_PREFIX.size()));
    return;
  }
  auto served = serve_request(files_, hashes_, policy_, std::string_view(path.constData(), path.size()));
  if (!served) {
    std::fprintf(stderr, "tavrin: %s\n", served.error().c_str());
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray::fromStdString(served->body));
  buffer->open(QIODevice::ReadOnly);
  QByteArray type = QByteArray::fromStdString(served->content_type);
  // Text, JSON and SVG get an explicit UTF-8 charset, and other types are sent as `serve_request`
  // named them.
  if (type.startsWith("text/") || type == "application/json" || type == "image/svg+xml") type += ";charset=utf-8";
  job->reply(type, buffer);
}

void SchemeHandler::serve_held_reply(QWebEngineUrlRequestJob* job, std::string_view address) {
  // Only the program's own page asks: the token alone is unguessable, the origin keeps it ours.
  const QUrl from = job->initiator();
  std::optional<ReplyPart> part;
  const auto at = held_reply_address(address);
  // The initiator must be the scheme's own host with no port, so a request from the development
  // origin cannot take a part even if it has a token.
  if (reply_store_ && at && from.scheme() == QLatin1String(APP_SCHEME) && from.host() == QLatin1String(APP_HOST) &&
      from.port() == -1) {
    part = reply_store_->take_part(at->first, at->second);
  }
  if (!part) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The job is the device's parent, so the device and the reply text it holds live as long as the
  // job does.
  job->reply("application/json;charset=utf-8", new ReplyPartDevice(std::move(*part), job));
}

void RequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const QUrl url = info.requestUrl();
  bool allowed = false;
  switch (info.resourceType()) {
    case QWebEngineUrlRequestInfo::ResourceTypeSubFrame:
    case QWebEngineUrlRequestInfo::ResourceTypeNavigationPreloadSubFrame:
    case QWebEngineUrlRequestInfo::ResourceTypeObject:
    case QWebEngineUrlRequestInfo::ResourceTypePluginResource:
      allowed = false;  // no frames or plug-ins: each would show a file of ours without its policy
      break;
    case QWebEngineUrlRequestInfo::ResourceTypeMainFrame:
      allowed = is_app_page(url);
      break;
    default:
      // Subresources such as scripts, styles, images and workers must come from the scheme's host
      // on no explicit port.
      allowed = url.scheme() == QLatin1String(APP_SCHEME) && url.host() == QLatin1String(APP_HOST) && url.port() == -1;
      break;
  }
  // The development origin is matched on host and port, and only for `http` and `ws`.
  if (!allowed && extra_origin_.isValid() && url.host() == extra_origin_.host() && url.port() == extra_origin_.port() &&
      (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("ws"))) {
    allowed = true;
  }
  if (!allowed) info.block(true);
}

}  // namespace tavrin::shell
