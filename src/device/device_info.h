#pragma once
// A phone's facts, read by seven adb shell queries at once. A query that fails gives its
// fact's default; only cancellation fails the whole.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "process/runner.h"
#include "records/device_info.h"

namespace tavrin {

// What each of the seven queries printed, or nothing when it failed.
struct DeviceQueryOutputs {
  std::optional<std::string> properties;  // getprop
  std::optional<std::string> cpu_count;   // ls /sys/devices/system/cpu/ | grep -c 'cpu[0-9]'
  std::optional<std::string> gpu;         // dumpsys SurfaceFlinger | grep 'GLES:'
  std::optional<std::string> memory;      // cat /proc/meminfo | head -1
  std::optional<std::string> screen_size; // wm size
  std::optional<std::string> refresh_rate;// dumpsys display | grep renderFrameRate
  std::optional<std::string> root;        // su -c id
};

// Pure parsers of the query outputs (nothing = the query failed).
std::map<std::string, std::string> parse_getprop(std::string_view output);
std::string parse_cpu_count(const std::optional<std::string>& output);
std::string parse_gpu(const std::optional<std::string>& output);
std::string parse_ram_size(const std::optional<std::string>& output);
std::string parse_screen_size(const std::optional<std::string>& output);
std::string parse_refresh_rate(const std::optional<std::string>& output);
bool parse_root(const std::optional<std::string>& output);

DeviceInfo device_info_from_outputs(const std::string& serial, const DeviceQueryOutputs& outputs);

// Runs the seven queries in parallel (4 s each) and joins them all. `cancel` is asked from
// the seven query threads at once and must be thread-safe; true after the queries gives
// "采集准备已取消".
Result<DeviceInfo> query_device_info(const std::string& serial, const CancelCheck& cancel);

// Command body: the facts in their compact JSON form; never fails.
Result<std::string> get_device_info(const std::string& serial);

}  // namespace tavrin
