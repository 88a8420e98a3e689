/*
 * Carries one exchange of the overlay link. A line is written with MSG_NOSIGNAL, and the reply is
 * read up to its first newline within the byte limit. The reply is judged as "OK\n" or as an
 * acknowledging JSON object, whose optional request is checked and then queued once per id. The
 * process-wide MobileControl keeps queued requests, recent ids and the last front-end answer under
 * its own mutex. send_overlay_message holds the socket mutex across the owner check and the
 * exchange, and on a failed exchange it rebuilds the forward and connection once.
 */
#include "mobile_control/link_protocol.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "adb/adb.h"
#include "mobile_control/overlay_service.h"
#include "platform/env.h"
#include "platform/net.h"
#include "platform/socket_options.h"
#include "platform/utf8.h"
#include "records/record_reader.h"
#include "state/app_state.h"

namespace tavrin {

namespace {

// The reply's "command" read again from the text: the value reader above keeps the last of equal
// keys, this one refuses them, as a request with a repeated key is no readable request.
struct CommandProbe {
  std::optional<MobileCommand> command;
};

}  // namespace

template <>
struct RecordTraits<CommandProbe> {
  static constexpr std::string_view expecting = "struct CommandProbe";
  static constexpr std::string_view short_array = "";
  static constexpr auto fields = std::make_tuple(field("command", &CommandProbe::command, FieldRule::read_only));
};

namespace {

constexpr std::string_view REPLY_INVALID = "悬浮窗确认无效";
constexpr std::string_view REPLY_NOT_ACKNOWLEDGED = "悬浮窗未确认";
constexpr std::string_view UNKNOWN_COMMAND = "未知手机控制命令";

bool is_known_action(std::string_view action) {
  return action == "start" || action == "stop" || action == "tag";
}

// The reply bytes up to and including the first newline, at most OVERLAY_REPLY_LIMIT_BYTES; the
// stream's end also ends the reply.
Result<std::string> read_reply_line(int fd) {
  std::string got;
  char buffer[OVERLAY_READ_BUFFER_BYTES];
  // The loop also stops at the limit without a newline, so a reply that fills all 4096 bytes is
  // returned as it is and judged that way.
  while (got.size() < OVERLAY_REPLY_LIMIT_BYTES) {
    // want never exceeds what is left under the limit, so got never passes
    // OVERLAY_REPLY_LIMIT_BYTES; e.g. with 4000 bytes held, at most 96 more are asked for despite
    // the 8192-byte buffer.
    const std::size_t want = std::min(sizeof buffer, OVERLAY_REPLY_LIMIT_BYTES - got.size());
    const ssize_t n = ::recv(fd, buffer, want, 0);
    if (n < 0) {
      // Only an interrupted call is retried; every other error fails the read.
      if (errno == EINTR) continue;
      return fail("等待悬浮窗确认失败: " + os_error_text(errno));
    }
    // The peer closed the stream: whatever arrived so far, possibly nothing, is judged as the
    // reply.
    if (n == 0) break;
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    const std::size_t newline = chunk.find('\n');
    if (newline != std::string_view::npos) {
      // Bytes after the newline in the same chunk are dropped, since one reply is expected per
      // written line.
      got.append(chunk.substr(0, newline + 1));
      break;
    }
    got.append(chunk);
  }
  return got;
}

Status write_line(int fd, std::string_view text) {
  // The copy lets the newline be appended so text and terminator go out in one loop.
  std::string line(text);
  line += '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    // MSG_NOSIGNAL: a phone that closed the connection must not end the program with SIGPIPE.
    const ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("写入悬浮窗失败: " + os_error_text(errno));
    }
    // send may take only part of the line; the loop resumes at done until every byte is written.
    done += static_cast<std::size_t>(n);
  }
  return ok_status();
}

bool owns_link(AppState& state, const std::string& serial, std::uint16_t port) {
  // Callers such as send_overlay_message take the socket mutex before this owner mutex, the same
  // order close_overlay_link uses.
  std::lock_guard lock(state.overlay_owner->mutex);
  const auto& owner = state.overlay_owner->value;
  return owner && owner->serial == serial && owner->local_port == port;
}

}  // namespace

MobileControl& mobile_control_state() {
  // A function-local static is built on first use, thread-safely, and lives for the whole process,
  // so every link shares it.
  static MobileControl control;
  return control;
}

void store_mobile_reply(const std::string& id, bool success, const std::string& message) {
  JsonValue reply = JsonValue::object();
  reply.set("id", JsonValue(id));
  reply.set("message", JsonValue(message));
  reply.set("success", JsonValue(success));
  MobileControl& control = mobile_control_state();
  std::lock_guard lock(control.mutex);
  control.value.last_reply = std::move(reply);
}

Result<OverlayReply> parse_overlay_reply(std::string_view bytes) {
  // Only these exact three bytes are the plain acknowledgement; "OK" without a newline, or "ok\n",
  // takes the JSON path.
  if (bytes == "OK\n") return OverlayReply{};
  Result<JsonValue> parsed = parse_json_text(bytes);
  if (!parsed.ok()) return fail(std::string(REPLY_INVALID));
  const JsonValue& value = parsed.value();
  const JsonValue* ok = value.is_object() ? value.find("ok") : nullptr;
  // ok must be the boolean true; a missing key, a string or false all fail, and a non-object also
  // lands here because ok stays null.
  if (ok == nullptr || !ok->is_bool() || !ok->as_bool()) return fail(std::string(REPLY_NOT_ACKNOWLEDGED));
  const JsonValue* raw = value.find("command");
  // An acknowledged reply without a request, or with "command": null, queues nothing.
  if (raw == nullptr || raw->is_null()) return OverlayReply{};
  Result<MobileCommand> command = read_mobile_command_value(*raw);
  // An unreadable request is acknowledged and dropped.
  if (!command.ok() || !read_json_text_as<CommandProbe>(bytes).ok()) return OverlayReply{};
  // These checks run only on a readable request and fail the exchange instead of dropping it; in
  // send_overlay_message that closes the socket and triggers a reconnect.
  if (command->id.size() > MOBILE_COMMAND_ID_LIMIT_BYTES || !is_known_action(command->action)) {
    return fail(std::string(UNKNOWN_COMMAND));
  }
  return OverlayReply{std::move(command.value())};
}

bool queue_mobile_command(MobileCommand command) {
  MobileControl& control = mobile_control_state();
  std::lock_guard lock(control.mutex);
  auto& ids = control.value.recent_command_ids;
  // A duplicate id is refused before anything is stored, so a request the phone repeats in later
  // replies is queued once.
  if (std::find(ids.begin(), ids.end(), command.id) != ids.end()) return false;
  ids.push_back(command.id);
  while (ids.size() > RECENT_COMMAND_IDS_LIMIT) ids.pop_front();
  control.value.pending_commands.push_back(std::move(command));
  return true;
}

Result<UniqueFd> connect_overlay_socket(std::uint16_t local_port) {
  auto connected = tcp_connect("127.0.0.1", local_port, OVERLAY_CONNECT_TIMEOUT_MS);
  if (auto* failure = std::get_if<ConnectFailure>(&connected)) {
    return fail("连接悬浮窗 socket 失败: " + failure->text);
  }
  UniqueFd fd = std::move(std::get<UniqueFd>(connected));
  // Both time-outs are set before the socket is handed out, so every later recv and send on it is
  // bounded.
  if (!set_socket_read_timeout(fd.get(), OVERLAY_IO_TIMEOUT_MS)) {
    return fail("设置悬浮窗读取超时失败: " + os_error_text(errno));
  }
  if (!set_socket_write_timeout(fd.get(), OVERLAY_IO_TIMEOUT_MS)) {
    return fail("设置悬浮窗写入超时失败: " + os_error_text(errno));
  }
  (void)set_tcp_no_delay(fd.get());
  return fd;
}

Status exchange_overlay_line(int fd, std::string_view text) {
  if (Status written = write_line(fd, text); !written.ok()) return written;
  Result<std::string> line = read_reply_line(fd);
  if (!line.ok()) return fail(line.error());
  Result<OverlayReply> reply = parse_overlay_reply(line.value());
  if (!reply.ok()) return fail(reply.error());
  // The queue result is ignored: a repeated request still counts as a delivered line.
  if (reply->command) queue_mobile_command(std::move(*reply->command));
  return ok_status();
}

Status send_overlay_message(AppState& state, const std::string& serial, std::uint16_t local_port,
                            std::string_view text) {
  // The socket mutex stays held through the adb forward and the reconnect, so concurrent senders
  // take turns on the one shared connection.
  std::lock_guard socket_lock(state.overlay_socket->mutex);
  if (!owns_link(state, serial, local_port)) return fail(std::string(OVERLAY_LINK_SWITCHED));
  UniqueFd& slot = state.overlay_socket->value;
  if (slot.valid()) {
    if (exchange_overlay_line(slot.get(), text).ok()) return ok_status();
    // Any failed exchange closes the socket, and the same text is then sent again over the new
    // connection, so the phone may get it twice.
    slot.reset();
  }
  // Repair: the forward first (adb drops it when the phone goes away), then a new connection.
  const std::vector<std::uint16_t> ports = list_overlay_forward_ports(serial);
  // The forward is re-created only when this port is missing from the list; --no-rebind stops adb
  // from replacing an existing forward on that port.
  if (std::find(ports.begin(), ports.end(), local_port) == ports.end()) {
    const std::string local = "tcp:" + std::to_string(local_port);
    Result<ProcessOutput> forwarded =
        run_adb_args(serial, {"forward", "--no-rebind", local, "tcp:" + std::to_string(OVERLAY_DEVICE_PORT)});
    if (!forwarded.ok()) return fail(forwarded.error());
    if (forwarded->exit_code != 0) {
      return fail("恢复悬浮窗转发失败：" + trim_ws_copy(utf8_lossy(forwarded->stderr)));
    }
  }
  Result<UniqueFd> connected = connect_overlay_socket(local_port);
  if (!connected.ok()) return fail(connected.error());
  if (Status exchanged = exchange_overlay_line(connected->get(), text); !exchanged.ok()) return exchanged;
  // The new socket is kept only after a good exchange; otherwise the slot stays empty and the next
  // call repairs again.
  slot = std::move(connected.value());
  return ok_status();
}

}  // namespace tavrin
