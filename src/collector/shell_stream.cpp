/*
 * Decodes the shell collector's stream. feed_shell_line gathers trimmed lines between the start
 * and end markers; once it reports a closed block, parse_shell_block maps the block's KEY=value
 * lines into one PerformanceMetrics. Rates (per-core and app CPU load, network speed) are
 * differences against counters that ShellStreamState keeps from the previous accepted block, so
 * one reader must parse the blocks in order. Frame figures come from the detector's shared record,
 * which is read and partly drained under its mutex; the two detector functions parse JSON lines
 * and merge them into that record.
 */
#include "collector/shell_stream.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "collector/number_text.h"
#include "records/json.h"

namespace tavrin {

namespace {

constexpr double MICROAMP_THRESHOLD = 10000.0;  // |current| above this is µA, else mA
// Thermal readings above 1000 are divided by 1000: 45000 becomes 45.0, while 45 stays 45.
constexpr double THERMAL_MILLIDEGREE_THRESHOLD = 1000.0;
// GPU frequencies above this are divided by a million: 585000000 becomes 585.
constexpr double GPU_HZ_THRESHOLD = 1000000.0;
// Used for each refresh rate whose DISPLAY_INFO token is missing or does not parse.
constexpr double DEFAULT_REFRESH_HZ = 60.0;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Keeps empty pieces: "a,,b" gives "a", "", "b", and empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::vector<std::string_view> split_blank(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

using KeyMap = std::map<std::string_view, std::string_view>;

// Each line is cut at its first '=', so a value may contain '='. Lines without '=' are skipped,
// and a repeated key keeps its last value. The views point into block, which must stay unchanged
// while the map is in use.
KeyMap key_map(std::string_view block) {
  KeyMap keys;
  for (std::string_view line : split(block, '\n')) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    keys[trim_blank(line.substr(0, eq))] = trim_blank(line.substr(eq + 1));
  }
  return keys;
}

std::optional<std::string_view> get(const KeyMap& keys, std::string_view key) {
  auto it = keys.find(key);
  if (it == keys.end()) return std::nullopt;
  return it->second;
}

template <class T, class F>
T read_or(const KeyMap& keys, std::string_view key, T fallback, F parse) {
  auto v = get(keys, key);
  if (!v) return fallback;
  auto parsed = parse(*v);
  return parsed ? static_cast<T>(*parsed) : fallback;
}

// Pieces that do not parse are dropped rather than kept as 0, so "100,x,300" gives {100, 300} and
// later positions shift.
std::vector<std::uint64_t> unsigned_list(const KeyMap& keys, std::string_view key) {
  std::vector<std::uint64_t> out;
  auto v = get(keys, key);
  if (!v) return out;
  for (std::string_view piece : split(*v, ',')) {
    if (auto n = parse_unsigned_text(piece)) out.push_back(*n);
  }
  return out;
}

// Per-core jiffies of a "cpuN ..." line; nothing when it has fewer than 5 tokens.
std::optional<CoreJiffies> core_jiffies(std::string_view piece) {
  auto tokens = split_blank(piece);
  if (tokens.size() < 5) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  // A field that does not parse counts as 0, so positions stay in place: idle is the fourth number
  // and iowait the fifth.
  for (std::size_t i = 1; i < tokens.size(); ++i) numbers.push_back(parse_unsigned_text(tokens[i]).value_or(0));
  std::uint64_t total = 0;
  for (auto n : numbers) total += n;  // wraps, as the counters themselves do
  const std::uint64_t idle = numbers.size() >= 4 ? numbers[3] : 0;
  const std::uint64_t iowait = numbers.size() >= 5 ? numbers[4] : 0;
  // idle + iowait may itself pass 64 bits; then it certainly exceeds the total.
  const bool overflow = idle > UINT64_MAX - iowait;
  const std::uint64_t not_busy = idle + iowait;
  // For "cpu0 10 0 5 80 5": total 100, not busy 85, busy 15. A not-busy count above the total
  // gives 0.
  const std::uint64_t busy = overflow || not_busy > total ? 0 : total - not_busy;
  return CoreJiffies{busy, total};
}

// Sums every field of the first aggregate "cpu " line, idle included, as the whole-CPU
// denominator; returns 0 when there is no such line.
std::uint64_t aggregate_jiffies(std::string_view cpu_stat) {
  for (std::string_view piece : split(cpu_stat, '|')) {
    std::string_view p = piece;
    while (!p.empty() && is_blank(p.front())) p.remove_prefix(1);
    if (!starts_with(p, "cpu ")) continue;
    auto tokens = split_blank(p);
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
      if (auto n = parse_unsigned_text(tokens[i])) sum += *n;
    }
    return sum;
  }
  return 0;
}

double delta_ratio(std::uint64_t now, std::uint64_t before, double denominator) {
  // A counter that went down gives 0 instead of a negative rate. The callers make sure the
  // denominator is positive before calling.
  const double d = now > before ? static_cast<double>(now - before) : 0.0;
  return d / denominator;
}

// Guesses the scale from the current value: 180 gives 255, 800 gives 1023, 3000 gives 4095.
std::int32_t default_brightness_max(std::int32_t brightness) {
  if (brightness < 256) return 255;
  if (brightness < 1024) return 1023;
  if (brightness < 2048) return 2047;
  return 4095;
}

}  // namespace

std::optional<FpsDetectStats> parse_fps_detect_line(std::string_view line) {
  auto parsed = parse_json_text(line);
  if (!parsed.ok()) return std::nullopt;
  FpsDetectStats s;
  const JsonValue& v = parsed.value();
  if (!v.is_object()) return s;
  auto number = [&](std::string_view key) -> std::optional<double> {
    const JsonValue* m = v.find(key);
    if (!m || !m->is_number()) return std::nullopt;
    return finite_or_zero(m->number_as_real());
  };
  s.fps = number("fps").value_or(0);
  s.render_fps = number("render_fps").value_or(s.fps);
  s.frame_time = number("frame_time").value_or(0);
  // jank is taken only from a JSON number of the unsigned-integer kind; any other form leaves it
  // 0.
  if (const JsonValue* j = v.find("jank"); j && j->kind() == JsonValue::Kind::unsigned_int) {
    s.jank = static_cast<std::uint32_t>(j->as_unsigned());
  }
  if (const JsonValue* ft = v.find("frame_times"); ft && ft->is_array()) {
    for (const JsonValue& e : ft->as_array()) {
      if (e.is_number()) s.frame_times.push_back(finite_or_zero(e.number_as_real()));
    }
  }
  if (const JsonValue* p = v.find("pkg"); p && p->is_string()) s.pkg = p->as_string();
  if (const JsonValue* ok = v.find("valid"); ok && ok->is_bool()) s.valid = ok->as_bool();
  return s;
}

void apply_fps_detect_line(FpsDetectStats& shared, FpsDetectStats line) {
  // Pending frame times are merged before the line replaces the record. For example, 3 held plus 2
  // new keeps all 5; with 100000 held and 10 new, the 10 oldest are dropped.
  std::vector<double> pending = std::move(shared.frame_times);
  pending.insert(pending.end(), line.frame_times.begin(), line.frame_times.end());
  if (pending.size() > DETECTOR_PENDING_FRAME_TIMES_MAX) {
    pending.erase(pending.begin(),
                  pending.begin() + static_cast<std::ptrdiff_t>(pending.size() - DETECTOR_PENDING_FRAME_TIMES_MAX));
  }
  // Pending janks add up and stop at UINT32_MAX instead of wrapping.
  const std::uint32_t jank = shared.jank > UINT32_MAX - line.jank ? UINT32_MAX : shared.jank + line.jank;
  // Every other field, including pkg, valid and updated_at, becomes the line's.
  shared = std::move(line);
  shared.frame_times = std::move(pending);
  shared.jank = jank;
}

std::optional<std::string_view> find_total_pss_line(std::string_view text) {
  for (std::string_view piece : split(text, '|')) {
    if (piece.find("TOTAL PSS") != std::string_view::npos) return piece;
  }
  return std::nullopt;
}

// "TOTAL PSS: 123456 ..." splits into "TOTAL", "PSS:", "123456", so the third token is the figure.
std::optional<std::string_view> third_whitespace_token(std::string_view text) {
  auto tokens = split_blank(text);
  if (tokens.size() < 3) return std::nullopt;
  return tokens[2];
}

bool feed_shell_line(ShellStreamState& state, std::string_view raw) {
  const std::string_view line = trim_blank(raw);
  // A start marker opens a new block even when one is already open, dropping the unfinished text.
  if (line == SHELL_BLOCK_START) {
    state.block_text.clear();
    state.in_block = true;
    return false;
  }
  if (line == SHELL_BLOCK_END) {
    // An end marker outside a block, as after an oversize drop, closes nothing.
    if (!state.in_block) return false;
    state.in_block = false;
    return true;
  }
  if (state.in_block) {
    if (state.block_text.size() + line.size() + 1 > SHELL_BLOCK_MAX_BYTES) {
      // Not a block of the collector: drop it whole rather than grow without bound.
      state.block_text.clear();
      // in_block stays false, so the rest of that block is ignored until the next start marker.
      state.in_block = false;
      return false;
    }
    state.block_text.append(line);
    state.block_text.push_back('\n');
  }
  return false;
}

std::optional<PerformanceMetrics> parse_shell_block(ShellStreamState& state,
                                                    SharedFpsDetectStats& detector,
                                                    std::uint64_t now_ms) {
  const KeyMap keys = key_map(state.block_text);
  const std::uint64_t timestamp = read_or<std::uint64_t>(keys, "TIMESTAMP", 0, parse_unsigned_text);
  const auto cpu_stat = get(keys, "CPU_STAT");
  // Checked before the detector record is touched, so a rejected block takes none of its janks or
  // frame times.
  if (keys.empty() || timestamp == 0 || !cpu_stat) return std::nullopt;

  FpsDetectStats det;
  {
    std::lock_guard lock(detector.mutex);
    det.fps = detector.stats.fps;
    det.render_fps = detector.stats.render_fps;
    det.frame_time = detector.stats.frame_time;
    det.pkg = detector.stats.pkg;
    det.valid = detector.stats.valid;
    det.updated_at = detector.stats.updated_at;
    // Jank and frame times are drained while the other figures are only copied, so each frame
    // reaches exactly one sample.
    det.jank = std::exchange(detector.stats.jank, 0);
    det.frame_times = std::exchange(detector.stats.frame_times, {});
  }

  PerformanceMetrics m;

  // Per-core load from the differences against the previous block, cores by position.
  std::vector<CoreJiffies> cores;
  for (std::string_view piece : split(*cpu_stat, '|')) {
    const std::string_view p = trim_blank(piece);
    // Only per-core "cpuN" lines are taken here; the aggregate "cpu " line is used further down.
    if (!starts_with(p, "cpu") || starts_with(p, "cpu ")) continue;
    if (auto c = core_jiffies(p)) cores.push_back(*c);
  }
  // Cores pair up by position only when the count matches the last block. On the first block, or
  // after the core count changes, every core reads 0. Example: busy 100→150 and total 1000→1100
  // give 50%.
  if (cores.size() == state.prev_cores.size()) {
    double sum = 0;
    for (std::size_t i = 0; i < cores.size(); ++i) {
      const CoreJiffies& now = cores[i];
      const CoreJiffies& before = state.prev_cores[i];
      double usage = 0;
      if (now.total > before.total) {
        usage = delta_ratio(now.busy, before.busy, static_cast<double>(now.total - before.total)) * 100.0;
      }
      m.cpu_core_usages.push_back(usage);
      sum += usage;
    }
    m.cpu_usage = cores.empty() ? 0 : sum / static_cast<double>(cores.size());
  } else {
    m.cpu_core_usages.assign(cores.size(), 0.0);
    m.cpu_usage = 0;
  }
  // Saved even when the counts differed, so the next block compares against these.
  state.prev_cores = std::move(cores);

  // App load against the whole CPU, only while the same package is followed.
  const std::uint64_t total_jiffies = aggregate_jiffies(*cpu_stat);
  const std::uint64_t app_jiffies = read_or<std::uint64_t>(keys, "APP_CPU_JIFFIES", 0, parse_unsigned_text);
  const std::string package(get(keys, "APP_PKG").value_or(""));
  // App load needs the same package as the previous block. Example: app 200→230 over total
  // 10000→10400 gives 30/400 = 7.5%, capped at 100.
  if (package == state.tracked_package) {
    if (state.prev_total_jiffies != 0 && total_jiffies > state.prev_total_jiffies) {
      m.app_cpu_usage = std::min(
          100.0, delta_ratio(app_jiffies, state.prev_app_jiffies,
                             static_cast<double>(total_jiffies - state.prev_total_jiffies)) * 100.0);
    }
  } else {
    state.tracked_package = package;
    state.prev_app_jiffies = 0;
    m.app_cpu_usage = 0;
  }
  // Both this block's and the previous app count must be non-zero, so the first block after a
  // package change is never valid.
  const bool app_cpu_valid = app_jiffies != 0 && state.prev_app_jiffies != 0;

  m.cpu_freqs = unsigned_list(keys, "CPU_FREQS");
  m.cpu_clock = m.cpu_freqs.empty() ? 0.0 : static_cast<double>(m.cpu_freqs.front());
  m.cpu_max_freqs = unsigned_list(keys, "CPU_MAX_FREQS");

  // Memory summary lines; a label given twice keeps its last line.
  std::uint64_t mem_total = 0, mem_available = 0, swap_total = 0, swap_free = 0;
  if (auto mem = get(keys, "MEM_INFO")) {
    static constexpr std::pair<std::string_view, int> labels[] = {
        {"MemTotal:", 0}, {"MemAvailable:", 1}, {"SwapTotal:", 2}, {"SwapFree:", 3}};
    for (std::string_view piece : split(*mem, '|')) {
      const std::string_view p = trim_blank(piece);
      // The shortest labels, "MemTotal:" and "SwapFree:", have nine characters, so shorter lines
      // cannot match.
      if (p.size() < 9) continue;
      for (const auto& [label, slot] : labels) {
        if (!starts_with(p, label)) continue;
        auto tokens = split_blank(p);
        // The figure is the second token: "MemTotal: 7654321 kB" gives 7654321, and a missing or
        // bad token gives 0.
        const std::uint64_t n = tokens.size() >= 2 ? parse_unsigned_text(tokens[1]).value_or(0) : 0;
        (slot == 0 ? mem_total : slot == 1 ? mem_available : slot == 2 ? swap_total : swap_free) = n;
        break;
      }
    }
  }
  m.mem_total = mem_total;
  m.mem_used = mem_total > mem_available ? mem_total - mem_available : 0;
  m.swap_total = swap_total;
  m.swap_used = swap_total > swap_free ? swap_total - swap_free : 0;

  // Battery and power; phones report current in mA or µA.
  m.bat_current = read_or<std::int64_t>(keys, "BAT_CURRENT", 0, parse_i64_text);
  m.bat_voltage = read_or<std::int64_t>(keys, "BAT_VOLTAGE", 0, parse_i64_text);
  m.bat_level = read_or<std::int32_t>(keys, "BAT_LEVEL", 0, parse_i32_text);
  m.bat_temp = read_or<double>(keys, "BAT_TEMP", 0.0, parse_decimal_text);
  m.plugged = get(keys, "BAT_PLUGGED") == std::optional<std::string_view>("1");
  {
    const double a = std::abs(static_cast<double>(m.bat_current));
    // Example: voltage 4000 and current -500000 give 500 after the µA step, and 4000 / 1000 × 500
    // = 2000.
    const double current_ma = a > MICROAMP_THRESHOLD ? a / 1000.0 : a;
    m.power_mw = finite_or_zero(static_cast<double>(m.bat_voltage) / 1000.0 * current_ma);
  }

  // Temperatures: the hottest zone of each kind.
  if (auto thermal = get(keys, "THERMAL_DATA")) {
    for (std::string_view piece : split(*thermal, '|')) {
      const std::string_view p = trim_blank(piece);
      const std::size_t eq = p.find('=');
      if (eq == std::string_view::npos) continue;
      // Entries without '=' or with a reading that does not parse are skipped.
      auto reading = parse_decimal_text(p.substr(eq + 1));
      if (!reading) continue;
      double t = *reading > THERMAL_MILLIDEGREE_THRESHOLD ? *reading / 1000.0 : *reading;
      const std::string_view zone = p.substr(0, eq);
      // Zones match by substring, so one zone can raise more than one maximum.
      if (zone.find("cpu") != std::string_view::npos) m.cpu_temp = std::max(m.cpu_temp, t);
      if (zone.find("gpu") != std::string_view::npos) m.gpu_temp = std::max(m.gpu_temp, t);
      if (zone.find("board") != std::string_view::npos || zone.find("skin") != std::string_view::npos) {
        m.board_temp = std::max(m.board_temp, t);
      }
    }
  }

  m.gpu_usage = read_or<double>(keys, "GPU_USAGE", 0.0, parse_decimal_text);
  m.gpu_clock = read_or<double>(keys, "GPU_FREQ", 0.0, parse_decimal_text);
  if (m.gpu_clock > GPU_HZ_THRESHOLD) m.gpu_clock /= 1000000.0;

  m.brightness = read_or<std::int32_t>(keys, "BRIGHTNESS", 0, parse_i32_text);
  {
    const std::int32_t max = read_or<std::int32_t>(keys, "BRIGHTNESS_MAX", 0, parse_i32_text);
    // A missing, unparsable or non-positive BRIGHTNESS_MAX falls back to the guess from the
    // current value.
    m.brightness_max = max > 0 ? max : default_brightness_max(m.brightness);
  }

  {
    // DISPLAY_INFO holds the max refresh rate, the current refresh rate and the resolution,
    // separated by blanks.
    auto tokens = split_blank(get(keys, "DISPLAY_INFO").value_or(""));
    m.max_refresh_rate = tokens.size() >= 1 ? parse_decimal_text(tokens[0]).value_or(DEFAULT_REFRESH_HZ) : DEFAULT_REFRESH_HZ;
    m.current_refresh_rate = tokens.size() >= 2 ? parse_decimal_text(tokens[1]).value_or(DEFAULT_REFRESH_HZ) : DEFAULT_REFRESH_HZ;
    m.resolution = tokens.size() >= 3 ? std::string(tokens[2]) : std::string();
  }

  {
    const std::string_view app_mem = get(keys, "APP_MEM").value_or("");
    m.app_mem = 0;
    // A "No process" reply or a missing TOTAL PSS line leaves app_mem 0, which also marks it
    // invalid.
    if (!app_mem.empty() && app_mem.find("No process") == std::string_view::npos) {
      if (auto line = find_total_pss_line(app_mem)) {
        if (auto token = third_whitespace_token(*line)) m.app_mem = parse_unsigned_text(*token).value_or(0);
      }
    }
  }

  const std::uint64_t rx = read_or<std::uint64_t>(keys, "NET_RX", 0, parse_unsigned_text);
  const std::uint64_t tx = read_or<std::uint64_t>(keys, "NET_TX", 0, parse_unsigned_text);
  // Speeds need a previous block with a smaller timestamp, taken as milliseconds. Example: 1048576
  // more bytes over 2000 ms gives 1048576 / 2 / 1024 = 512.
  if (state.prev_timestamp != 0 && timestamp > state.prev_timestamp) {
    const double elapsed_secs = static_cast<double>(timestamp - state.prev_timestamp) / 1000.0;
    m.net_rx_speed = delta_ratio(rx, state.prev_rx_bytes, elapsed_secs) / 1024.0;
    m.net_tx_speed = delta_ratio(tx, state.prev_tx_bytes, elapsed_secs) / 1024.0;
  }

  // An update stamped after now_ms counts as age 0.
  const std::uint64_t age_ms = now_ms > det.updated_at ? now_ms - det.updated_at : 0;
  // Frame figures count only when the detector marks them valid, follows the same package as this
  // block, and was updated within DETECTOR_FRESH_MS.
  m.metric_validity["fps"] = det.valid && det.pkg == package && age_ms < DETECTOR_FRESH_MS;
  m.metric_validity["app_cpu_usage"] = app_cpu_valid;
  m.metric_validity["app_mem"] = m.app_mem != 0;
  m.metric_validity["gpu_usage"] = get(keys, "GPU_USAGE_VALID") == std::optional<std::string_view>("1");
  m.metric_validity["gpu_clock"] = get(keys, "GPU_FREQ_VALID") == std::optional<std::string_view>("1");
  // Power reads valid only on battery, with a non-zero current and a positive voltage.
  m.metric_validity["power_mw"] = m.bat_voltage > 0 && !m.plugged && m.bat_current != 0;

  m.monitored_app = package;
  m.monitor_mode = "shell";
  m.app_foreground = true;
  m.actual_interval_secs = 0;
  m.fps = det.fps;
  m.fps_basis = "presentation";
  m.render_fps = det.render_fps;
  m.display_fps = det.fps;
  m.source_fps = 0;
  m.frame_interpolation_ratio = 1.0;
  m.frame_interpolated = false;
  m.frame_interpolation_confidence = 0;
  m.frame_time = det.frame_time;
  m.frame_times = std::move(det.frame_times);
  m.jank = det.jank;
  m.timestamp = timestamp;

  // The saved counters move only when a sample is produced; a block rejected above leaves every
  // one of them as it was.
  state.prev_rx_bytes = rx;
  state.prev_tx_bytes = tx;
  state.prev_app_jiffies = app_jiffies;
  state.prev_total_jiffies = total_jiffies;
  state.prev_timestamp = timestamp;
  return m;
}

}  // namespace tavrin
