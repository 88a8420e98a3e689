/*
 * Drives the phone-side overlay through adb. overlay_start checks install, version and permission
 * in turn, and installs, updates or opens the grant screen as needed. Only with all three in place
 * does it link: it makes a fresh forward to the device port, starts the service, connects and
 * exchanges the first line. It then stores the socket and the owner (serial, port) and starts the
 * link thread. overlay_start and overlay_stop both hold state.overlay_lock, so they never overlap,
 * and the pure readers judge adb text by substring and word matching.
 */
#include "mobile_control/overlay_service.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "adb/adb.h"
#include "mobile_control/link_loop.h"
#include "mobile_control/link_protocol.h"
#include "platform/number_text.h"
#include "platform/utf8.h"
#include "state/app_state.h"

namespace tavrin {

namespace {

constexpr std::string_view PERMISSION_OP = "SYSTEM_ALERT_WINDOW";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The streams are joined with a newline so that matching covers both of them.
std::string both_streams(const ProcessOutput& out) {
  return utf8_lossy(out.stdout) + "\n" + utf8_lossy(out.stderr);
}

Result<ProcessOutput> run_install(const std::string& serial, const std::string& apk, std::string_view label) {
  ProcessCommand cmd = adb_command();
  // -r replaces an existing install and -t allows test-only packages; callers judge the result by
  // exit code and output text together.
  cmd.arg("-s").arg(serial).arg("install").arg("-r").arg("-t").arg(apk);
  return run_process(std::move(cmd), OVERLAY_INSTALL_TIMEOUT_SECS, label);
}

void remove_forward(const std::string& serial, std::uint16_t port) {
  (void)run_adb_args(serial, {"forward", "--remove", "tcp:" + std::to_string(port)});
}

// The phone refused installing over USB: hand it the APK and open its installer.
Result<OverlayStatus> offer_apk_in_downloads(const std::string& serial, const std::string& apk) {
  Status pushed = adb_push(serial, apk, std::string(OVERLAY_DOWNLOAD_TARGET), "推送 APK 到手机下载目录",
                           CancelCheck(never_cancelled));
  if (!pushed.ok()) return fail(pushed.error());
  // A VIEW intent on the pushed file with the APK MIME type hands it to the phone's installer.
  Result<ProcessOutput> opened = run_adb_args(
      serial, {"shell", "am", "start", "-a", "android.intent.action.VIEW", "-d",
               "file://" + std::string(OVERLAY_DOWNLOAD_TARGET), "-t", "application/vnd.android.package-archive",
               "-f", "0x10000000"});
  if (!opened.ok()) return fail(opened.error());
  if (opened->exit_code != 0) {
    return fail("APK 已推送到手机“下载”目录，但无法自动打开安装器: " + trim_ws_copy(utf8_lossy(opened->stderr)));
  }
  // Success here is a status with every flag false; only the message tells the user what to do
  // next.
  OverlayStatus status;
  status.message = "手机禁止静默 USB 安装；APK 已发送到“下载”目录并打开系统安装器。请在手机上完成安装，然后再次点击。";
  return status;
}

Result<OverlayStatus> install_overlay(const std::string& serial) {
  Result<std::string> apk = resolve_resource_path(OVERLAY_APK_RESOURCE);
  if (!apk.ok()) return fail(apk.error());
  Result<ProcessOutput> installed = run_install(serial, apk.value(), "安装悬浮窗 APK");
  if (!installed.ok()) return fail(installed.error());
  const std::string text = both_streams(installed.value());
  // Needs exit code 0 and "success" in the lowered output; either one alone falls through to the
  // error checks below.
  if (installed->exit_code == 0 && contains(ascii_lower(text), "success")) {
    // After a fresh install the activity is opened for the permission grant; no link is made here,
    // so the user must click again.
    if (Status opened = start_overlay_activity(serial); !opened.ok()) return fail(opened.error());
    Result<OverlayStatus> status = query_overlay_status(serial);
    if (!status.ok()) return status;
    status->installed_now = true;
    status->message = "APK 已自动安装；请在手机上允许“显示在其他应用上层”，然后再次点击开启";
    return status;
  }
  // Only these three codes, matched case-sensitively on the raw text, lead to offering the APK
  // through Downloads; anything else fails.
  if (contains(text, "INSTALL_FAILED_USER_RESTRICTED") || contains(text, "INSTALL_FAILED_ABORTED") ||
      contains(text, "INSTALL_CANCELED_BY_USER")) {
    return offer_apk_in_downloads(serial, apk.value());
  }
  std::string message = "安装悬浮窗 APK 失败";
  if (contains(text, "INSTALL_FAILED_UPDATE_INCOMPATIBLE")) {
    message += "；手机上已有不同签名版本，请先卸载旧的“TAVRIN 悬浮窗”";
  }
  return fail(message + "：" + trim_ws_copy(text));
}

bool overlay_is_current(const std::string& serial) {
  Result<ProcessOutput> out = run_adb_args(serial, {"shell", "dumpsys", "package", std::string(OVERLAY_PACKAGE)});
  if (!out.ok()) return false;
  std::optional<std::uint32_t> code = overlay_version_code(utf8_lossy(out->stdout));
  // Strictly greater: versionCode 5 still counts as outdated, and a failed or unreadable dumpsys
  // also counts as outdated, which triggers an update.
  return code && *code > MIN_OVERLAY_VERSION_CODE;
}

// Replaces an outdated app; the status after the update, or the reason it failed.
Result<OverlayStatus> update_overlay(const std::string& serial) {
  Result<std::string> apk = resolve_resource_path(OVERLAY_APK_RESOURCE);
  if (!apk.ok()) return fail(apk.error());
  Result<ProcessOutput> updated = run_install(serial, apk.value(), "更新悬浮窗 APK");
  if (!updated.ok()) return fail(updated.error());
  const std::string text = both_streams(updated.value());
  // On success the status is queried again, so permission and running describe the updated app.
  if (updated->exit_code == 0 && contains(ascii_lower(text), "success")) return query_overlay_status(serial);
  return fail("手机悬浮窗版本过旧且自动更新失败：" + trim_ws_copy(text));
}

// Forward, service, connection and hand-over to the link thread (permission granted).
Result<OverlayStatus> link_overlay(AppState& state, const std::string& serial) {
  // Any earlier link, of this or another phone, is closed first, and every overlay forward of this
  // serial is removed, so only the new forward remains.
  close_overlay_link(state);
  remove_overlay_forwards(serial);
  Result<ProcessOutput> forwarded =
      run_adb_args(serial, {"forward", "tcp:0", "tcp:" + std::to_string(OVERLAY_DEVICE_PORT)});
  if (!forwarded.ok()) return fail(forwarded.error());
  if (forwarded->exit_code != 0) {
    return fail("adb forward 失败: " + trim_ws_copy(utf8_lossy(forwarded->stderr)));
  }
  const std::string port_text = trim_ws_copy(utf8_lossy(forwarded->stdout));
  std::optional<std::uint16_t> parsed_port = parse_unsigned<std::uint16_t>(port_text);
  if (!parsed_port) return fail(forward_port_error(utf8_lossy(forwarded->stdout)));
  const std::uint16_t port = *parsed_port;

  Result<ProcessOutput> service =
      run_adb_args(serial, {"shell", "am", "start-foreground-service", "-n", std::string(OVERLAY_SERVICE)});
  if (!service.ok()) return fail(service.error());
  // A failed service start, by exit code or by "error:" or "exception" in its output, falls back
  // to opening the activity. Only when that also fails is the forward removed and the start given
  // up.
  if (!command_output_ok(service->exit_code == 0, utf8_lossy(service->stdout), utf8_lossy(service->stderr))) {
    const std::string service_text = utf8_lossy(service->stdout) + " " + utf8_lossy(service->stderr);
    if (Status opened = start_overlay_activity(serial); !opened.ok()) {
      remove_forward(serial, port);
      return fail("启动手机悬浮窗服务失败: " + trim_ws_copy(service_text) + "；" + opened.error());
    }
  }

  UniqueFd linked;
  std::string last_error;
  // Up to 12 attempts with 400 ms pauses between them and none after the last, so at most 11 × 400
  // = 4400 ms of sleeping besides the time-outs.
  for (int attempt = 1; attempt <= OVERLAY_CONNECT_ATTEMPTS && !linked.valid(); ++attempt) {
    Result<UniqueFd> connected = connect_overlay_socket(port);
    if (connected.ok()) {
      // A connection counts only once the phone acknowledged the first line; last_error keeps the
      // latest failure for the message.
      Status first = exchange_overlay_line(connected->get(), OVERLAY_FIRST_LINE);
      if (first.ok()) {
        linked = std::move(connected.value());
        break;
      }
      last_error = first.error();
    } else {
      last_error = connected.error();
    }
    if (attempt < OVERLAY_CONNECT_ATTEMPTS) {
      std::this_thread::sleep_for(std::chrono::milliseconds(OVERLAY_CONNECT_RETRY_DELAY_MS));
    }
  }
  if (!linked.valid()) {
    // The forward is removed on failure, so query_overlay_status does not report running for a
    // link that never came up.
    remove_forward(serial, port);
    return fail("连接悬浮窗失败（确认 App 已安装并已授予\"显示在其他应用上层\"权限）: " + last_error);
  }
  {
    // The socket is stored before the owner, and the two locks are never nested. Once
    // send_overlay_message sees this owner, the socket is already in place.
    std::lock_guard lock(state.overlay_socket->mutex);
    state.overlay_socket->value = std::move(linked);
  }
  {
    std::lock_guard lock(state.overlay_owner->mutex);
    state.overlay_owner->value = DeviceForward{serial, port};
  }
  // Started last, with owner and socket set, so the thread's first owner check passes.
  start_overlay_link_thread(state, serial, port);
  // Fields in declaration order: installed, permission_granted and running true, installed_now
  // false. A serial containing ':' picks the wireless message.
  OverlayStatus status{true, true, true, false,
                       serial.find(':') != std::string::npos ? "无线 ADB 悬浮窗已开启" : "手机悬浮窗已开启"};
  return status;
}

}  // namespace

std::string overlay_status_json(const OverlayStatus& status) {
  std::string out;
  write_record(out, status);
  return out;
}

bool overlay_permission_granted(std::string_view appops_text) {
  const std::string text = ascii_lower(appops_text);
  // Any "deny" or "ignore" outweighs "allow": text containing both "allow" and "deny" counts as
  // not granted.
  return contains(text, "allow") && !contains(text, "deny") && !contains(text, "ignore");
}

std::optional<std::uint32_t> overlay_version_code(std::string_view dumpsys_text) {
  constexpr std::string_view prefix = "versionCode=";
  for (std::string_view word : split_ws(dumpsys_text)) {
    if (word.substr(0, prefix.size()) != prefix) continue;
    std::string_view value = word.substr(prefix.size());
    // The part from '(' onward is cut, e.g. "versionCode=7(x)" gives 7; the first word whose value
    // parses wins.
    value = value.substr(0, value.find('('));
    if (std::optional<std::uint32_t> code = parse_unsigned<std::uint32_t>(value)) return code;
  }
  return std::nullopt;
}

bool command_output_ok(bool exit_ok, std::string_view stdout_text, std::string_view stderr_text) {
  const std::string text = ascii_lower(std::string(stdout_text) + "\n" + std::string(stderr_text));
  // Matching runs on lowered text, so "ERROR:" or "Exception" in either stream fails even with
  // exit code 0.
  return exit_ok && !contains(text, "error:") && !contains(text, "exception");
}

std::vector<std::uint16_t> parse_overlay_forward_ports(std::string_view list_text, std::string_view serial) {
  const std::string remote = "tcp:" + std::to_string(OVERLAY_DEVICE_PORT);
  std::vector<std::uint16_t> ports;
  for (std::string_view line : split_lines(list_text)) {
    std::vector<std::string_view> words = split_ws(line);
    // A line needs serial, local and remote words, with only this serial's forwards to the device
    // port counted; e.g. "S tcp:5000 tcp:28900" gives 5000 for serial S.
    if (words.size() < 3 || words[0] != serial || words[2] != remote) continue;
    // Local sides without the tcp: prefix are skipped, as are port texts that do not parse.
    if (words[1].substr(0, 4) != "tcp:") continue;
    if (std::optional<std::uint16_t> port = parse_unsigned<std::uint16_t>(words[1].substr(4))) {
      ports.push_back(*port);
    }
  }
  return ports;
}

std::string forward_port_error(std::string_view stdout_text) {
  return "ADB 未返回有效的本机转发端口: " + trim_ws_copy(stdout_text);
}

Result<OverlayStatus> query_overlay_status(const std::string& serial) {
  Result<ProcessOutput> path = run_adb_args(serial, {"shell", "pm", "path", std::string(OVERLAY_PACKAGE)});
  if (!path.ok()) return fail(path.error());
  // A missing package gives a plain status with every flag false rather than a failure, so
  // overlay_start goes on to install.
  if (path->exit_code != 0 || !contains(utf8_lossy(path->stdout), "package:")) {
    OverlayStatus status;
    status.message = "尚未安装手机悬浮窗组件";
    return status;
  }
  Result<ProcessOutput> appops =
      run_adb_args(serial, {"shell", "appops", "get", std::string(OVERLAY_PACKAGE), std::string(PERMISSION_OP)});
  if (!appops.ok()) return fail(appops.error());
  OverlayStatus status;
  status.installed = true;
  status.permission_granted = overlay_permission_granted(both_streams(appops.value()));
  // running only means some overlay forward exists for this serial, not that a connection is up.
  status.running = !list_overlay_forward_ports(serial).empty();
  status.message = status.permission_granted ? "悬浮窗组件已就绪" : "组件已安装，请在手机上允许“显示在其他应用上层”";
  return status;
}

Status start_overlay_activity(const std::string& serial) {
  Result<ProcessOutput> out =
      run_adb_args(serial, {"shell", "am", "start", "-n", std::string(OVERLAY_ACTIVITY), "--ez", "start_overlay", "true"});
  if (!out.ok()) return fail(out.error());
  if (out->exit_code != 0) return fail("无法打开手机授权页: " + trim_ws_copy(utf8_lossy(out->stderr)));
  return ok_status();
}

std::vector<std::uint16_t> list_overlay_forward_ports(const std::string& serial) {
  ProcessCommand cmd = adb_command();
  cmd.arg("forward").arg("--list");
  // Lists the forwards of every device, and filtering by serial happens in the parser; an adb
  // failure gives an empty list.
  Result<ProcessOutput> out =
      run_process_cancellable(std::move(cmd), ADB_QUERY_TIMEOUT_SECS, "读取 ADB 转发列表", never_cancelled);
  if (!out.ok()) return {};
  return parse_overlay_forward_ports(utf8_lossy(out->stdout), serial);
}

void remove_overlay_forwards(const std::string& serial) {
  for (std::uint16_t port : list_overlay_forward_ports(serial)) remove_forward(serial, port);
}

void close_overlay_link(AppState& state) {
  // Socket mutex first, then owner mutex, matching send_overlay_message. Emptying the owner lets
  // the link thread end at its next owner check.
  std::lock_guard socket_lock(state.overlay_socket->mutex);
  state.overlay_socket->value.reset();
  std::optional<DeviceForward> owner;
  {
    std::lock_guard owner_lock(state.overlay_owner->mutex);
    owner = std::exchange(state.overlay_owner->value, std::nullopt);
  }
  // The forward is removed after the owner lock is released but while the socket lock is still
  // held.
  if (owner) remove_forward(owner->serial, owner->local_port);
}

Result<OverlayStatus> overlay_status(const std::string& serial) { return query_overlay_status(serial); }

Result<OverlayStatus> overlay_start(AppState& state, const std::string& serial) {
  std::lock_guard overlay_guard(state.overlay_lock);
  Result<OverlayStatus> status = query_overlay_status(serial);
  if (!status.ok()) return status;
  // A missing app is installed and the call ends there; linking waits for the next click.
  if (!status->installed) return install_overlay(serial);
  if (!overlay_is_current(serial)) {
    // After an update, the refreshed status decides the permission step.
    status = update_overlay(serial);
    if (!status.ok()) return status;
  }
  // Without the permission, the grant screen is opened and a status with installed true and
  // permission false is returned; no link is made.
  if (!status->permission_granted) {
    if (Status opened = start_overlay_activity(serial); !opened.ok()) return fail(opened.error());
    return OverlayStatus{true, false, status->running, false,
                         "请在手机上允许“显示在其他应用上层”，授权后再次点击开启"};
  }
  return link_overlay(state, serial);
}

void overlay_stop(AppState& state, const std::string& serial) {
  std::lock_guard overlay_guard(state.overlay_lock);
  {
    std::lock_guard owner_lock(state.overlay_owner->mutex);
    const auto& owner = state.overlay_owner->value;
    if (owner && owner->serial != serial) return;  // another phone's overlay is left alone
  }
  // With no owner, or with this phone as owner, the link is closed and the service stopped; the
  // stopservice result is ignored.
  close_overlay_link(state);
  (void)run_adb_args(serial, {"shell", "am", "stopservice", "-n", std::string(OVERLAY_SERVICE)});
}

}  // namespace tavrin
