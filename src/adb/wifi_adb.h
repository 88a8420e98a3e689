#pragma once
// Moving a phone from USB to adb over the network: read its WiFi address and switch its adb
// daemon to TCP, connect the adb server to it (with a reachability probe and one retry), and
// disconnect again. No state is kept between the commands; the connection lives in adb.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tavrin {

inline constexpr uint16_t WIFI_ADB_DEFAULT_PORT = 5555;
inline constexpr uint64_t WIFI_ADB_PROBE_TIMEOUT_SECS = 3;
inline constexpr int WIFI_ADB_DEVICE_LIST_DELAY_MS = 1000;

struct WirelessAdbTarget {
  std::string ip;
  uint16_t port = 0;
  std::string target;
  std::string message;
};

// {"ip":…,"port":…,"target":…,"message":…}, compact.
std::string serialize_wireless_adb_target(const WirelessAdbTarget& target);

// adb ARGS... (nothing added) under 15 s, label "ADB执行"; the trimmed standard output on exit
// code 0, else "{context}失败: {trimmed stderr}" or "{context}失败".
Result<std::string> run_adb_checked(const std::vector<std::string>& args, std::string_view context);

// The trimmed address when it is an IPv4 or IPv6 literal, else "无线 ADB IP 地址格式无效".
Result<std::string> check_wifi_adb_address(std::string_view address);

// The failure text (the trimmed output as printed) when `adb connect` reported one.
std::optional<std::string> classify_adb_connect_output(std::string_view output);

// Serials in state "device" from `adb devices` output (first line skipped).
std::vector<std::string> filter_adb_device_lines(std::string_view output);

// The phone's source address from `ip route` output: a WiFi line first, then any line.
std::optional<std::string> find_route_source_address(std::string_view route_output);

// The two blocking steps of connect_wifi_adb.
Result<std::string> wifi_adb_connect_task(const std::string& address, const std::string& target,
                                          uint16_t port);
Result<std::vector<std::string>> wifi_adb_device_list_task();

// Command bodies; replies are JSON texts.
Result<std::string> enable_wifi_adb(const std::string& serial, std::optional<uint16_t> port);
Result<std::string> connect_wifi_adb(const std::string& ip, std::optional<uint16_t> port);
Result<std::string> disconnect_wifi_adb(const std::string& ip, std::optional<uint16_t> port);

}  // namespace tavrin
