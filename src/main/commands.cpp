/*
 * Maps each command name the front end may send to a body that reads its arguments from
 * CommandArgs, hands them to the module that does the work, and returns that module's text or its
 * failure. Each body reads its arguments through TAVRIN_TRY_ARG, which ends the body at the first
 * argument that cannot be read, so later arguments are never read and the work never starts.
 * Bodies that touch shared AppState values hold each value's own mutex only while copying or
 * replacing it, and serialise after releasing it. find_command_body is the only entry from
 * outside, a search of BODIES by name.
 */
#include "main/commands.h"

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "adb/wifi_adb.h"
#include "device/captures.h"
#include "device/device_info.h"
#include "device/device_list.h"
#include "device/running_apps.h"
#include "main/command_table.h"
#include "mobile_control/link_protocol.h"
#include "mobile_control/overlay_service.h"
#include "recording/monitoring.h"
#include "records/render_resolution.h"
#include "render_resolution/detect_command.h"
#include "records/tag.h"
#include "session_delete/session_delete.h"
#include "sessions/run_archive.h"
#include "sessions/session_commands.h"
#include "sessions/session_list.h"
#include "sessions/session_notes.h"
#include "state/app_state.h"
#include "state/overlay_config.h"

namespace tavrin {

// Reads one argument into `var`, or ends the body with the argument's failure.
#define TAVRIN_TRY_ARG(var, expr)                            \
  auto var##_result = (expr);                                \
  if (!var##_result.ok()) return fail(var##_result.error()); \
  auto var = std::move(var##_result.value())

namespace {

// ---- Device access ----

Result<std::string> cmd_get_devices(AppState&, const CommandArgs&) { return get_devices(); }

// A missing or ill-typed "serial" ends the body with the argument's failure before get_device_info
// is reached; the same holds for every required argument below.
Result<std::string> cmd_get_device_info(AppState&, const CommandArgs& args) {
  TAVRIN_TRY_ARG(serial, args.text("serial"));
  return get_device_info(serial);
}

Result<std::string> cmd_get_running_apps(AppState&, const CommandArgs& args) {
  TAVRIN_TRY_ARG(serial, args.text("serial"));
  return get_running_apps(serial);
}

Result<std::string> cmd_enable_wifi_adb(AppState&, const CommandArgs& args) {
  TAVRIN_TRY_ARG(serial, args.text("serial"));
  // The port is optional, and this body adds no default of its own; whatever optional_port yields
  // when "port" is absent is passed on unchanged.
  TAVRIN_TRY_ARG(port, args.optional_port("port"));
  return enable_wifi_adb(serial, port);
}

Result<std::string> cmd_connect_wifi_adb(AppState&, const CommandArgs& args) {
  TAVRIN_TRY_ARG(ip, args.text("ip"));
  TAVRIN_TRY_ARG(port, args.optional_port("port"));
  return connect_wifi_adb(ip, port);
}

Result<std::string> cmd_disconnect_wifi_adb(AppState&, const CommandArgs& args) {
  TAVRIN_TRY_ARG(ip, args.text("ip"));
  TAVRIN_TRY_ARG(port, args.optional_port("port"));
  return disconnect_wifi_adb(ip, port);
}

Result<std::string> cmd_capture_perfetto_trace(AppState&, const CommandArgs& args) {
  TAVRIN_TRY_ARG(serial, args.text("serial"));
  TAVRIN_TRY_ARG(duration_secs, args.optional_unsigned("durationSecs"));
  // The category list is moved into the call because the body does not use it afterwards.
  TAVRIN_TRY_ARG(categories, args.optional_text_list("categories"));
  return capture_perfetto_trace(serial, duration_secs, std::move(categories));
}

Result<std::string> cmd_capture_bugreport(AppState&, const CommandArgs& args) {
  TAVRIN_TRY_ARG(serial, args.text("serial"));
  return capture_bugreport(serial);
}

// ---- Monitoring runs ----

Result<std::string> cmd_start_monitoring(AppState& state, const CommandArgs& args) {
  // Arguments are read in this order, so when both "serial" and "interval" are bad, the reported
  // failure is the one for "serial".
  TAVRIN_TRY_ARG(serial, args.text("serial"));
  TAVRIN_TRY_ARG(target_app, args.optional_text("targetApp"));
  TAVRIN_TRY_ARG(interval, args.optional_number("interval"));
  TAVRIN_TRY_ARG(warmup_secs, args.optional_unsigned("warmupSecs"));
  TAVRIN_TRY_ARG(duration_secs, args.optional_unsigned("durationSecs"));
  return start_monitoring(state, serial, target_app, interval, warmup_secs, duration_secs);
}

Result<std::string> cmd_stop_monitoring(AppState& state, const CommandArgs&) {
  return stop_monitoring(state);
}

Result<std::string> cmd_is_monitoring(AppState& state, const CommandArgs&) {
  // Reads the atomic flag without taking the run lock, so the answer can be stale by the time the
  // caller sees it; the result is the JSON literal true or false.
  return std::string(state.monitoring->load() ? "true" : "false");
}

Result<std::string> cmd_get_recording_status(AppState& state, const CommandArgs&) {
  RecordingStatus status;
  {
    // Only the copy of the status happens under the run lock; serialisation runs after the lock is
    // released.
    std::lock_guard<std::mutex> lock(state.run_state->mutex);
    status = state.run_state->value.status();
  }
  std::string out;
  serialize_recording_status(out, status);
  return out;
}

// Clears in a fixed order: it refuses while monitoring, then finalises and resets the run, then
// empties the history, the 1% low accumulator and the target FPS window. Each buffer's lock is
// taken while the run lock is still held, so the run lock always comes before these three.
Result<std::string> cmd_clear_metrics_history(AppState& state, const CommandArgs&) {
  // The run lock is held from the check of the flag to the end, so no run can start between.
  std::lock_guard<std::mutex> run_lock(state.run_state->mutex);
  RunState& run = state.run_state->value;
  if (state.monitoring->load()) return fail(std::string(CLEAR_WHILE_MONITORING));
  // If finalising fails, the body returns before reset_to_no_run, so the run and every buffer keep
  // their contents.
  if (Status finished = finalise_run(state, run); !finished.ok()) return fail(finished.error());
  run.reset_to_no_run();
  {
    std::lock_guard<std::mutex> lock(state.metrics_history->mutex);
    state.metrics_history->value.clear();
  }
  {
    std::lock_guard<std::mutex> lock(state.fps_low_accumulator->mutex);
    state.fps_low_accumulator->value.reset();
  }
  {
    std::lock_guard<std::mutex> lock(state.target_fps_window->mutex);
    state.target_fps_window->value.values.clear();
  }
  // run_tags stay: clear_tags is the way to empty them.
  return std::string("null");
}

Result<std::string> cmd_get_metrics_history(AppState& state, const CommandArgs&) {
  return get_metrics_history(state);
}

Result<std::string> cmd_get_perf_summary(AppState& state, const CommandArgs& args) {
  TAVRIN_TRY_ARG(start, args.optional_unsigned("start"));
  TAVRIN_TRY_ARG(end, args.optional_unsigned("end"));
  return get_perf_summary(state, start, end);
}

Result<std::string> cmd_get_run_snapshot(AppState& state, const CommandArgs&) {
  return get_run_snapshot(state);
}

Result<std::string> cmd_get_history_update(AppState& state, const CommandArgs& args) {
  TAVRIN_TRY_ARG(run_id, args.text("runId"));
  // "from" is required here, unlike the optional start and end of get_perf_summary.
  TAVRIN_TRY_ARG(from, args.unsigned_int("from"));
  return get_history_update(state, run_id, from);
}

Result<std::string> cmd_get_tags(AppState& state, const CommandArgs&) {
  std::vector<Tag> tags;
  {
    // run_tags is reached as a direct member, not through a pointer like the other shared values,
    // and is copied so that write_tag_list runs without the lock.
    std::lock_guard<std::mutex> lock(state.run_tags.mutex);
    tags = state.run_tags.value;
  }
  std::string out;
  write_tag_list(out, tags);
  return out;
}

Result<std::string> cmd_add_tag(AppState& state, const CommandArgs& args) {
  TAVRIN_TRY_ARG(name, args.text("name"));
  return add_tag(state, name);
}

Result<std::string> cmd_clear_tags(AppState& state, const CommandArgs&) {
  return clear_tags(state);
}

Result<std::string> cmd_record_monitor_event(AppState& state, const CommandArgs& args) {
  TAVRIN_TRY_ARG(run_id, args.text("runId"));
  TAVRIN_TRY_ARG(name, args.text("name"));
  TAVRIN_TRY_ARG(timestamp, args.unsigned_int("timestamp"));
  return record_monitor_event(state, run_id, name, timestamp);
}

// ---- Test records ----

Result<std::string> cmd_save_session(AppState& state, const CommandArgs& args) {
  TAVRIN_TRY_ARG(name, args.text("name"));
  return save_session(state, name);
}

// Listing and loading take no AppState, so they get nothing from the live run.
Result<std::string> cmd_list_sessions(AppState&, const CommandArgs&) { return list_sessions(); }

Result<std::string> cmd_load_session(AppState&, const CommandArgs& args) {
  TAVRIN_TRY_ARG(file_path, args.text("filePath"));
  return load_session(file_path);
}

Result<std::string> cmd_summarize_session_file(AppState&, const CommandArgs& args) {
  TAVRIN_TRY_ARG(file_path, args.text("filePath"));
  TAVRIN_TRY_ARG(start, args.optional_unsigned("start"));
  TAVRIN_TRY_ARG(end, args.optional_unsigned("end"));
  return summarize_session_file(file_path, start, end);
}

Result<std::string> cmd_update_session_notes(AppState&, const CommandArgs& args) {
  TAVRIN_TRY_ARG(file_path, args.text("filePath"));
  TAVRIN_TRY_ARG(name, args.text("name"));
  TAVRIN_TRY_ARG(note, args.text("note"));
  return update_session_notes(file_path, name, note);
}

// Deleting takes the AppState, whereas restoring works from the token alone.
Result<std::string> cmd_delete_session(AppState& state, const CommandArgs& args) {
  TAVRIN_TRY_ARG(file_path, args.text("filePath"));
  return delete_session(state, file_path);
}

Result<std::string> cmd_restore_session(AppState&, const CommandArgs& args) {
  TAVRIN_TRY_ARG(token, args.text("token"));
  return restore_session(token);
}

// ---- Phone overlay ----

Result<std::string> cmd_overlay_status(AppState&, const CommandArgs& args) {
  TAVRIN_TRY_ARG(serial, args.text("serial"));
  // overlay_status yields a structured status that this body converts with overlay_status_json; a
  // failure is passed on unchanged.
  Result<OverlayStatus> status = overlay_status(serial);
  if (!status.ok()) return fail(status.error());
  return overlay_status_json(status.value());
}

Result<std::string> cmd_overlay_start(AppState& state, const CommandArgs& args) {
  TAVRIN_TRY_ARG(serial, args.text("serial"));
  Result<OverlayStatus> status = overlay_start(state, serial);
  if (!status.ok()) return fail(status.error());
  return overlay_status_json(status.value());
}

Result<std::string> cmd_overlay_stop(AppState& state, const CommandArgs& args) {
  TAVRIN_TRY_ARG(serial, args.text("serial"));
  // The outcome of overlay_stop is not inspected; the answer is always null.
  overlay_stop(state, serial);
  return std::string("null");
}

// Replaces both overlay fields in one step. "selectedMetrics" is required. An absent "renderRes"
// or a JSON null leaves render empty, so the stored render resolution is cleared rather than kept.
Result<std::string> cmd_set_overlay_config(AppState& state, const CommandArgs& args) {
  TAVRIN_TRY_ARG(selected, args.text_list("selectedMetrics"));
  std::shared_ptr<const RenderResolution> render;
  if (const JsonValue* raw = args.raw("renderRes"); raw != nullptr && !raw->is_null()) {
    // Duplicate keys inside renderRes are rejected before parsing, and the error names the
    // repeated field.
    if (std::optional<std::string> repeated = args.repeated_key_inside("renderRes")) {
      return fail(args.invalid("renderRes", "duplicate field `" + *repeated + "`"));
    }
    Result<RenderResolution> r = read_render_resolution_value(JsonValue(*raw));
    // Parse errors are wrapped by args.invalid so that they name the "renderRes" argument.
    if (!r.ok()) return fail(args.invalid("renderRes", r.error()));
    // The parsed value is stored as a shared pointer to const, so each copy of OverlayConfig, such
    // as the one the link loop takes every cycle, shares one unchanging value.
    render = std::make_shared<const RenderResolution>(std::move(r.value()));
  }
  // The result is a std::set, so a name given twice is stored once and the stored keys are sorted;
  // line order on the phone comes from LINE_ORDER, not from this set.
  std::set<std::string> keys = filter_known_metric_keys(selected);
  {
    // Both fields are replaced under one lock, so a reader never sees the new metrics paired with
    // the old render resolution.
    std::lock_guard<std::mutex> lock(state.overlay_config->mutex);
    state.overlay_config->value.selected_metrics = std::move(keys);
    state.overlay_config->value.render_resolution = std::move(render);
  }
  return std::string("null");
}

Result<std::string> cmd_mobile_reply(AppState&, const CommandArgs& args) {
  TAVRIN_TRY_ARG(id, args.text("id"));
  TAVRIN_TRY_ARG(success, args.boolean("success"));
  TAVRIN_TRY_ARG(message, args.text("message"));
  // The reply is stored and the body answers null whatever the success flag says.
  store_mobile_reply(id, success, message);
  return std::string("null");
}

// ---- Render-resolution detection ----

Result<std::string> cmd_detect_render_resolution(AppState&, const CommandArgs& args) {
  TAVRIN_TRY_ARG(serial, args.text("serial"));
  TAVRIN_TRY_ARG(target_app, args.optional_text("targetApp"));
  auto result = detect_render_resolution(serial, target_app);
  // A failed detection returns its error; a successful one is written out with
  // serialize_render_resolution.
  if (!result) return fail(result.error());
  std::string out;
  serialize_render_resolution(out, *result);
  return out;
}

#undef TAVRIN_TRY_ARG

// One row of the name-to-body table; the body is a plain function pointer, so the table can be
// constexpr.
struct BodyEntry {
  std::string_view name;
  CommandBody body;
};

// The table holds 34 entries. The lookup returns the first match, so a name listed twice would
// make its later entry unreachable.
constexpr BodyEntry BODIES[] = {
    {"get_devices", cmd_get_devices},
    {"get_device_info", cmd_get_device_info},
    {"get_running_apps", cmd_get_running_apps},
    {"enable_wifi_adb", cmd_enable_wifi_adb},
    {"connect_wifi_adb", cmd_connect_wifi_adb},
    {"disconnect_wifi_adb", cmd_disconnect_wifi_adb},
    {"capture_perfetto_trace", cmd_capture_perfetto_trace},
    {"capture_bugreport", cmd_capture_bugreport},
    {"start_monitoring", cmd_start_monitoring},
    {"stop_monitoring", cmd_stop_monitoring},
    {"is_monitoring", cmd_is_monitoring},
    {"get_recording_status", cmd_get_recording_status},
    {"clear_metrics_history", cmd_clear_metrics_history},
    {"get_metrics_history", cmd_get_metrics_history},
    {"get_perf_summary", cmd_get_perf_summary},
    {"get_run_snapshot", cmd_get_run_snapshot},
    {"get_history_update", cmd_get_history_update},
    {"get_tags", cmd_get_tags},
    {"add_tag", cmd_add_tag},
    {"clear_tags", cmd_clear_tags},
    {"record_monitor_event", cmd_record_monitor_event},
    {"save_session", cmd_save_session},
    {"list_sessions", cmd_list_sessions},
    {"load_session", cmd_load_session},
    {"summarize_session_file", cmd_summarize_session_file},
    {"update_session_notes", cmd_update_session_notes},
    {"delete_session", cmd_delete_session},
    {"restore_session", cmd_restore_session},
    {"overlay_status", cmd_overlay_status},
    {"overlay_start", cmd_overlay_start},
    {"overlay_stop", cmd_overlay_stop},
    {"set_overlay_config", cmd_set_overlay_config},
    {"mobile_reply", cmd_mobile_reply},
    {"detect_render_resolution", cmd_detect_render_resolution},
};

}  // namespace

// A linear scan over BODIES with exact, case-sensitive comparison; for example, "Get_Devices"
// finds nothing and returns nullptr.
CommandBody find_command_body(std::string_view name) {
  for (const BodyEntry& e : BODIES) {
    if (e.name == name) return e.body;
  }
  return nullptr;
}

}  // namespace tavrin
