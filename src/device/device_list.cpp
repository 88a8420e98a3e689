/*
 * Lists the phones that `adb devices` reports in state "device" and encodes their serials as a
 * JSON array of strings. The parsing step works on text alone, and list_devices feeds it adb's
 * output after checking the exit code.
 */
#include "device/device_list.h"

#include "adb/adb.h"
#include "platform/utf8.h"
#include "process/runner.h"
#include "records/json.h"

namespace tavrin {

// Lines are split by hand, dropping a '\r' before each '\n'. For example, "List of devices
// attached\r\nabc\tdevice\r\nxyz\tunauthorized\r\n" gives {"abc"}.
std::vector<std::string> parse_device_list(std::string_view output) {
  std::vector<std::string> serials;
  size_t start = 0;
  bool heading = true;
  while (start < output.size()) {
    size_t nl = output.find('\n', start);
    const bool has_nl = nl != std::string_view::npos;
    size_t end = has_nl ? nl : output.size();
    if (has_nl && end > start && output[end - 1] == '\r') --end;
    const std::string_view line = output.substr(start, end - start);
    start = has_nl ? nl + 1 : output.size();
    if (heading) {
      heading = false;
      continue;
    }
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const size_t next_tab = line.find('\t', tab + 1);
    // The state is the field between the first tab and the next tab, or the end of the line, so
    // extra tab-separated fields do not spoil the match.
    const std::string_view state =
        line.substr(tab + 1, next_tab == std::string_view::npos ? std::string_view::npos
                                                                : next_tab - tab - 1);
    if (state == "device") serials.emplace_back(line.substr(0, tab));
  }
  return serials;
}

Result<std::vector<std::string>> list_devices() {
  ProcessCommand cmd = adb_command();
  cmd.arg("devices");
  auto out = run_process(std::move(cmd), DEVICE_LIST_TIMEOUT_SECS, "读取设备列表");
  if (!out) return fail(out.error());
  if (out->exit_code != 0) {
    const std::string err = trim_ws_copy(utf8_lossy(out->stderr));
    // Without stderr text the message carries no cause after the colon.
    if (err.empty()) return fail("读取设备列表失败");
    return fail("读取设备列表失败: " + err);
  }
  return parse_device_list(utf8_lossy(out->stdout));
}

// For example, {"a","b"} gives ["a","b"] and an empty list gives []; write_json_string quotes and
// escapes each serial.
std::string serials_to_json(const std::vector<std::string>& serials) {
  std::string out = "[";
  for (size_t i = 0; i < serials.size(); ++i) {
    if (i != 0) out += ',';
    write_json_string(out, serials[i]);
  }
  out += ']';
  return out;
}

Result<std::string> get_devices() {
  auto list = list_devices();
  if (!list) return fail(list.error());
  return serials_to_json(*list);
}

}  // namespace tavrin
