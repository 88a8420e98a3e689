#pragma once
// The apps running on one phone, one entry per package, for the tester's app picker.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tavrin {

struct RunningApp {
  std::string package_name;
  uint32_t pid = 0;
  std::string app_name;
  double cpu_usage = 0.0;
  uint64_t memory_mb = 0;
  bool is_foreground = false;
  bool is_system = false;
  uint32_t process_count = 0;

  friend bool operator==(const RunningApp&, const RunningApp&) = default;
};

// The phone overlay's own app, never listed.
inline constexpr std::string_view OVERLAY_PACKAGE = "com.tavrin.overlay";

// Pure readers of the four side queries.
std::optional<std::string> parse_resumed_package(std::string_view output);
std::set<std::string> parse_launcher_packages(std::string_view output);
std::set<std::string> parse_user_packages(std::string_view output);
std::set<std::string> parse_input_method_packages(std::string_view output);

// Everything the listing is built from.
struct RunningAppInputs {
  std::string process_table;
  std::optional<std::string> resumed_package;
  std::set<std::string> launcher_packages;
  std::set<std::string> user_packages;
  std::set<std::string> input_method_packages;
};

// Reads the process table, filters, merges per package and sorts (pure).
std::vector<RunningApp> build_running_apps(const RunningAppInputs& inputs);

// The sort order: foreground first, user apps before system apps, more memory first, then
// the display name in byte order.
bool running_app_order(const RunningApp& a, const RunningApp& b);

// The five queries (4 s each, never cancelled).
Result<std::string> query_process_table(const std::string& serial);
std::optional<std::string> query_resumed_package(const std::string& serial);
std::set<std::string> query_launcher_packages(const std::string& serial);
std::set<std::string> query_user_packages(const std::string& serial);
std::set<std::string> query_input_method_packages(const std::string& serial);

// Runs the five queries on five threads and builds the listing.
Result<std::vector<RunningApp>> list_running_apps(const std::string& serial);

// JSON array of the entries, each an object with the eight keys in declared order.
std::string serialize_running_apps(const std::vector<RunningApp>& apps);

// Command body.
Result<std::string> get_running_apps(const std::string& serial);

}  // namespace tavrin
