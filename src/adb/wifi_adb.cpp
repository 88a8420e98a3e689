/*
 * Carries out the wireless adb commands by running adb as a child process and reading its output
 * text. enable_wifi_adb reads the phone's source address from `ip route` over USB, switches adb to
 * TCP on the chosen port and replies with a JSON target record. connect_wifi_adb checks the
 * address, then runs the connect step and the device-list step, each on its own thread that it
 * waits for, and replies with the JSON list of ready serials once the target is among them.
 * disconnect_wifi_adb replies "null". The parsing helpers are pure functions over adb's text, and
 * nothing is kept between calls.
 */
#include "adb/wifi_adb.h"

#include <future>
#include <thread>
#include <variant>

#include "adb/adb.h"
#include "platform/net.h"
#include "platform/utf8.h"
#include "records/json.h"
#include "records/schema.h"

namespace tavrin {
namespace {

// Plain case-sensitive substring search; callers lowercase the haystack first, so the needles they
// pass are all lowercase.
bool contains_any(const std::string& haystack, std::initializer_list<std::string_view> needles) {
  for (const auto n : needles) {
    if (haystack.find(n) != std::string::npos) return true;
  }
  return false;
}

// An absent port means 5555 and an explicit 0 is rejected, so every target built later carries a
// port from 1 to 65535.
Result<uint16_t> effective_port(std::optional<uint16_t> port) {
  const uint16_t p = port.value_or(WIFI_ADB_DEFAULT_PORT);
  if (p == 0) return fail("无线 ADB 端口无效");
  return p;
}

// The token after the first "src" token of a line, if any.
std::optional<std::string> source_after_src(std::string_view line) {
  const auto tokens = split_ws(line);
  for (size_t i = 0; i < tokens.size(); ++i) {
    // Only the first "src" token counts; when it is the last token, the line gives nothing instead
    // of the search going further along.
    if (tokens[i] == "src") {
      if (i + 1 < tokens.size()) return std::string(tokens[i + 1]);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Runs one blocking step off the calling thread; an exception inside it becomes the
// task-failure text with its description.
template <class T, class F>
Result<T> run_blocking_step(F step, const char* task_failure_prefix) {
  // The caller still blocks on get; the step only runs on another thread. get rethrows an
  // exception thrown inside the step, and std::async throws when no thread can be started, so both
  // land in the catch.
  try {
    auto future = std::async(std::launch::async, std::move(step));
    return future.get();
  } catch (const std::exception& e) {
    return fail(std::string(task_failure_prefix) + e.what());
  }
}

}  // namespace

template <>
struct RecordTraits<WirelessAdbTarget> {
  static constexpr std::string_view expecting = "struct WirelessAdbTarget";
  static constexpr std::string_view short_array = "";
  static constexpr auto fields = std::make_tuple(
      field("ip", &WirelessAdbTarget::ip), field("port", &WirelessAdbTarget::port),
      field("target", &WirelessAdbTarget::target), field("message", &WirelessAdbTarget::message));
};

std::string serialize_wireless_adb_target(const WirelessAdbTarget& t) {
  std::string out;
  write_record(out, t);
  return out;
}

Result<std::string> run_adb_checked(const std::vector<std::string>& args, std::string_view context) {
  ProcessCommand cmd = adb_command();
  for (const auto& a : args) cmd.arg(a);
  // Arguments go to adb exactly as given, with no -s added, so callers that need a device put "-s
  // SERIAL" in args themselves.
  auto out = run_process(std::move(cmd), ADB_CHECKED_TIMEOUT_SECS, "ADB执行");
  if (!out) return fail(out.error());
  // Both streams are decoded lossily, so invalid UTF-8 never fails the call. On exit 0 the stdout
  // text is returned even when it reports a failure, and callers such as the connect task check
  // that text themselves.
  std::string stdout_text = trim_ws_copy(utf8_lossy(out->stdout));
  const std::string stderr_text = trim_ws_copy(utf8_lossy(out->stderr));
  if (out->exit_code == 0) return stdout_text;
  if (!stderr_text.empty()) return fail(std::string(context) + "失败: " + stderr_text);
  return fail(std::string(context) + "失败");
}

Result<std::string> check_wifi_adb_address(std::string_view address) {
  const std::string trimmed = trim_ws_copy(address);
  if (is_ipv4_literal(trimmed) || is_ipv6_literal(trimmed)) return trimmed;
  return fail("无线 ADB IP 地址格式无效");
}

std::optional<std::string> classify_adb_connect_output(std::string_view output) {
  const std::string trimmed = trim_ws_copy(output);
  const std::string lower = ascii_lower(trimmed);
  if (contains_any(lower, {"failed to connect", "unable to connect", "cannot connect",
                           "connection refused", "no route to host"})) {
    return trimmed;
  }
  return std::nullopt;
}

std::vector<std::string> filter_adb_device_lines(std::string_view output) {
  std::vector<std::string> serials;
  const auto lines = split_lines(output);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const size_t next = line.find('\t', tab + 1);
    const std::string_view state =
        line.substr(tab + 1, next == std::string_view::npos ? std::string_view::npos : next - tab - 1);
    if (state == "device") serials.emplace_back(line.substr(0, tab));
  }
  return serials;
}

std::optional<std::string> find_route_source_address(std::string_view route_output) {
  const auto lines = split_lines(route_output);
  for (const auto line : lines) {
    if (line.find("src ") == std::string_view::npos) continue;
    if (line.find("wlan") == std::string_view::npos && line.find("wifi") == std::string_view::npos) {
      continue;
    }
    if (auto address = source_after_src(line)) return address;
  }
  // Second pass: the first line of any interface with a usable src token, so a phone whose WiFi
  // interface has another name still yields an address.
  for (const auto line : lines) {
    if (auto address = source_after_src(line)) return address;
  }
  return std::nullopt;
}

Result<std::string> enable_wifi_adb(const std::string& serial, std::optional<uint16_t> port) {
  if (trim_ws(serial).empty()) return fail("请先通过 USB 连接设备");
  auto p = effective_port(port);
  if (!p) return fail(p.error());
  // The address is read before the switch, so a phone with no route source fails without its adb
  // being moved to TCP.
  auto routes = run_adb_checked({"-s", serial, "shell", "ip", "route"}, "读取设备 WiFi IP");
  if (!routes) return fail(routes.error());
  auto address = find_route_source_address(*routes);
  if (!address) return fail("无法获取设备 IP，请确保设备已连接 WiFi");
  auto switched = run_adb_checked({"-s", serial, "tcpip", std::to_string(*p)}, "开启无线 ADB");
  if (!switched) return fail(switched.error());
  WirelessAdbTarget target;
  target.ip = *address;
  target.port = *p;
  target.target = *address + ":" + std::to_string(*p);
  target.message = "无线模式已开启，拔掉 USB 后点击无线连接";
  return serialize_wireless_adb_target(target);
}

Result<std::string> wifi_adb_connect_task(const std::string& address, const std::string& target,
                                          uint16_t port) {
  auto first = run_adb_checked({"connect", target}, "连接无线 ADB");
  // A failed adb run (time-out, spawn error, non-zero exit) is returned unchanged; only the output
  // of a zero-exit run is classified.
  if (!first) return first;
  auto failure = classify_adb_connect_output(*first);
  if (!failure) return first;
  // Reported failures other than an unreachable route or a permission refusal are final; those two
  // lead to a direct TCP probe of the same address and port to tell them apart.
  if (!contains_any(ascii_lower(*failure),
                    {"no route to host", "permission denied", "operation not permitted"})) {
    return fail("连接无线 ADB 失败: " + *failure);
  }
  auto probe = tcp_connect(address, port, std::chrono::seconds(WIFI_ADB_PROBE_TIMEOUT_SECS));
  if (auto* err = std::get_if<ConnectFailure>(&probe)) {
    // A permission-denied probe gets the local-network permission text; any other probe failure
    // names the address and the socket error.
    if (err->permission_denied) {
      return fail(
          "macOS 尚未允许 TAVRIN 访问本地网络，请在系统设置 > 隐私与安全性 > 本地网络中允许 TAVRIN 后重试");
    }
    return fail("无法访问无线 ADB 地址 " + socket_address_text(address, port) + ": " + err->text);
  }
  // The phone answered, so adb connect is retried once; a second reported failure is final.
  std::get<UniqueFd>(probe).reset();  // reachable: close at once, send nothing
  auto retry = run_adb_checked({"connect", target}, "重试连接无线 ADB");
  if (!retry) return retry;
  if (auto again = classify_adb_connect_output(*retry)) return fail("连接无线 ADB 失败: " + *again);
  return retry;
}

Result<std::vector<std::string>> wifi_adb_device_list_task() {
  // The list is read only after 1 s, giving the new connection time to show in adb's list.
  std::this_thread::sleep_for(std::chrono::milliseconds(WIFI_ADB_DEVICE_LIST_DELAY_MS));
  auto out = run_adb_checked({"devices"}, "读取设备列表");
  if (!out) return fail(out.error());
  return filter_adb_device_lines(*out);
}

Result<std::string> connect_wifi_adb(const std::string& ip, std::optional<uint16_t> port) {
  auto address = check_wifi_adb_address(ip);
  if (!address) return fail(address.error());
  auto p = effective_port(port);
  if (!p) return fail(p.error());
  const std::string target = *address + ":" + std::to_string(*p);

  // The lambda captures locals by reference; they stay valid because run_blocking_step waits for
  // the step before it returns.
  auto connected = run_blocking_step<std::string>(
      [&] { return wifi_adb_connect_task(*address, target, *p); }, "连接无线 ADB 任务异常: ");
  if (!connected) return fail(connected.error());
  auto devices = run_blocking_step<std::vector<std::string>>(
      [] { return wifi_adb_device_list_task(); }, "读取设备列表任务异常: ");
  if (!devices) return fail(devices.error());

  // Success needs the exact target string among the serials in state "device"; the reply is then
  // the JSON array of every such serial, not only the target.
  for (const auto& serial : *devices) {
    if (serial == target) {
      std::string out = "[";
      for (size_t i = 0; i < devices->size(); ++i) {
        if (i != 0) out += ',';
        write_json_string(out, (*devices)[i]);
      }
      return out + "]";
    }
  }
  // Otherwise the failure quotes adb's connect output, or a placeholder when that output was
  // empty.
  const std::string shown = connected->empty() ? std::string("无输出") : *connected;
  return fail("无线 ADB 未出现在设备列表中（目标 " + target + "，ADB 返回: " + shown + "）");
}

Result<std::string> disconnect_wifi_adb(const std::string& ip, std::optional<uint16_t> port) {
  auto address = check_wifi_adb_address(ip);
  if (!address) return fail(address.error());
  auto p = effective_port(port);
  if (!p) return fail(p.error());
  auto out = run_adb_checked({"disconnect", *address + ":" + std::to_string(*p)}, "断开无线 ADB");
  if (!out) return fail(out.error());
  // On success the reply is JSON null, and adb's output is discarded.
  return std::string("null");
}

}  // namespace tavrin
