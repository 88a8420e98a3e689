/*
 * Starts, stops and ends monitoring runs, and guards each run with a watchdog thread. Two counters
 * make stale work harmless: run_generation rises with every start and every collector stop, and
 * stop_requests rises with every stop request. start_monitoring, the watchdog and the stream
 * callbacks capture both counters and act only while both still match. start_lock serialises
 * starting, stopping and interrupted ends, while run_state's mutex guards the run itself. Both
 * ending paths call stop_collector first, then save the run and emit its new status.
 */
#include "recording/monitoring.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>

#include "adb/adb.h"
#include "collector/collector.h"
#include "collector/number_text.h"
#include "collector/run_threads.h"
#include "device/device_info.h"
#include "journal/run_journal.h"
#include "journal/sessions_folder.h"
#include "platform/clock.h"
#include "platform/utf8.h"
#include "platform/uuid.h"
#include "recording/sample_step.h"
#include "sessions/run_archive.h"
#include "sessions/run_tags.h"
#include "state/app_state.h"
#include "state/diag.h"

namespace tavrin {

namespace {

constexpr auto WATCHDOG_PERIOD = std::chrono::seconds(1);
constexpr std::uint64_t APP_VERSION_TIMEOUT_SECS = 4;

// Checks once a second until its run is replaced or a stop is counted. The run ends normally once
// warm-up plus duration have passed since its first sample. It is interrupted when no first sample
// arrives within WATCHDOG_FIRST_SAMPLE_SECS, when samples pause longer than STALL_FACTOR intervals
// (at least STALL_MIN_SECS), or when monitoring goes off.
void run_watchdog(AppState& state, std::uint64_t g, std::uint64_t s0, double interval_secs) {
  const MonotonicTime began = monotonic_now();
  while (true) {
    std::this_thread::sleep_for(WATCHDOG_PERIOD);
    if (state.run_generation->load() != g || state.stop_requests.load() != s0) return;

    bool due = false;
    bool stalled = false;
    {
      std::lock_guard lock(state.run_state->mutex);
      const RunState& run = state.run_state->value;
      const MonotonicTime now = monotonic_now();
      // The automatic end applies only to a running run whose context is the current one and whose
      // duration is set; a duration of 0 never ends by time.
      if (run.generation == g && !run.pending_context && run.phase == "running" && run.context &&
          run.context->id == run.run_id && run.first_sample_instant && run.context->duration_secs != 0) {
        const auto elapsed = now > *run.first_sample_instant
                                 ? std::chrono::duration_cast<std::chrono::seconds>(now - *run.first_sample_instant).count()
                                 : 0;
        const std::uint64_t w = run.context->warmup_secs;
        const std::uint64_t d = run.context->duration_secs;
        // warmup + duration saturates at UINT64_MAX instead of wrapping, so huge values cannot end
        // a run early.
        const std::uint64_t limit = w > UINT64_MAX - d ? UINT64_MAX : w + d;
        due = static_cast<std::uint64_t>(elapsed) >= limit;
      }
      if (!due) {
        if (!run.last_sample_instant) {
          const auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - began).count();
          stalled = waited > static_cast<long long>(WATCHDOG_FIRST_SAMPLE_SECS);
        } else {
          const double since = now > *run.last_sample_instant
                                   ? std::chrono::duration<double>(now - *run.last_sample_instant).count()
                                   : 0.0;
          stalled = since > std::max(STALL_FACTOR * interval_secs, STALL_MIN_SECS);
        }
      }
    }

    if (due) {
      std::lock_guard start(state.start_lock);
      // The generation is checked again under start_lock, because a start or stop may have run
      // between the check above and taking the lock.
      if (state.run_generation->load() == g) (void)stop_monitoring_work(state);
      return;
    }
    if (stalled) {
      std::uint64_t token = s0;
      {
        std::lock_guard lock(state.run_state->mutex);
        if (state.stop_requests.load() != s0) return;
        const RunState& run = state.run_state->value;
        // A run still preparing has a start_monitoring call in flight. Raising stop_requests makes
        // that call's cancel check fire. The new count then becomes the token, because
        // end_run_interrupted compares against the current count.
        if (run.generation == g && run.phase == "preparing" && state.run_generation->load() == g) {
          token = ++state.stop_requests;
          state.monitoring->store(false);
        }
      }
      end_run_interrupted(state, g, token, WATCHDOG_INTERRUPTED);
      return;
    }
    // Monitoring switched off while both counters still match, as after a failed start, also ends
    // the run as interrupted.
    if (!state.monitoring->load()) {
      end_run_interrupted(state, g, s0, WATCHDOG_INTERRUPTED);
      return;
    }
  }
}

StreamCallbacks callbacks_for(AppState& state, std::string label, std::uint64_t g, std::uint64_t s0) {
  StreamCallbacks cb;
  // file_sample passes the run's generation on to the sample step. stream_ended carries g and s0,
  // so end_run_interrupted ignores the end of an older collector's stream.
  cb.file_sample = [ctx = ReaderContext{&state, std::move(label), g}](PerformanceMetrics sample) {
    run_sample_step(ctx, std::move(sample));
  };
  cb.stream_ended = [&state, g, s0](std::string_view text) { end_run_interrupted(state, g, s0, text); };
  return cb;
}

std::optional<Child> take_child(Guarded<std::optional<Child>>& slot) {
  std::lock_guard lock(slot.mutex);
  // Exchanging under the slot's lock hands the child to one caller only; any later caller gets
  // nullopt and kills nothing.
  return std::exchange(slot.value, std::nullopt);
}

}  // namespace

std::optional<double> clamp_interval(std::optional<double> interval) {
  double v = interval.value_or(INTERVAL_DEFAULT);
  if (v < INTERVAL_MIN) v = INTERVAL_MIN;
  if (v > INTERVAL_MAX) v = INTERVAL_MAX;
  // NaN passes both comparisons unchanged, so it is caught here, after clamping.
  if (std::isnan(v)) return std::nullopt;
  return v;
}

std::string parse_app_version(std::string_view out) {
  std::optional<std::string> name;
  std::optional<std::string> code;
  for (std::string_view raw : split_lines(out)) {
    const std::string_view line = trim_ws(raw);
    // Only the first versionName and the first versionCode line count. For example,
    // "versionName=1.2" and "versionCode=123 minSdk=21" give "v1.2 (123)".
    if (!name && line.substr(0, 12) == "versionName=") name = std::string(line.substr(12));
    if (!code && line.substr(0, 12) == "versionCode=") {
      std::string_view rest = line.substr(12);
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      const std::size_t end = rest.find_first_of(" \t\r\n\f\v");
      const std::string_view word = rest.substr(0, end);
      if (!word.empty()) code = std::string(word);
    }
  }
  if (name && code) return "v" + *name + " (" + *code + ")";
  if (name) return "v" + *name;
  if (code) return "code " + *code;
  return "";
}

std::optional<std::string> read_app_version(const std::string& serial, const CancelCheck& cancel,
                                            const std::string& package) {
  ProcessCommand cmd = adb_command();
  cmd.arg("-s").arg(serial).arg("shell").arg("dumpsys package " + package +
                                              " | grep -E 'versionName=|versionCode='");
  auto out = run_process_cancellable(std::move(cmd), APP_VERSION_TIMEOUT_SECS, "读取应用版本", cancel);
  // A failed or cancelled query gives nullopt, while output holding neither field gives an empty
  // text.
  if (!out.ok()) return std::nullopt;
  return parse_app_version(utf8_lossy(out->stdout));
}

bool stop_collector(AppState& state) {
  bool preparing = false;
  {
    std::lock_guard lock(state.run_state->mutex);
    RunState& run = state.run_state->value;
    // A pending context means the run was still preparing, and callers use this answer to skip
    // saving.
    preparing = run.pending_context.has_value();
    run.pending_context.reset();
    run.stop_requests_at_start.reset();
    run.phase = "stopped";
    run.first_sample_instant.reset();
    state.monitoring->store(false);
    // Raising the generation makes the old run's watchdog and stream-end callbacks stale.
    // shutdown_stale_collector_sockets then receives the new value.
    ++*state.run_generation;

    if (auto child = take_child(state.collector_process)) child->kill_and_wait();
    if (auto child = take_child(*state.detector_process)) child->kill_and_wait();
    std::lock_guard forward_lock(state.collector_forward.mutex);
    // For a device-side collector, the port forward is removed and the collector on the phone is
    // killed. Both adb calls use a check that never cancels, and their results are ignored.
    if (auto fwd = std::exchange(state.collector_forward.value, std::nullopt)) {
      const CancelCheck never = never_cancelled;
      ProcessCommand remove = adb_command();
      remove.arg("-s").arg(fwd->serial).arg("forward").arg("--remove").arg("tcp:" + std::to_string(fwd->local_port));
      (void)run_process_cancellable(std::move(remove), ADB_QUERY_TIMEOUT_SECS, "移除采集端口转发", never);
      ProcessCommand kill = adb_command();
      kill.arg("-s").arg(fwd->serial).arg("shell").arg(std::string(KILL_COLLECTOR_COMMAND));
      (void)run_process_cancellable(std::move(kill), ADB_QUERY_TIMEOUT_SECS, "停止设备端采集器", never);
    }
  }
  shutdown_stale_collector_sockets(state.run_generation->load());
  return preparing;
}

namespace {

// "{cause}；自动保存失败：{error}", and where the journal stays, that the next start recovers it.
std::string save_failed_message(std::string_view cause, const std::string& error, const RunState& run) {
  std::string message(cause);
  message += SAVE_FAILED_INFIX;
  message += error;
  if (run.journal) message += JOURNAL_KEPT_SUFFIX;
  return message;
}

}  // namespace

Status stop_monitoring_work(AppState& state) {
  const bool preparing = stop_collector(state);
  std::unique_lock lock(state.run_state->mutex);
  RunState& run = state.run_state->value;
  run.phase = "stopped";
  run.message = std::string(preparing ? STOPPED_WHILE_PREPARING : STOPPED_AND_SAVED);
  Status saved = ok_status();
  if (!preparing) {
    // Saving happens under the run_state lock, and the status is taken before unlocking, so the
    // emitted status matches what was saved.
    saved = finalise_run(state, run);
    // The saved text only once the record is on disk; otherwise the tester reads why not.
    if (!saved.ok()) run.message = save_failed_message(STOPPED_SAVE_FAILED, saved.error(), run);
  }
  const RecordingStatus status = run.status();
  lock.unlock();
  emit_recording_status(state, status);
  if (!saved.ok()) emit_diag(state, status.message);
  return saved;
}

void end_run_interrupted(AppState& state, std::uint64_t generation, std::uint64_t stop_requests,
                         std::string_view text) {
  // start_lock keeps an interruption from interleaving with a start or a stop. The token check
  // then drops calls that belong to an earlier run or were overtaken by a stop request.
  std::lock_guard start(state.start_lock);
  {
    std::lock_guard lock(state.run_state->mutex);
    if (state.run_generation->load() != generation || state.stop_requests.load() != stop_requests) return;
  }
  const bool preparing = stop_collector(state);
  std::unique_lock lock(state.run_state->mutex);
  RunState& run = state.run_state->value;
  run.pending_context.reset();
  run.phase = "interrupted";
  // An existing message keeps the first cause. Only an empty message, or a waiting text that
  // begins with "等待", is replaced.
  if (run.message.empty() || run.message.rfind("等待", 0) == 0) run.message = std::string(text);
  std::optional<std::string> save_error;
  if (!preparing) {
    auto dir = sessions_dir();
    if (!dir.ok()) {
      save_error = dir.error();
    } else {
      std::optional<std::uint64_t> newest;
      {
        std::lock_guard history(state.metrics_history->mutex);
        if (!state.metrics_history->value.samples.empty()) {
          newest = state.metrics_history->value.samples.back().timestamp;
        }
      }
      std::vector<Tag> tags;
      {
        std::lock_guard tag_lock(state.run_tags.mutex);
        tags = state.run_tags.value;
      }
      // The interruption is marked by a tag at the timestamp of the newest recorded sample; with
      // no samples, no tag is added.
      if (newest) tags.push_back(Tag{uuid_v4(), std::string(INTERRUPTED_TAG), *newest});
      if (auto saved = update_run_tags(state, run, tags, dir.value()); !saved.ok()) {
        save_error = saved.error();
        // The interruption stays part of the run: the next save (a new start, clearing) or the
        // recovery of the journal, where the line could still be written, carries the tag.
        (void)append_tags_line(run, tags);
        std::lock_guard tag_lock(state.run_tags.mutex);
        state.run_tags.value = std::move(tags);
      }
    }
    if (save_error) {
      // The message names the first cause (a journal write error left by the sample step, say),
      // not only the text of whoever noticed the end.
      run.message = save_failed_message(run.message.empty() ? text : run.message, *save_error, run);
    }
  }
  const RecordingStatus status = run.status();
  lock.unlock();
  emit_recording_status(state, status);
  if (save_error) emit_diag(state, status.message);
}

Result<std::string> stop_monitoring(AppState& state) {
  {
    std::lock_guard lock(state.run_state->mutex);
    // The stop count rises before start_lock is taken. A start holding that lock sees its cancel
    // check fire and returns, which frees the lock for this stop.
    ++state.stop_requests;
    state.monitoring->store(false);
  }
  std::lock_guard start(state.start_lock);
  if (auto st = stop_monitoring_work(state); !st.ok()) return fail(st.error());
  return std::string("null");
}

Result<std::string> start_monitoring(AppState& state, const std::string& serial,
                                     const std::optional<std::string>& target_app,
                                     std::optional<double> interval_arg,
                                     std::optional<std::uint64_t> warmup_arg,
                                     std::optional<std::uint64_t> duration_arg) {
  // s0 is read before start_lock is taken, so a stop requested while this call waits for the lock
  // still cancels it.
  const std::uint64_t s0 = state.stop_requests.load();
  std::lock_guard start(state.start_lock);
  const CancelCheck cancel = [&state, s0] { return state.stop_requests.load() != s0; };
  auto cancelled = [&] { return cancel(); };
  if (cancelled()) return fail(std::string(START_CANCELLED));

  (void)stop_collector(state);
  {
    std::lock_guard lock(state.run_state->mutex);
    // The previous run's state is finalised first, and a failed save refuses the new start.
    if (auto saved = finalise_run(state, state.run_state->value); !saved.ok()) return fail(saved.error());
  }
  const auto interval = clamp_interval(interval_arg);
  if (!interval) return fail("采样间隔无效");
  if (target_app && !is_valid_package_name(*target_app)) return fail("应用包名无效");
  const std::uint64_t warmup = std::min(warmup_arg.value_or(0), WARMUP_MAX_SECS);
  const std::uint64_t duration = std::min(duration_arg.value_or(0), DURATION_MAX_SECS);
  if (cancelled()) return fail(std::string(START_CANCELLED));

  auto device = query_device_info(serial, cancel);
  if (!device.ok()) return fail(device.error());
  std::string version;
  if (target_app) version = read_app_version(serial, cancel, *target_app).value_or("");
  if (cancelled()) return fail(std::string(START_CANCELLED));

  // Nothing in run_state changes before this point, so a start cancelled during the slow device
  // queries leaves the run as stop_collector left it.
  const std::uint64_t g = ++*state.run_generation;
  RunContext pending = default_run_context();
  pending.id = uuid_v4();
  pending.device = device.value();
  pending.target_app = target_app.value_or("");
  pending.app_version = version;
  pending.interval_secs = *interval;
  pending.warmup_secs = warmup;
  pending.duration_secs = duration;
  const bool rooted = device->root_status;

  RecordingStatus status;
  {
    std::lock_guard lock(state.run_state->mutex);
    // stop_monitoring counts its request under this same lock. Either this check sees the stop, or
    // the stop's work finds the run already preparing.
    if (cancelled()) return fail(std::string(START_CANCELLED));
    RunState& run = state.run_state->value;
    run.generation = g;
    run.stop_requests_at_start = s0;
    run.pending_context = std::move(pending);
    run.last_sample_instant.reset();
    run.first_sample_instant.reset();
    run.phase = "preparing";
    run.message = std::string(PREPARING_MESSAGE);
    state.monitoring->store(true);
    status = run.status();
  }
  emit_recording_status(state, status);

  const double interval_secs = *interval;
  if (auto watchdog = start_run_thread("watchdog", [&state, g, s0, interval_secs] {
        run_watchdog(state, g, s0, interval_secs);
      });
      !watchdog.ok()) {
    // Without its watchdog a run could wait forever for a first sample: refuse it.
    const std::string text = "启动采集监控线程失败: " + watchdog.error();
    (void)stop_collector(state);
    std::unique_lock lock(state.run_state->mutex);
    state.run_state->value.phase = "interrupted";
    state.run_state->value.message = text;
    const RecordingStatus after = state.run_state->value.status();
    lock.unlock();
    emit_recording_status(state, after);
    return fail(text);
  }

  CollectorRequest request;
  request.serial = serial;
  request.package = target_app;
  request.interval_secs = interval_secs;
  request.rooted = rooted;
  request.guard = CollectorGuard{cancel, g, s0};

  // The dex collector is tried first. If it fails, its error goes to the diagnostics and the shell
  // collector gets the same request; each path's callbacks carry its own label.
  auto dex = prepare_dex_collector(state, request, callbacks_for(state, "dex", g, s0));
  if (dex.ok()) {
    if (cancelled()) return fail(std::string(START_CANCELLED));
    emit_diag(state, "采集器已启动：dex 路径（设备端 FPS，无需 Python）");
    return std::string("null");
  }
  emit_diag(state, "dex 采集不可用，回退 shell：" + dex.error());
  if (cancelled()) return fail(std::string(START_CANCELLED));

  auto shell = prepare_shell_collector(state, request, callbacks_for(state, "shell", g, s0));
  if (shell.ok()) {
    if (cancelled()) return fail(std::string(START_CANCELLED));
    emit_diag(state, "采集器已启动：shell 回退路径");
    return std::string("null");
  }
  // With both paths failed, monitoring is switched off and any detector child is ended. The
  // watchdog, while its counters still match, then ends the run as interrupted.
  state.monitoring->store(false);
  if (auto detector = take_child(*state.detector_process)) detector->kill_and_wait();
  return fail(shell.error());
}

}  // namespace tavrin
