/*
 * Keeps the phone overlay fed. Each started link runs a thread that loops while the AppState's
 * overlay owner still names its serial and port. Every cycle it sends a status JSON line, and
 * during the running phase it also sends one metrics line when a newer sample exists. Metric texts
 * come from the newest sample and the selected keys in LINE_ORDER, and frame texts are replaced by
 * one notice when fps is marked invalid. Threads sit in a process-wide registry, so finished ones
 * are joined at the next start, and join_overlay_link_threads joins all the threads of one
 * AppState.
 */
#include "mobile_control/link_loop.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "mobile_control/link_protocol.h"
#include "platform/clock.h"
#include "records/render_resolution.h"
#include "recording/summary/metric_validity.h"
#include "state/app_state.h"
#include "state/diag.h"

namespace tavrin {

namespace {

// NaN and infinities get fixed words instead of going through snprintf. The buffer fits %.0f of
// the largest double, whose 309 digits stay within the 512 bytes.
std::string printed(double value, const char* format) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[512];  // the largest double is 309 digits long
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

bool valid(const PerformanceMetrics& s, std::string_view name) { return metric_is_valid(s, name); }

// Input is in KiB. Values below 1048576 show whole MB and larger ones one decimal of GB; for
// example, 524288 becomes "512MB" and 1572864 becomes "1.5GB".
std::string app_memory_text(std::uint64_t kib) {
  constexpr std::uint64_t KIB_PER_GIB = 1048576;
  if (kib < KIB_PER_GIB) return overlay_whole(static_cast<double>(kib) / 1024.0) + "MB";
  return overlay_fixed1(static_cast<double>(kib) / static_cast<double>(KIB_PER_GIB)) + "GB";
}

// Takes the highest entry of cpu_freqs and divides it by 1000, falling back to cpu_clock when the
// list is empty or its top entry is 0. For example, {1800000, 2400000} gives 2400.
double cpu_clock_mhz(const PerformanceMetrics& s) {
  const std::uint64_t top = s.cpu_freqs.empty() ? 0 : *std::max_element(s.cpu_freqs.begin(), s.cpu_freqs.end());
  const double khz = top == 0 ? s.cpu_clock : static_cast<double>(top);
  return khz / 1000.0;
}

// Returns nullopt for an unknown key, and for "render" without a matching detection. Some keys,
// such as cpu, cputemp and jank, always produce a number, while others switch to an unavailable
// text when the metric is invalid. For power, being plugged in wins over validity.
std::optional<std::string> metric_text(std::string_view key, const PerformanceMetrics& s, const OverlayConfig& c) {
  const bool fps_ok = valid(s, "fps");
  if (key == "fps") return fps_ok ? "呈现FPS " + overlay_fixed1(s.fps) : "呈现FPS 不可用";
  if (key == "fps1low") return fps_ok ? "1%Low Avg " + overlay_fixed1(s.fps_1pct_low) + " (呈现)" : "1%Low 不可用";
  if (key == "cpu") return "CPU " + overlay_whole(s.cpu_usage) + "%";
  if (key == "gpu") return valid(s, "gpu_usage") ? "GPU " + overlay_whole(s.gpu_usage) + "%" : "GPU 不可用";
  if (key == "appcpu") {
    return valid(s, "app_cpu_usage") ? "应用CPU " + overlay_whole(s.app_cpu_usage) + "%" : "应用CPU 不可用";
  }
  if (key == "cputemp") return "温度 " + overlay_fixed1(s.bat_temp) + "°C";
  if (key == "power") {
    if (s.plugged) return std::string("功耗 充电中");
    return valid(s, "power_mw") ? "功耗 " + overlay_whole(s.power_mw) + "mW" : "功耗 不可用";
  }
  if (key == "appmem") return valid(s, "app_mem") ? "内存 " + app_memory_text(s.app_mem) : "应用内存 不可用";
  if (key == "frame_time") return "输出间隔 " + overlay_fixed1(s.frame_time) + "ms";
  if (key == "source_frame_time") {
    return valid(s, "source_frame_time") ? "源帧间隔≈" + overlay_fixed1(s.source_frame_time) + "ms" : "源帧间隔 未知";
  }
  if (key == "jank") return "Jank " + std::to_string(s.jank);
  if (key == "refreshrate") return "显示 " + overlay_fixed1(s.current_refresh_rate) + "Hz";
  if (key == "renderfps") {
    return valid(s, "render_fps") ? "呈现请求 " + overlay_fixed1(s.render_fps) + "/s" : "呈现请求 不可用";
  }
  if (key == "displayfps") return "显示FPS " + overlay_fixed1(s.display_fps);
  if (key == "framegen") {
    if (s.frame_interpolated && valid(s, "source_fps")) {
      return "疑似插帧 ≈" + overlay_fixed1(s.source_fps) + "→" + overlay_fixed1(s.display_fps) + " (" +
             overlay_fixed1(s.frame_interpolation_ratio) + "x)";
    }
    return std::string("源FPS 未知");
  }
  if (key == "wastedrender") {
    return valid(s, "wasted_render_rate") ? "无效渲染 " + overlay_fixed1(s.wasted_render_rate) + "%" : "无效渲染 不可测";
  }
  if (key == "cpufreq") return "CPU频率 " + overlay_whole(cpu_clock_mhz(s)) + "MHz";
  if (key == "net") return "↓" + overlay_whole(s.net_rx_speed) + " ↑" + overlay_whole(s.net_tx_speed) + "KB/s";
  if (key == "render") {
    const RenderResolution* r = c.render_resolution.get();
    // The submitted buffer size is shown only when the detection was made for the same package as
    // the sample's monitored app.
    if (r != nullptr && r->detected && !r->target_package.empty() && r->target_package == s.monitored_app) {
      return "提交缓冲 " + std::to_string(r->buffer_width) + "x" + std::to_string(r->buffer_height);
    }
  }
  return std::nullopt;
}

// The order of the lines on the phone (not that of the key table).
constexpr std::string_view LINE_ORDER[] = {
    "fps",     "fps1low",     "cpu",       "gpu",        "appcpu",   "cputemp", "power",
    "appmem",  "frame_time",  "source_frame_time", "jank", "refreshrate", "renderfps",
    "displayfps", "framegen", "wastedrender", "cpufreq", "net", "render"};

// ---- Thread registry: the state must outlive its link threads ----

struct LinkThread {
  // Lets join_overlay_link_threads pick out the threads of one AppState. done is shared with the
  // thread's lambda and becomes true once the loop has returned.
  AppState* state = nullptr;
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

// A function-local static guards the registry below across all AppStates.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

std::vector<LinkThread>& registry() {
  static std::vector<LinkThread> threads;
  return threads;
}

// The loop runs only while an owner exists and both its serial and local port match, so clearing
// or replacing the owner ends the thread.
bool owns_link(AppState& state, const std::string& serial, std::uint16_t port) {
  std::lock_guard lock(state.overlay_owner->mutex);
  const auto& owner = state.overlay_owner->value;
  return owner && owner->serial == serial && owner->local_port == port;
}

void overlay_link_loop(AppState& state, const std::string& serial, std::uint16_t port) {
  bool failing = false;
  std::uint64_t last_sent_timestamp = 0;
  while (owns_link(state, serial, port)) {
    std::string phase;
    std::string message;
    std::optional<std::uint64_t> age;
    {
      std::lock_guard lock(state.run_state->mutex);
      const RunState& run = state.run_state->value;
      phase = run.phase;
      message = run.message;
      if (run.last_sample_instant) {
        // A zero or negative elapsed time reports 0, and seconds are truncated, so 2.9 s becomes
        // 2.
        const auto elapsed = monotonic_now() - *run.last_sample_instant;
        age = elapsed.count() <= 0
                  ? 0
                  : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
      }
    }
    std::optional<PerformanceMetrics> newest;
    {
      std::lock_guard lock(state.metrics_history->mutex);
      // Only the newest sample is copied, under the history lock.
      if (!state.metrics_history->value.samples.empty()) newest = state.metrics_history->value.samples.back();
    }
    JsonValue last_reply;
    {
      MobileControl& control = mobile_control_state();
      std::lock_guard lock(control.mutex);
      last_reply = control.value.last_reply;
    }
    // With no sample yet the app name is empty, yet the status is still sent.
    const std::string status =
        overlay_status_line(newest ? newest->monitored_app : "", message, phase, last_reply, age);
    Status outcome = send_overlay_message(state, serial, port, status);
    // The metrics line goes out only after a successful status send, in the running phase, and for
    // a timestamp not already sent.
    if (outcome.ok() && phase == "running" && newest && newest->timestamp != last_sent_timestamp) {
      OverlayConfig config;
      {
        std::lock_guard lock(state.overlay_config->mutex);
        config = state.overlay_config->value;
      }
      // An empty selection sends no metrics line, and neither does one whose texts all come out
      // empty.
      if (!config.selected_metrics.empty()) {
        const std::string line = overlay_metric_line(*newest, config);
        if (!line.empty()) {
          outcome = send_overlay_message(state, serial, port, line);
          if (outcome.ok()) last_sent_timestamp = newest->timestamp;
        }
      }
    }
    // A diagnostic is emitted only on a change: at the first failure and at the first success
    // after failures. Resetting last_sent_timestamp makes the current sample go out again after
    // recovery.
    if (outcome.ok()) {
      if (failing) emit_diag(state, "悬浮窗连接已恢复");
      failing = false;
    } else {
      if (!failing) emit_diag(state, "悬浮窗连接中断，正在自动恢复：" + outcome.error());
      failing = true;
      last_sent_timestamp = 0;
    }
    std::vector<MobileCommand> requests;
    {
      MobileControl& control = mobile_control_state();
      std::lock_guard lock(control.mutex);
      // std::exchange takes every pending command and leaves the list empty, so each one is
      // emitted once, with this link's serial.
      requests = std::exchange(control.value.pending_commands, {});
    }
    for (const MobileCommand& request : requests) {
      state.emit_event("mobile-command", mobile_command_event_payload(request.action, request.id, serial));
    }
    // Sleeps in slices of at most OVERLAY_OWNER_POLL_MS and checks ownership before each slice, so
    // losing ownership ends the thread within one slice rather than one full cycle.
    const MonotonicTime wake = monotonic_now() + OVERLAY_CYCLE_MS;
    while (monotonic_now() < wake) {
      if (!owns_link(state, serial, port)) return;
      std::this_thread::sleep_for(std::min<MonotonicClock::duration>(OVERLAY_OWNER_POLL_MS, wake - monotonic_now()));
    }
  }
}

}  // namespace

std::string overlay_fixed1(double value) { return printed(value, "%.1f"); }
std::string overlay_whole(double value) { return printed(value, "%.0f"); }

// True for any text that contains "FPS" or starts with one of the four prefixes.
bool is_frame_metric_label(std::string_view text) {
  if (text.find("FPS") != std::string_view::npos) return true;
  for (std::string_view prefix : {"1%Low", "输出间隔", "Jank", "无效渲染"}) {
    if (text.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

// Texts follow LINE_ORDER whatever order the keys were selected in. The frame notice appears only
// when the validity map holds an explicit false for fps; a missing entry leaves the texts alone.
std::vector<std::string> overlay_metric_texts(const PerformanceMetrics& sample, const OverlayConfig& config) {
  std::vector<std::string> texts;
  for (std::string_view key : LINE_ORDER) {
    if (!config.selected_metrics.contains(std::string(key))) continue;
    if (std::optional<std::string> text = metric_text(key, sample, config)) texts.push_back(std::move(*text));
  }
  const bool* fps_valid = sample.metric_validity.find(std::string_view("fps"));
  if (fps_valid != nullptr && !*fps_valid) {
    // This also removes the unavailable texts for fps and 1% low, because they contain "FPS" or
    // start with "1%Low".
    std::erase_if(texts, [](const std::string& t) { return is_frame_metric_label(t); });
    texts.insert(texts.begin(), "帧率 暂不可用");
  }
  return texts;
}

std::string overlay_metric_line(const PerformanceMetrics& sample, const OverlayConfig& config) {
  std::string line;
  for (const std::string& text : overlay_metric_texts(sample, config)) {
    // The separator goes only between texts, so a single text yields a line without it.
    if (!line.empty()) line += OVERLAY_LINE_SEPARATOR;
    line += text;
  }
  return line;
}

// Keys are written in alphabetical order with "type" set to "status", and sample_age_secs is null
// when no sample time is known.
std::string overlay_status_line(std::string_view app, std::string_view message, std::string_view phase,
                                const JsonValue& result, std::optional<std::uint64_t> sample_age_secs) {
  std::string out;
  JsonObjectWriter w(out);
  write_json_string(w.key("app"), app);
  write_json_string(w.key("message"), message);
  write_json_string(w.key("phase"), phase);
  write_json_value(w.key("result"), result);
  if (sample_age_secs) {
    write_json_u64(w.key("sample_age_secs"), *sample_age_secs);
  } else {
    write_json_null(w.key("sample_age_secs"));
  }
  write_json_string(w.key("type"), "status");
  w.finish();
  return out;
}

std::string mobile_command_event_payload(std::string_view action, std::string_view id, std::string_view serial) {
  std::string out;
  JsonObjectWriter w(out);
  write_json_string(w.key("action"), action);
  write_json_string(w.key("id"), id);
  write_json_string(w.key("serial"), serial);
  w.finish();
  return out;
}

// Reaps finished threads under the registry lock but joins them only after releasing it. The new
// thread copies the serial and holds the state by reference, which is why the registry records the
// state for join_overlay_link_threads.
void start_overlay_link_thread(AppState& state, const std::string& serial, std::uint16_t port) {
  std::vector<std::thread> finished;
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(registry_mutex());
    auto& threads = registry();
    for (auto it = threads.begin(); it != threads.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(it->thread));
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
    std::thread thread([&state, serial, port, done] {
      overlay_link_loop(state, serial, port);
      // Set only after the loop returns, so a done thread needs nothing more than a join.
      done->store(true);
    });
    threads.push_back(LinkThread{&state, std::move(thread), done});
  }
  for (std::thread& t : finished) t.join();
}

// Joins every thread of this state, done or not. A running one returns only once owns_link fails,
// so this blocks until its owner is cleared or changed.
void join_overlay_link_threads(AppState& state) {
  std::vector<std::thread> mine;
  {
    std::lock_guard lock(registry_mutex());
    auto& threads = registry();
    for (auto it = threads.begin(); it != threads.end();) {
      if (it->state == &state) {
        mine.push_back(std::move(it->thread));
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (std::thread& t : mine) t.join();
}

// Counts threads whose loop has not returned; finished threads that are still unjoined are left
// out.
std::size_t running_overlay_link_threads() {
  std::lock_guard lock(registry_mutex());
  std::size_t n = 0;
  for (const LinkThread& t : registry()) n += t.done->load() ? 0 : 1;
  return n;
}

}  // namespace tavrin
