#pragma once
// The command table: every command the front end may call, where it runs, and its messages.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tavrin {

enum class CommandThread { window, pool };

// Pool commands that may block on device work or on the start lock run on a lane of their own,
// so that they never hold up the quick reads of run data and records.
enum class CommandLane { window, data, device };

struct CommandInfo {
  std::string_view name;
  CommandLane lane;
  CommandThread thread() const {
    return lane == CommandLane::window ? CommandThread::window : CommandThread::pool;
  }
};

// Every command, in table order.
std::span<const CommandInfo> all_commands();

// The entry of a command, matched byte for byte; nullptr when the name is not in the table.
const CommandInfo* find_command(std::string_view name);

// Worker lanes. Quick reads of run data and records: a few threads, more when all are busy.
inline constexpr std::size_t DATA_LANE_MIN_THREADS = 2;
inline constexpr std::size_t DATA_LANE_MAX_THREADS = 16;
// Device work blocks for seconds to minutes (a start waits 25 s for its first sample, a trace
// runs for minutes): every call gets a worker of its own, up to this many at once; beyond that
// calls queue.
inline constexpr std::size_t DEVICE_LANE_MIN_THREADS = 1;
inline constexpr std::size_t DEVICE_LANE_MAX_THREADS = 32;
// Extra workers leave after this long without work.
inline constexpr int IDLE_WORKER_TIMEOUT_MS = 30000;

// Largest argument text a command accepts; anything longer is refused before it is parsed.
inline constexpr std::size_t COMMAND_ARGS_MAX_BYTES = 4u * 1024u * 1024u;

// The shell's own messages.
std::string command_not_found_message(std::string_view name);
// An empty key: the argument text as a whole (not JSON, or not an object).
std::string invalid_arguments_message(std::string_view command, std::string_view key,
                                      std::string_view reason);
std::string arguments_too_large_message(std::string_view command, std::size_t bytes);
std::string command_not_available_message(std::string_view command);

}  // namespace tavrin
