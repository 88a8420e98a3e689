#pragma once
// The line protocol of the overlay link: the desktop writes one line, the phone answers one line
// ("OK" or a JSON object that may carry a start, stop or tag request of the tester).
//
// The phone is untrusted: a reply is read with a time-out and at most OVERLAY_REPLY_LIMIT_BYTES,
// and a request is checked (action, id length) before it is queued.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.h"
#include "platform/result.h"
#include "records/json.h"
#include "records/mobile_command.h"

namespace tavrin {

struct AppState;

inline constexpr std::uint16_t OVERLAY_DEVICE_PORT = 28900;
inline constexpr std::size_t OVERLAY_REPLY_LIMIT_BYTES = 4096;
inline constexpr std::size_t OVERLAY_READ_BUFFER_BYTES = 8192;
inline constexpr std::size_t MOBILE_COMMAND_ID_LIMIT_BYTES = 80;
inline constexpr std::size_t RECENT_COMMAND_IDS_LIMIT = 128;
inline constexpr std::chrono::milliseconds OVERLAY_CONNECT_TIMEOUT_MS{2000};
inline constexpr std::chrono::milliseconds OVERLAY_IO_TIMEOUT_MS{2000};

inline constexpr std::string_view OVERLAY_LINK_SWITCHED = "悬浮窗连接已切换";

// Requests of the phone not yet handed to the front end, the ids seen lately (so a request the
// phone repeats is carried out once) and the front end's latest answer. One per process; never
// reset, so repeats are recognised across links and the last answer persists.
struct MobileControlState {
  std::vector<MobileCommand> pending_commands;
  std::deque<std::string> recent_command_ids;  // oldest first, at most RECENT_COMMAND_IDS_LIMIT
  JsonValue last_reply;                        // null until the front end first answered
};

struct MobileControl {
  std::mutex mutex;
  MobileControlState value;
};

MobileControl& mobile_control_state();

// Stores {"id","message","success"} as the latest answer (a later one replaces it).
void store_mobile_reply(const std::string& id, bool success, const std::string& message);

// How a reply line reads: acknowledged, possibly with a request to queue.
struct OverlayReply {
  std::optional<MobileCommand> command;
};

// Judges the bytes of one reply (the newline included when one was read): "OK\n" exactly, or a
// JSON object whose "ok" is true. Fails with "悬浮窗确认无效", "悬浮窗未确认" or
// "未知手机控制命令".
Result<OverlayReply> parse_overlay_reply(std::string_view bytes);

// Queues a checked request unless its id is among the recent ones. True when queued.
bool queue_mobile_command(MobileCommand command);

// 127.0.0.1:port with the connect and i/o time-outs and no-delay set.
Result<UniqueFd> connect_overlay_socket(std::uint16_t local_port);

// Writes text + "\n", reads one reply line and judges it; a request it carries is queued.
Status exchange_overlay_line(int fd, std::string_view text);

// Sends one line over the link's connection, repairing the connection (forward and connect) once
// when the exchange fails. Fails with OVERLAY_LINK_SWITCHED when (serial, port) no longer owns
// the link.
Status send_overlay_message(AppState& state, const std::string& serial, std::uint16_t local_port,
                            std::string_view text);

}  // namespace tavrin
