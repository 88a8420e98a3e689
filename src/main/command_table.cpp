/*
 * Holds the fixed table of front-end commands with the lane each runs on, looks commands up by
 * exact name with a linear scan, and builds the shell's own messages for unknown commands, bad or
 * oversized arguments and commands with no body.
 */
#include "main/command_table.h"


namespace tavrin {

namespace {

// A window lane means the command runs inline on the window thread; data and device lanes go to
// worker pools. Names must stay unique, since lookup returns the first match.
constexpr CommandInfo COMMANDS[] = {
    {"get_devices", CommandLane::device},
    {"get_device_info", CommandLane::device},
    {"get_running_apps", CommandLane::device},
    {"enable_wifi_adb", CommandLane::device},
    {"connect_wifi_adb", CommandLane::device},
    {"disconnect_wifi_adb", CommandLane::device},
    {"capture_perfetto_trace", CommandLane::device},
    {"capture_bugreport", CommandLane::device},
    {"start_monitoring", CommandLane::device},
    {"stop_monitoring", CommandLane::device},
    {"is_monitoring", CommandLane::window},
    {"get_recording_status", CommandLane::window},
    {"clear_metrics_history", CommandLane::window},
    {"get_metrics_history", CommandLane::data},
    {"get_perf_summary", CommandLane::data},
    {"get_run_snapshot", CommandLane::data},
    {"get_history_update", CommandLane::data},
    {"get_tags", CommandLane::window},
    {"add_tag", CommandLane::data},
    {"clear_tags", CommandLane::data},
    {"record_monitor_event", CommandLane::data},
    {"save_session", CommandLane::data},
    {"list_sessions", CommandLane::data},
    {"load_session", CommandLane::data},
    {"summarize_session_file", CommandLane::data},
    {"update_session_notes", CommandLane::data},
    {"delete_session", CommandLane::device},
    {"restore_session", CommandLane::data},
    {"overlay_status", CommandLane::device},
    {"overlay_start", CommandLane::device},
    {"overlay_stop", CommandLane::device},
    {"set_overlay_config", CommandLane::window},
    {"mobile_reply", CommandLane::window},
    {"detect_render_resolution", CommandLane::device},
};

}  // namespace

std::span<const CommandInfo> all_commands() { return COMMANDS; }

const CommandInfo* find_command(std::string_view name) {
  // An empty name is never in the table, so it gets nullptr before the scan.
  if (name.empty()) return nullptr;
  for (const CommandInfo& c : COMMANDS) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::string command_not_found_message(std::string_view name) {
  return "未找到命令：" + std::string(name);
}

std::string invalid_arguments_message(std::string_view command, std::string_view key,
                                      std::string_view reason) {
  // Example: command add_tag with key name gives "命令 add_tag 的参数 name 无效：" followed by the reason.
  if (key.empty()) return "命令 " + std::string(command) + " 的参数无效：" + std::string(reason);
  return "命令 " + std::string(command) + " 的参数 " + std::string(key) + " 无效：" +
         std::string(reason);
}

std::string arguments_too_large_message(std::string_view command, std::size_t bytes) {
  // The limit in the text comes from COMMAND_ARGS_MAX_BYTES, so the message follows any change to
  // it.
  return "命令 " + std::string(command) + " 的参数过大（" + std::to_string(bytes) +
         " 字节，上限 " + std::to_string(COMMAND_ARGS_MAX_BYTES) + " 字节）";
}

std::string command_not_available_message(std::string_view command) {
  return "该功能尚未提供：" + std::string(command);
}

}  // namespace tavrin
