/*
 * Implements the page-facing bridge. invoke sends each call either to a window facility, handled
 * at once on the bridge's thread, or to the command runner. The runner's answer is queued back to
 * the bridge's thread and dropped if a new document started meanwhile. Pending command count and
 * argument bytes are bounded and released when each answer arrives. A save dialog choice becomes a
 * one-shot grant that the following file write must match, and large successful replies are held
 * in the reply store and announced by token.
 */
#include "shell/bridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>

#include "main/command_table.h"
#include "shell/sha256.h"

namespace tavrin::shell {
namespace {

// Malformed text and a valid JSON value that is not an object, such as an array, give the same
// error, naming the facility.
Result<QJsonObject> parse_object(const QString& args_json, const QString& facility) {
  QJsonParseError error{};
  QJsonDocument doc = QJsonDocument::fromJson(args_json.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    return fail(("窗口功能 " + facility + " 的参数不是 JSON 对象").toStdString());
  }
  return doc.object();
}

Result<QString> string_arg(const QJsonObject& args, const char* key, const QString& facility) {
  QJsonValue v = args.value(QLatin1String(key));
  if (!v.isString()) {
    return fail(("窗口功能 " + facility + " 的参数 " + key + " 缺失或不是字符串").toStdString());
  }
  return v.toString();
}

// Lets invoke refuse oversized arguments before toUtf8 allocates a copy; for example, "aé中" counts
// 1+2+3 = 6.
std::size_t utf8_size(const QString& text) {
  std::size_t n = 0;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    // A surrogate pair takes 4 bytes, 2 for each half (the core checks the exact text again).
    n += u < 0x80 ? 1 : u < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;
  }
  return n;
}

QString json_text(const QJsonValue& v) {
  // A single value as compact JSON text (QJsonDocument takes only objects and arrays).
  QJsonArray wrap{v};
  // The compact array text is "[value]", and mid(1, size-2) strips the brackets, so the string a"b
  // comes out as "a\"b".
  QByteArray text = QJsonDocument(wrap).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(text.mid(1, text.size() - 2));
}

}  // namespace

std::vector<std::string> SaveDialogOptions::extensions() const {
  std::vector<std::string> out;
  for (const SaveFilter& f : filters) {
    for (const QString& e : f.extensions) out.push_back(e.toStdString());
  }
  return out;
}

Result<SaveDialogOptions> parse_save_dialog_options(const QString& args_json) {
  const QString facility = "plugin:dialog|save";
  auto args = parse_object(args_json, facility);
  if (!args) return fail(args.error());
  SaveDialogOptions options;
  // An absent or null key leaves the default empty string; any other non-string kind is an error.
  auto optional_string = [&](const char* key, QString& out) -> Status {
    QJsonValue v = args->value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return ok_status();
    if (!v.isString()) return fail(("窗口功能 " + facility + " 的参数 " + key + " 不是字符串").toStdString());
    out = v.toString();
    return ok_status();
  };
  if (auto s = optional_string("title", options.title); !s) return fail(s.error());
  if (auto s = optional_string("defaultPath", options.default_path); !s) return fail(s.error());
  QJsonValue filters = args->value(QLatin1String("filters"));
  if (!filters.isUndefined() && !filters.isNull()) {
    if (!filters.isArray()) return fail(("窗口功能 " + facility + " 的参数 filters 不是数组").toStdString());
    for (const QJsonValue& f : filters.toArray()) {
      // toObject gives an empty object for a non-object, so the isObject check in the condition is
      // what catches it.
      QJsonObject o = f.toObject();
      if (!f.isObject() || !o.value("name").isString() || !o.value("extensions").isArray()) {
        return fail(("窗口功能 " + facility + " 的参数 filters 格式无效").toStdString());
      }
      SaveFilter filter{o.value("name").toString(), {}};
      for (const QJsonValue& e : o.value("extensions").toArray()) {
        if (!e.isString() || !is_valid_filter_extension(e.toString().toStdString())) {
          return fail(("窗口功能 " + facility + " 的参数 filters 格式无效").toStdString());
        }
        filter.extensions << e.toString();
      }
      options.filters.push_back(std::move(filter));
    }
  }
  options.default_path = QString::fromStdString(save_dialog_file_name(options.default_path.toStdString()));
  return options;
}

Bridge::Bridge(WindowControls& window, std::vector<std::string> allowed_facilities, QObject* parent)
    : QObject(parent), window_(window), allowed_facilities_(std::move(allowed_facilities)) {}

void Bridge::set_command_runner(CommandRunner runner) { runner_ = std::move(runner); }

void Bridge::set_first_call_hook(std::function<void()> hook) { first_call_hook_ = std::move(hook); }

// The strings are moved into the lambda, so they outlive the caller. QueuedConnection defers the
// emission to the bridge's event loop even when called on its own thread.
void Bridge::post_event(std::string name, std::string payload_json) {
  QMetaObject::invokeMethod(
      this,
      [this, name = std::move(name), payload = std::move(payload_json)] {
        Q_EMIT event(QString::fromStdString(name), QString::fromStdString(payload));
      },
      Qt::QueuedConnection);
}

// Incrementing document_ makes the queued answers for the old page fail their document check in
// invoke and be dropped; their pending counters are still released.
void Bridge::new_document() {
  ++document_;
  save_grant_.revoke();
  if (reply_store_) reply_store_->clear();
}

void Bridge::documentStarted() { new_document(); }

void Bridge::answer(int request_id, bool ok, const QString& text) { Q_EMIT reply(request_id, ok, text); }

// Only successful replies of at least LARGE_REPLY_MIN_BYTES are held. Errors and small replies go
// on the channel, as does every reply when no store is set. The page receives the token and part
// count to fetch the text.
void Bridge::answer_command(int request_id, bool ok, std::string text) {
  if (ok && reply_store_ && text.size() >= LARGE_REPLY_MIN_BYTES) {
    if (held_reply_hook_) held_reply_hook_(text.size());
    const HeldReply held = reply_store_->hold(std::move(text));
    Q_EMIT replyHeld(request_id, QString::fromStdString(held.token), static_cast<int>(held.parts));
    return;
  }
  answer(request_id, ok, QString::fromStdString(text));
}

void Bridge::invoke(int requestId, const QString& command, const QString& argsJson) {
  // The hook is moved out and cleared before it runs, so it fires only once, even if it calls
  // invoke itself.
  if (first_call_hook_) {
    auto hook = std::move(first_call_hook_);
    first_call_hook_ = nullptr;
    hook();
  }
  const std::string name = command.toStdString();
  // Facility names never reach the command runner; a facility not in allowed_facilities_ is
  // answered with resolve_shell_facility's error.
  if (is_shell_facility_name(name)) {
    auto facility = resolve_shell_facility(name, allowed_facilities_);
    if (!facility) return answer(requestId, false, QString::fromStdString(facility.error()));
    return run_facility(requestId, *facility, argsJson);
  }
  if (!runner_) return answer(requestId, false, QStringLiteral("程序核心尚未就绪"));
  // Refused before anything is copied or queued.
  if (const std::size_t size = utf8_size(argsJson); size > COMMAND_ARGS_MAX_BYTES) {
    return answer(requestId, false, QString::fromStdString(arguments_too_large_message(name, size)));
  }
  std::string args = argsJson.toStdString();
  // Both limits count only calls handed to the runner and not yet answered. For example, with 31
  // MiB of arguments pending, a 2 MiB call is refused by the byte bound, since 33 MiB exceeds 32.
  if (pending_commands_ >= PENDING_COMMANDS_MAX ||
      pending_args_bytes_ + args.size() > PENDING_COMMAND_ARGS_MAX_BYTES) {
    return answer(requestId, false, QString::fromStdString("等待答复的命令过多，命令 " + name + " 未执行，请稍后再试"));
  }
  const std::size_t bytes = args.size();
  ++pending_commands_;
  pending_args_bytes_ += bytes;
  // The reply may come from a worker thread: it is queued back to this object's thread, and
  // dropped if the bridge is gone by then.
  QPointer<Bridge> self(this);
  // A snapshot of the document counter, compared when the answer arrives; the captured bytes let
  // the answer release exactly what was reserved.
  const std::uint64_t document = document_;
  runner_(name, std::move(args), [self, requestId, document, bytes](bool ok, std::string text) {
    // This check skips posting to a destroyed bridge. The check inside the queued call covers
    // destruction between posting and running.
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, requestId, document, bytes, ok, text = std::move(text)]() mutable {
          if (!self) return;
          // The counters are released even when the answer is dropped for an older document;
          // otherwise the limits would fill up after reloads.
          --self->pending_commands_;
          self->pending_args_bytes_ -= bytes;
          if (self->document_ == document) self->answer_command(requestId, ok, std::move(text));
        },
        Qt::QueuedConnection);
  });
}

// Window facilities run synchronously and answer with JSON text: null for actions and a boolean
// for IsMaximized.
void Bridge::run_facility(int request_id, ShellFacility facility, const QString& args_json) {
  switch (facility) {
    case ShellFacility::Minimize:
      window_.minimize();
      return answer(request_id, true, "null");
    case ShellFacility::ToggleMaximize:
      window_.toggle_maximize();
      return answer(request_id, true, "null");
    case ShellFacility::StartDragging:
      window_.start_dragging();
      return answer(request_id, true, "null");
    case ShellFacility::IsMaximized:
      return answer(request_id, true, window_.is_maximized() ? "true" : "false");
    case ShellFacility::Close:
      answer(request_id, true, "null");
      window_.close_window();
      return;
    case ShellFacility::SaveDialog: {
      auto options = parse_save_dialog_options(args_json);
      if (!options) return answer(request_id, false, QString::fromStdString(options.error()));
      std::optional<QString> path = window_.choose_save_path(*options);
      // A cancelled dialog or an empty path withdraws any earlier grant and answers null, not an
      // error.
      if (!path || path->isEmpty()) {
        save_grant_.revoke();
        return answer(request_id, true, "null");
      }
      // The chosen path is passed to path_with_filter_extension with every filter's extensions.
      // The grant covers exactly the resulting path, which the later write must name.
      const std::string chosen = path_with_filter_extension(path->toStdString(), options->extensions());
      save_grant_.grant(chosen);
      return answer(request_id, true, json_text(QJsonValue(QString::fromStdString(chosen))));
    }
    case ShellFacility::WriteTextFile:
    case ShellFacility::WriteFile: {
      const QString name = facility == ShellFacility::WriteFile ? "plugin:fs|write_file" : "plugin:fs|write_text_file";
      auto args = parse_object(args_json, name);
      if (!args) return answer(request_id, false, QString::fromStdString(args.error()));
      auto path = string_arg(*args, "path", name);
      if (!path) return answer(request_id, false, QString::fromStdString(path.error()));
      const std::string target = path->toStdString();
      // A write is refused unless its path passes the current grant, and this is checked before
      // any content is read or decoded.
      if (auto allowed = save_grant_.check(target); !allowed) {
        return answer(request_id, false, QString::fromStdString(allowed.error()));
      }
      std::string bytes;
      // write_text_file stores the text as UTF-8; write_file decodes base64 into raw bytes.
      if (facility == ShellFacility::WriteTextFile) {
        auto text = string_arg(*args, "text", name);
        if (!text) return answer(request_id, false, QString::fromStdString(text.error()));
        bytes = text->toUtf8().toStdString();
      } else {
        auto encoded = string_arg(*args, "base64", name);
        if (!encoded) return answer(request_id, false, QString::fromStdString(encoded.error()));
        if (!base64_decode(encoded->toStdString(), bytes)) {
          return answer(request_id, false, "窗口功能 " + name + " 的参数 base64 不是有效的 Base64 文本");
        }
      }
      // A failed write keeps the grant, so the page can retry the same path.
      Status written = write_file_whole(target, bytes);
      if (!written) return answer(request_id, false, QString::fromStdString(written.error()));
      // One choice in the dialog, one export: the next file needs the dialog again.
      save_grant_.revoke();
      return answer(request_id, true, "null");
    }
  }
}

}  // namespace tavrin::shell
