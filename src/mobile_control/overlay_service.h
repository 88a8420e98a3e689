#pragma once
// Installing, checking and starting the overlay app on a phone through adb, the forwards to its
// port, and the three overlay commands. One link exists at a time across all phones: the owner
// slot of AppState holds its (serial, local port).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "device/running_apps.h"
#include "platform/result.h"
#include "records/schema.h"

namespace tavrin {

struct AppState;

inline constexpr std::string_view OVERLAY_ACTIVITY = "com.tavrin.overlay/.MainActivity";
inline constexpr std::string_view OVERLAY_SERVICE = "com.tavrin.overlay/.OverlayService";
inline constexpr std::string_view OVERLAY_APK_RESOURCE = "apk/tavrin-overlay.apk";
inline constexpr std::string_view OVERLAY_DOWNLOAD_TARGET = "/sdcard/Download/TAVRIN-overlay.apk";
inline constexpr std::uint32_t MIN_OVERLAY_VERSION_CODE = 5;
inline constexpr std::uint64_t OVERLAY_INSTALL_TIMEOUT_SECS = 60;
inline constexpr int OVERLAY_CONNECT_ATTEMPTS = 12;
inline constexpr int OVERLAY_CONNECT_RETRY_DELAY_MS = 400;
inline constexpr std::string_view OVERLAY_FIRST_LINE = "TAVRIN 已连接;;点 ▶ 开始 采集后显示数据";

struct OverlayStatus {
  bool installed = false;
  bool permission_granted = false;
  bool running = false;
  bool installed_now = false;
  std::string message;

  friend bool operator==(const OverlayStatus&, const OverlayStatus&) = default;
};

template <>
struct RecordTraits<OverlayStatus> {
  static constexpr std::string_view expecting = "struct OverlayStatus";
  static constexpr std::string_view short_array = "";
  static constexpr auto fields = std::make_tuple(
      field("installed", &OverlayStatus::installed),
      field("permission_granted", &OverlayStatus::permission_granted),
      field("running", &OverlayStatus::running), field("installed_now", &OverlayStatus::installed_now),
      field("message", &OverlayStatus::message));
};

std::string overlay_status_json(const OverlayStatus& status);

// ---- Readings of the phone's answers (pure) ----

// appops output (stdout "\n" stderr): "allow" and neither "deny" nor "ignore", any letter case.
bool overlay_permission_granted(std::string_view appops_text);
// The first readable versionCode= value of `dumpsys package`, or nothing.
std::optional<std::uint32_t> overlay_version_code(std::string_view dumpsys_text);
// Exit code 0 and no "error:" or "exception" (ASCII letter case ignored) in stdout "\n" stderr.
bool command_output_ok(bool exit_ok, std::string_view stdout_text, std::string_view stderr_text);
// Local ports of `adb forward --list` lines "SERIAL tcp:N tcp:28900" for this serial, in order.
std::vector<std::uint16_t> parse_overlay_forward_ports(std::string_view list_text,
                                                       std::string_view serial);
std::string forward_port_error(std::string_view stdout_text);

// ---- adb operations ----

Result<OverlayStatus> query_overlay_status(const std::string& serial);
Status start_overlay_activity(const std::string& serial);
// Never fails: any failure gives an empty list.
std::vector<std::uint16_t> list_overlay_forward_ports(const std::string& serial);
void remove_overlay_forwards(const std::string& serial);
// Closes the connection, empties the owner slot and removes the owner's forward. Never fails.
void close_overlay_link(AppState& state);

// ---- Commands ----

Result<OverlayStatus> overlay_status(const std::string& serial);
Result<OverlayStatus> overlay_start(AppState& state, const std::string& serial);
void overlay_stop(AppState& state, const std::string& serial);

}  // namespace tavrin
