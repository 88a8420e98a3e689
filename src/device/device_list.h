#pragma once
// The connected phones that adb reports ready ("device" state).
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tavrin {

inline constexpr uint64_t DEVICE_LIST_TIMEOUT_SECS = 12;

// Serials in state "device" from the output of `adb devices`, in adb's order (duplicates
// kept). The first line is a heading whatever it says; fields are TAB-separated.
std::vector<std::string> parse_device_list(std::string_view output);

// Runs `adb devices` (12 s, label "读取设备列表").
Result<std::vector<std::string>> list_devices();

// Command body: the list as a JSON array of strings.
Result<std::string> get_devices();

// A JSON array of strings (shared by the commands that answer serial lists).
std::string serials_to_json(const std::vector<std::string>& serials);

}  // namespace tavrin
