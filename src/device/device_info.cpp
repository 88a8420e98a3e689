/*
 * Gathers a phone's hardware and system facts by running seven adb shell queries on parallel
 * threads and parsing each output into DeviceInfo fields. Each query writes only to its own
 * optional slot in DeviceQueryOutputs, so the threads share no other data. A failed query leaves
 * its slot empty, and its parser supplies a default such as "8" cores, "60" Hz, empty text or not
 * rooted. The outputs are read only after every thread has been joined, and cancellation is
 * checked once at the end.
 */
#include "device/device_info.h"

#include <thread>
#include <vector>

#include "adb/adb.h"
#include "platform/number_text.h"
#include "platform/utf8.h"

namespace tavrin {
namespace {

// Removes every occurrence of `what`. Searching again at `pos` also catches an occurrence that an
// erase has just formed.
std::string replace_all(std::string text, std::string_view what) {
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos)) {
    text.erase(pos, what.size());
  }
  return text;
}

}  // namespace

// Each line of the form "[key]: [value]" gives one entry; for example, "[ro.product.model]: [Pixel
// 7]" maps ro.product.model to "Pixel 7". Values are trimmed but keys are not, lines of any other
// shape are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> parse_getprop(std::string_view output) {
  std::map<std::string, std::string> props;
  for (const auto raw : split_lines(output)) {
    const std::string_view line = trim_ws(raw);
    if (line.empty() || line.front() != '[') continue;
    const std::string_view rest = line.substr(1);
    const size_t sep = rest.find("]: [");
    if (sep == std::string_view::npos) continue;
    const std::string_view after = rest.substr(sep + 4);
    if (after.empty() || after.back() != ']') continue;
    props[std::string(rest.substr(0, sep))] =
        std::string(trim_ws(after.substr(0, after.size() - 1)));
  }
  return props;
}

std::string parse_cpu_count(const std::optional<std::string>& output) {
  // "8" stands in when the count query failed or printed nothing; the text is not checked to be a
  // number.
  if (!output) return "8";
  const std::string_view count = trim_ws(*output);
  return count.empty() ? "8" : std::string(count);
}

// Only the first line is used. For example, "GLES: Qualcomm, Adreno (TM) 740, OpenGL ES 3.2" takes
// the field between the first and second commas, "Adreno (TM) 740". Removing "(TM)" leaves a
// double space, and the word join turns the result into "Adreno 740". A line without commas is
// kept whole.
std::string parse_gpu(const std::optional<std::string>& output) {
  if (!output) return "";
  std::string_view line = *output;
  const size_t nl = line.find('\n');
  if (nl != std::string_view::npos) {
    line = line.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  line = trim_ws(line);
  if (line.substr(0, 5) == "GLES:") line = trim_ws(line.substr(5));
  const size_t comma = line.find(',');
  if (comma != std::string_view::npos) {
    const size_t next = line.find(',', comma + 1);
    line = line.substr(comma + 1, next == std::string_view::npos ? std::string_view::npos
                                                                 : next - comma - 1);
  }
  const std::string cleaned = replace_all(replace_all(std::string(trim_ws(line)), "(TM)"), "(R)");
  std::string joined;
  for (const auto word : split_ws(cleaned)) {
    if (!joined.empty()) joined += ' ';
    joined.append(word);
  }
  return joined;
}

std::string parse_ram_size(const std::optional<std::string>& output) {
  if (!output) return "";
  const auto words = split_ws(*output);
  // The second word of "MemTotal: 7812345 kB" is KiB; 7812345 / 1024 = 7629 (truncated), giving
  // "7629 MB". A missing or non-numeric value gives "0 MB".
  const uint64_t kib = words.size() >= 2 ? parse_unsigned<uint64_t>(words[1]).value_or(0) : 0;
  return std::to_string(kib / 1024) + " MB";
}

std::string parse_screen_size(const std::optional<std::string>& output) {
  if (!output) return "";
  for (const auto line : split_lines(*output)) {
    // The first line containing "Physical" decides the result; for example, "Physical size:
    // 1080x2400" gives "1080x2400", and such a line without ": " gives empty text.
    if (line.find("Physical") == std::string_view::npos) continue;
    const size_t sep = line.find(": ");
    if (sep == std::string_view::npos) return "";
    const std::string_view rest = line.substr(sep + 2);
    return std::string(trim_ws(rest.substr(0, rest.find(": "))));
  }
  return "";
}

std::string parse_refresh_rate(const std::optional<std::string>& output) {
  if (!output) return "60";
  constexpr std::string_view kKey = "renderFrameRate";
  const size_t at = output->find(kKey);
  if (at == std::string::npos) return "60";
  // Takes the text after the first key, up to the next occurrence of the key or a comma; for
  // example, "renderFrameRate 120.00001, ..." gives "120.00001".
  std::string_view piece = std::string_view(*output).substr(at + kKey.size());
  piece = piece.substr(0, piece.find(kKey));
  piece = piece.substr(0, piece.find(','));
  return std::string(trim_ws(piece));
}

bool parse_root(const std::optional<std::string>& output) {
  // `su -c id` prints "uid=0" only when it got root; a failed query counts as not rooted.
  return output && output->find("uid=0") != std::string::npos;
}

DeviceInfo device_info_from_outputs(const std::string& serial, const DeviceQueryOutputs& o) {
  // A failed getprop parses as empty text, so every property field below becomes an empty string.
  const auto props = parse_getprop(o.properties.value_or(""));
  const auto prop = [&](const char* key) {
    const auto it = props.find(key);
    return it == props.end() ? std::string() : it->second;
  };
  DeviceInfo info;
  info.serial = serial;
  info.model = prop("ro.product.model");
  info.brand = prop("ro.product.brand");
  info.android_version = prop("ro.build.version.release");
  info.sdk_version = prop("ro.build.version.sdk");
  info.cpu_type = prop("ro.soc.model");
  info.cpu_abi = prop("ro.product.cpu.abi");
  info.cpu_cores = parse_cpu_count(o.cpu_count);
  info.gpu_type = parse_gpu(o.gpu);
  info.ram_size = parse_ram_size(o.memory);
  info.resolution = parse_screen_size(o.screen_size);
  info.refresh_rate = parse_refresh_rate(o.refresh_rate);
  info.root_status = parse_root(o.root);
  return info;
}

Result<DeviceInfo> query_device_info(const std::string& serial, const CancelCheck& cancel) {
  // `slot` points into `outputs`, so each thread writes only to its own member.
  struct Query {
    const char* command_line;
    const char* label;
    std::optional<std::string>* slot;
  };
  DeviceQueryOutputs outputs;
  const Query queries[] = {
      {"getprop", "读取设备属性", &outputs.properties},
      {"ls /sys/devices/system/cpu/ | grep -c 'cpu[0-9]'", "读取 CPU 核心数", &outputs.cpu_count},
      {"dumpsys SurfaceFlinger | grep 'GLES:'", "读取 GPU 信息", &outputs.gpu},
      {"cat /proc/meminfo | head -1", "读取内存信息", &outputs.memory},
      {"wm size", "读取分辨率", &outputs.screen_size},
      {"dumpsys display | grep renderFrameRate", "读取刷新率", &outputs.refresh_rate},
      {"su -c id", "检测 Root", &outputs.root},
  };
  std::vector<std::thread> threads;
  threads.reserve(std::size(queries));
  for (const auto& q : queries) {
    // `q` is copied into each thread. `serial` and `cancel` are taken by reference, which holds
    // because every thread is joined before this function returns.
    auto body = [&serial, &cancel, q] {
      try {
        *q.slot = adb_shell_text(serial, cancel, q.command_line, q.label);
      } catch (...) {
        q.slot->reset();  // a query that fails in any way yields nothing
      }
    };
    try {
      threads.emplace_back(body);
    } catch (const std::system_error&) {
      body();  // no thread to be had: run this query here rather than lose the fact
    }
  }
  // Every thread must be joined before `outputs` is read; joining also keeps the references
  // captured by the threads valid.
  for (auto& t : threads) t.join();
  // Cancellation is checked once, after all queries, so even a cancelled run waits for every query
  // to end.
  if (cancel()) return fail(std::string(START_CANCELLED));
  return device_info_from_outputs(serial, outputs);
}

Result<std::string> get_device_info(const std::string& serial) {
  // With never_cancelled and per-query defaults, query_device_info cannot return an error here.
  auto info = query_device_info(serial, never_cancelled);
  if (!info) return fail(info.error());
  std::string out;
  serialize_device_info(out, *info);
  return out;
}

}  // namespace tavrin
