/*
 * Lists the user-visible apps running on a phone. Five adb queries run on parallel threads: the
 * process table, the resumed activity, the launcher apps, the third-party packages and the enabled
 * input methods. build_running_apps keeps processes of app users and groups them by package, the
 * name before any ':'. It keeps launcher apps plus the resumed one, drops the overlay package and
 * input methods, sums CPU and memory, and sorts the result. Only the process table is required;
 * another query that fails gives an empty set or no package, and its filter is skipped or relaxed.
 */
#include "device/running_apps.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <thread>

#include "adb/adb.h"
#include "device/app_names.h"
#include "platform/number_text.h"
#include "platform/utf8.h"
#include "process/runner.h"
#include "records/json.h"
#include "records/schema.h"

namespace tavrin {
namespace {

// std::from_chars rejects a leading '+', so it is removed first. The whole text must parse: "12.5"
// gives 12.5, while "12.5%" and "" give 0.
double parse_real_or_zero(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0.0;
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return 0.0;
  return value;
}

// Header names are upper-cased so that column lookup ignores the letter case ps uses.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool launcher_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '/' || c == '$';
}

// A failed or timed-out query gives empty text, so its parser returns an empty set or no package.
std::string shell_text(const std::string& serial, const char* command_line, const char* label) {
  ProcessCommand cmd = adb_command();
  cmd.arg("-s").arg(serial).arg("shell").arg(command_line);
  auto out = run_process_cancellable(std::move(cmd), ADB_QUERY_TIMEOUT_SECS, label, never_cancelled);
  return out ? utf8_lossy(out->stdout) : std::string();
}

}  // namespace

// Returns the part before '/' of the first word that contains both '/' and '.'; for example,
// "mResumedActivity: ActivityRecord{1a u0 com.example/.Main t12}" gives "com.example". Unlike the
// launcher list, the name is not validated.
std::optional<std::string> parse_resumed_package(std::string_view output) {
  for (const auto word : split_ws(output)) {
    if (word.find('/') != std::string_view::npos && word.find('.') != std::string_view::npos) {
      return std::string(word.substr(0, word.find('/')));
    }
  }
  return std::nullopt;
}

// Punctuation is trimmed from both ends of each word, and something must follow the slash; for
// example, "com.a/.Main" gives "com.a", while "com.a/" is skipped.
std::set<std::string> parse_launcher_packages(std::string_view output) {
  std::set<std::string> packages;
  for (auto word : split_ws(output)) {
    while (!word.empty() && !launcher_word_char(word.front())) word.remove_prefix(1);
    while (!word.empty() && !launcher_word_char(word.back())) word.remove_suffix(1);
    const size_t slash = word.find('/');
    if (slash == std::string_view::npos || slash + 1 >= word.size()) continue;
    const std::string_view package = word.substr(0, slash);
    if (is_valid_package_name(package)) packages.emplace(package);
  }
  return packages;
}

std::set<std::string> parse_user_packages(std::string_view output) {
  std::set<std::string> packages;
  for (const auto raw : split_lines(output)) {
    const std::string_view line = trim_ws(raw);
    // Lines of the form "package:com.example.app" give "com.example.app"; other lines are ignored.
    if (line.substr(0, 8) == "package:") packages.emplace(line.substr(8));
  }
  return packages;
}

// The setting is a colon-separated list of IME ids such as "com.a/.Ime:com.b/.Ime", which gives
// {com.a, com.b}. A piece without a '.', such as "null", is dropped.
std::set<std::string> parse_input_method_packages(std::string_view output) {
  std::set<std::string> packages;
  size_t start = 0;
  for (;;) {
    const size_t colon = output.find(':', start);
    std::string_view piece = output.substr(start, colon == std::string_view::npos
                                                      ? std::string_view::npos
                                                      : colon - start);
    piece = trim_ws(piece.substr(0, piece.find('/')));
    if (piece.find('.') != std::string_view::npos) packages.emplace(piece);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return packages;
}

// Foreground comes first, then third-party before system, then larger memory first, then name. For
// example, a 300 MB system app sorts after a 10 MB user app.
bool running_app_order(const RunningApp& a, const RunningApp& b) {
  if (a.is_foreground != b.is_foreground) return a.is_foreground;
  if (a.is_system != b.is_system) return !a.is_system;
  if (a.memory_mb != b.memory_mb) return a.memory_mb > b.memory_mb;
  return a.app_name < b.app_name;  // byte order; a prefix sorts first
}

std::vector<RunningApp> build_running_apps(const RunningAppInputs& in) {
  // Fields are split at white space, so a carriage return left on a last line is dropped there.
  const std::vector<std::string_view> lines = split_lines(in.process_table);
  // Fields are split at white space, so a carriage return at the end of a line is dropped there.
  if (lines.empty()) return {};

  std::vector<std::string> header;
  for (const auto col : split_ws(lines[0])) header.push_back(ascii_upper(col));
  // Columns are checked left to right, and any of the given names matches, so the leftmost CMDLINE
  // or NAME column wins.
  const auto find_col = [&](std::initializer_list<std::string_view> names) -> std::optional<size_t> {
    for (size_t i = 0; i < header.size(); ++i) {
      for (const auto n : names) {
        if (header[i] == n) return i;
      }
    }
    return std::nullopt;
  };
  const auto user_col = find_col({"USER"});
  const auto pid_col = find_col({"PID"});
  const auto rss_col = find_col({"RSS"});
  auto name_col = find_col({"CMDLINE", "NAME"});
  const auto cpu_col = find_col({"CPU", "%CPU"});
  // Without USER, PID and RSS columns the table cannot be read, so the result is an empty list
  // rather than an error.
  if (!user_col || !pid_col || !rss_col) return {};
  if (!name_col) name_col = header.size() - 1;
  // A row needs at least `widest`+1 fields; the CPU column is optional and is bounds-checked on
  // its own below.
  const size_t widest = std::max({*user_col, *pid_col, *rss_col, *name_col});

  std::map<std::string, RunningApp> entries;
  for (size_t li = 1; li < lines.size(); ++li) {
    const auto fields = split_ws(lines[li]);
    if (fields.size() <= widest) continue;
    const std::string_view user = fields[*user_col];
    // Only app users such as "u0_a123" are kept; "system", "root" and "shell" are skipped.
    if (user.empty() || user.front() != 'u' || user.find("_a") == std::string_view::npos) continue;
    const uint32_t pid = parse_unsigned<uint32_t>(fields[*pid_col]).value_or(0);
    const double cpu = cpu_col && *cpu_col < fields.size() ? parse_real_or_zero(fields[*cpu_col]) : 0.0;
    // RSS is read as KiB and truncated to MB per process before summing; for example, 1500 KiB
    // counts as 1 MB.
    const uint64_t memory_mb = parse_unsigned<uint64_t>(fields[*rss_col]).value_or(0) / 1024;
    std::string name;
    // A name split by spaces is rejoined with single spaces from the name column to the end of the
    // row.
    for (size_t f = *name_col; f < fields.size(); ++f) {
      if (f != *name_col) name += ' ';
      name.append(fields[f]);
    }
    // A process such as "com.example:remote" belongs to "com.example".
    const std::string package = name.substr(0, name.find(':'));
    // Kernel threads such as "[kthreadd]" and names without a dot are not packages.
    if (package.empty() || package.find('.') == std::string::npos || package.front() == '[') continue;

    // The launcher filter applies only when the launcher query returned something, and the resumed
    // package always passes it.
    if (!in.launcher_packages.empty() && !in.launcher_packages.count(package) &&
        !(in.resumed_package && *in.resumed_package == package)) {
      continue;
    }
    if (package == OVERLAY_PACKAGE) continue;
    if (in.input_method_packages.count(package)) continue;

    // The first process seen creates the entry and sets its pid; later processes of the package
    // add to it.
    auto it = entries.find(package);
    if (it == entries.end()) {
      RunningApp app;
      app.package_name = package;
      app.pid = pid;
      app.app_name = app_display_name(package);
      app.cpu_usage = cpu;
      app.memory_mb = memory_mb;
      app.is_foreground = in.resumed_package && *in.resumed_package == package;
      app.is_system = !in.user_packages.count(package);
      app.process_count = 1;
      entries.emplace(package, std::move(app));
      continue;
    }
    RunningApp& app = it->second;
    app.cpu_usage += cpu;
    app.memory_mb += memory_mb;
    app.process_count += 1;
    if (name == package) app.pid = pid;  // the main process, without a ":" suffix
  }

  std::vector<RunningApp> list;
  list.reserve(entries.size());
  for (auto& [_, app] : entries) list.push_back(std::move(app));
  // The map yields packages in key order, and stable_sort keeps that order among apps equal in
  // every sort key.
  std::stable_sort(list.begin(), list.end(), running_app_order);
  return list;
}

// The first form asks for %CPU. If it fails or prints nothing, the form without CPU is tried.
// `cause` keeps the last reason for the error message.
Result<std::string> query_process_table(const std::string& serial) {
  std::string cause = "设备未返回进程列表";
  for (const char* form : {"ps -A -o USER,PID,%CPU,RSS,NAME", "ps -A -o USER,PID,RSS,NAME"}) {
    ProcessCommand cmd = adb_command();
    cmd.arg("-s").arg(serial).arg("shell").arg(form);
    auto out = run_process_cancellable(std::move(cmd), ADB_QUERY_TIMEOUT_SECS, "读取设备进程",
                                       never_cancelled);
    if (!out) {
      cause = out.error();
      continue;
    }
    if (out->exit_code != 0) {
      std::string err = trim_ws_copy(utf8_lossy(out->stderr));
      // A failure without stderr text keeps the previous cause.
      if (!err.empty()) cause = std::move(err);
      continue;
    }
    std::string text = utf8_lossy(out->stdout);
    if (trim_ws(text).empty()) {
      cause = "设备返回了空进程列表";
      continue;
    }
    return text;
  }
  return fail("读取设备进程失败: " + cause);
}

std::optional<std::string> query_resumed_package(const std::string& serial) {
  return parse_resumed_package(shell_text(
      serial,
      "dumpsys activity activities | grep -E 'mResumedActivity|topResumedActivity|ResumedActivity:' | head -1",
      "读取前台应用"));
}

std::set<std::string> query_launcher_packages(const std::string& serial) {
  return parse_launcher_packages(shell_text(
      serial,
      "cmd package query-activities --brief -a android.intent.action.MAIN -c android.intent.category.LAUNCHER",
      "读取桌面应用"));
}

std::set<std::string> query_user_packages(const std::string& serial) {
  return parse_user_packages(shell_text(serial, "pm list packages -3", "读取第三方应用"));
}

std::set<std::string> query_input_method_packages(const std::string& serial) {
  return parse_input_method_packages(
      shell_text(serial, "settings get secure enabled_input_methods", "读取输入法列表"));
}

namespace {

// The results of the five query threads. Shared with the threads, so that threads left
// running after an early failure still write somewhere valid.
struct ListingSlots {
  // The table slot stays empty only if its thread ended abnormally, which is different from a
  // query that returned an error.
  std::optional<Result<std::string>> table;
  std::optional<std::string> resumed;
  std::set<std::string> launcher, user, input_methods;
};

}  // namespace

Result<std::vector<RunningApp>> list_running_apps(const std::string& serial) {
  auto slots = std::make_shared<ListingSlots>();
  std::vector<std::thread> threads;
  // Each thread takes its own copy of the serial and a share of the slots.
  const auto start = [&](auto work) -> bool {
    try {
      threads.emplace_back([slots, serial, work] {
        try {
          work(*slots, serial);
        } catch (...) {
          // An abnormal end leaves the slot empty; the table slot's emptiness is noticed.
        }
      });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  };
  const bool started =
      start([](ListingSlots& s, const std::string& sn) { s.table = query_process_table(sn); }) &&
      start([](ListingSlots& s, const std::string& sn) { s.resumed = query_resumed_package(sn); }) &&
      start([](ListingSlots& s, const std::string& sn) { s.launcher = query_launcher_packages(sn); }) &&
      start([](ListingSlots& s, const std::string& sn) { s.user = query_user_packages(sn); }) &&
      start([](ListingSlots& s, const std::string& sn) {
        s.input_methods = query_input_method_packages(sn);
      });
  if (!started) {
    // The started threads each hold their own share of `slots`, so detaching them leaves their
    // writes valid after this function returns.
    for (auto& t : threads) t.detach();
    return fail("读取设备进程失败: 无法启动查询线程");
  }
  // The table thread is joined first. If it ended abnormally, the remaining threads are detached
  // instead of waited for.
  threads[0].join();
  if (!slots->table) {
    for (size_t i = 1; i < threads.size(); ++i) threads[i].detach();
    return fail("读取设备进程线程异常");
  }
  // The other slots are read only after their threads have been joined.
  for (size_t i = 1; i < threads.size(); ++i) threads[i].join();
  if (!slots->table->ok()) return fail(slots->table->error());

  RunningAppInputs inputs;
  inputs.process_table = std::move(*slots->table).value();
  inputs.resumed_package = std::move(slots->resumed);
  inputs.launcher_packages = std::move(slots->launcher);
  inputs.user_packages = std::move(slots->user);
  inputs.input_method_packages = std::move(slots->input_methods);
  return build_running_apps(inputs);
}

// Gives the JSON field names of RunningApp and their order, which write_record_list uses in
// serialize_running_apps.
template <>
struct RecordTraits<RunningApp> {
  static constexpr std::string_view expecting = "struct RunningApp";
  static constexpr std::string_view short_array = "";
  static constexpr auto fields = std::make_tuple(
      field("package_name", &RunningApp::package_name), field("pid", &RunningApp::pid),
      field("app_name", &RunningApp::app_name), field("cpu_usage", &RunningApp::cpu_usage),
      field("memory_mb", &RunningApp::memory_mb), field("is_foreground", &RunningApp::is_foreground),
      field("is_system", &RunningApp::is_system), field("process_count", &RunningApp::process_count));
};

std::string serialize_running_apps(const std::vector<RunningApp>& apps) {
  std::string out;
  write_record_list(out, apps);
  return out;
}

Result<std::string> get_running_apps(const std::string& serial) {
  auto apps = list_running_apps(serial);
  if (!apps) return fail(apps.error());
  return serialize_running_apps(*apps);
}

}  // namespace tavrin
