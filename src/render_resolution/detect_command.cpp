/*
 * Runs one render-resolution detection against a device over adb, with every adb call sharing a
 * single deadline. It first requires the target to be the app in front. It then fetches the
 * package uid listing and the three side captures on parallel threads, and parses the uid. Next it
 * takes three observations, each bracketed by foreground checks. Each observation tries the
 * protocol-buffer layer dump until that yields nothing usable, and from then on uses the text
 * dump. The snapshots go to detect_render_resolution_core, and any adb failure or change of
 * foreground aborts the whole run.
 */
#include "render_resolution/detect_command.h"

#include <array>
#include <charconv>
#include <chrono>
#include <thread>
#include <vector>

#include "adb/adb.h"
#include "device/foreground_app.h"
#include "platform/clock.h"
#include "platform/utf8.h"
#include "surface_layers_proto/layers_proto.h"

namespace tavrin {
namespace {

constexpr std::string_view NOT_IN_FRONT = "选定应用不在前台，请先打开该应用再检测";
constexpr std::string_view FRONT_CHANGED = "检测期间前台应用已变化，请在目标画面稳定后重试";

struct SideCapture {
  std::string_view label;
  std::array<std::string_view, 4> args;  // empty entries are not passed
};

// Empty args are dropped before the call, so the first entry runs as plain "shell getprop".
constexpr std::array<SideCapture, 3> SIDE_CAPTURES = {{
    {"系统属性", {"shell", "getprop", "", ""}},
    {"全局设置", {"shell", "settings", "list", "global"}},
    {"GameManager", {"shell", "dumpsys", "game", ""}},
}};

LabelledCapture run_labelled_capture(std::string_view label, const std::string& serial,
                                     const std::vector<std::string>& args, MonotonicTime deadline) {
  auto text = run_adb_text(serial, args, deadline);
  // A failed command still yields a capture under its label, with empty text.
  return LabelledCapture{std::string(label), text ? std::move(text).value() : std::string()};
}

std::string query_package_uid(const std::string& serial, const std::string& target, MonotonicTime deadline) {
  auto text = run_adb_text(serial, {"shell", "cmd", "package", "list", "packages", "-U", target}, deadline);
  // On failure the text is empty, so no line parses and uid_unique stays false.
  return text ? std::move(text).value() : std::string();
}

std::int64_t wall_clock_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock reading before the epoch is clamped to 0.
  return ms > 0 ? static_cast<std::int64_t>(ms) : 0;
}

// The observation's layers from the protocol-buffer dump, or nothing when the text dump must serve.
std::optional<LayersSnapshot> proto_observation(const std::string& serial, const std::string& target, bool uid_unique,
                                                std::uint32_t target_uid, MonotonicTime deadline) {
  auto out = run_adb_with_deadline(serial, {"exec-out", "dumpsys", "SurfaceFlinger", "--proto"}, deadline);
  // Empty or oversized output returns nothing, which makes the caller fall back to the text dump.
  if (!out || out->stdout.empty() || out->stdout.size() > MAX_LAYERS_CAPTURE_BYTES) return std::nullopt;
  FieldBudget budget;
  auto snap = decode_layers_capture(out->stdout, budget);
  if (!snap) return std::nullopt;
  bool usable = false;
  // The decoded layers are kept only if at least one matching candidate has a buffer size or a
  // composition crop.
  for (const LayerCandidate& c : match_layer_identity(target, uid_unique, target_uid, *snap)) {
    usable = usable || c.buffer || c.source_crop;
  }
  if (!usable) return std::nullopt;
  return std::move(snap).value();
}

}  // namespace

Result<std::string> check_target_foreground(const std::optional<std::string>& target, std::string_view foreground) {
  // An empty target counts as none. With no target and "com.a.b" in front, the result is
  // "com.a.b". With target "com.x", the result is the not-in-front failure.
  const std::string chosen = target && !target->empty() ? *target : std::string(foreground);
  if (!is_valid_package_name(chosen)) return fail("应用包名无效");
  if (chosen != foreground) return fail(std::string(NOT_IN_FRONT));
  return chosen;
}

std::optional<std::uint32_t> parse_uid_line(std::string_view target_package, std::string_view line) {
  const auto tokens = split_ws(line);
  // The first token must be exactly "package:" plus the target. For example, "package:com.a.b
  // uid:10123" gives 10123.
  if (tokens.empty() || tokens.front() != "package:" + std::string(target_package)) return std::nullopt;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    std::string_view t = tokens[i];
    if (t.substr(0, 4) != "uid:") continue;
    t.remove_prefix(4);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    // "uid:-5" is skipped here. "uid:12x" and values that overflow 32 bits fail the
    // full-consumption check below. Either way, later tokens are still tried.
    if (t.empty() || t.front() < '0' || t.front() > '9') continue;
    std::uint32_t uid = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), uid, 10);
    if (ec == std::errc() && p == t.data() + t.size()) return uid;
  }
  return std::nullopt;
}

Result<RenderResolution> detect_render_resolution(const std::string& serial, const std::optional<std::string>& target_app) {
  return detect_render_resolution_until(serial, target_app,
                                        monotonic_now() + std::chrono::seconds(DETECTION_DEADLINE_SECS));
}

Result<RenderResolution> detect_render_resolution_until(const std::string& serial,
                                                        const std::optional<std::string>& target_app,
                                                        MonotonicTime deadline) {

  auto front = detect_foreground_app(serial, deadline);
  if (!front) return fail(front.error());
  auto checked = check_target_foreground(target_app, *front);
  if (!checked) return fail(checked.error());
  const std::string target = std::move(checked).value();

  // The uid query and the side captures run at once; each worker returns its own text.
  std::string uid_output;
  // Each worker writes only its own slot, so no lock is needed. A slot stays empty if its worker
  // could not start or threw.
  std::array<std::optional<LabelledCapture>, SIDE_CAPTURES.size()> side;
  {
    // Leaving this block joins every jthread, so uid_output and side are read only after all
    // workers finish.
    std::vector<std::jthread> workers;
    auto start = [&workers](auto&& body) {
      try {
        workers.emplace_back(std::forward<decltype(body)>(body));
      } catch (...) {
        // A worker that cannot start contributes nothing.
      }
    };
    start([&] {
      try {
        uid_output = query_package_uid(serial, target, deadline);
      } catch (...) {
      }
    });
    for (std::size_t i = 0; i < SIDE_CAPTURES.size(); ++i) {
      // i is captured by value because the loop variable changes before the thread runs.
      start([&, i] {
        try {
          std::vector<std::string> args;
          for (const std::string_view a : SIDE_CAPTURES[i].args) {
            if (!a.empty()) args.emplace_back(a);
          }
          side[i] = run_labelled_capture(SIDE_CAPTURES[i].label, serial, args, deadline);
        } catch (...) {
        }
      });
    }
  }
  std::vector<LabelledCapture> captures;
  for (auto& c : side) {
    if (c) captures.push_back(std::move(*c));
  }

  std::optional<std::uint32_t> target_uid;
  bool uid_unique = false;
  // uid_unique holds only when some line parses and every parsed uid is equal. With 10123 and
  // 10123 it is true. With 10123 and then 10200 it is false, and target_uid keeps 10123.
  for (const std::string_view line : split_lines(uid_output)) {
    const auto uid = parse_uid_line(target, line);
    if (!uid) continue;
    if (!target_uid) {
      target_uid = uid;
      uid_unique = true;
    } else if (*uid != *target_uid) {
      uid_unique = false;
    }
  }

  bool proto_mode = true;
  std::vector<ObservationSnapshot> snapshots;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      // The gap is capped by the time left and never goes negative, so past the deadline there is
      // no sleep.
      const auto left = deadline - monotonic_now();
      std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(
          std::chrono::milliseconds(OBSERVATION_GAP_MS), std::max<std::chrono::nanoseconds>(left, {})));
    }
    auto before = detect_foreground_app(serial, deadline);
    if (!before) return fail(before.error());
    // The check before reports the not-in-front message, while the check after reports that the
    // foreground changed during capture.
    if (auto again = check_target_foreground(target, *before); !again) return fail(again.error());

    ObservationSnapshot snap;
    if (proto_mode) snap.layers = proto_observation(serial, target, uid_unique, target_uid.value_or(0), deadline);
    if (!snap.layers) {
      auto text = run_adb_text(serial, {"shell", "dumpsys", "SurfaceFlinger"}, deadline);
      if (!text) return fail(text.error());
      snap.text_dump = std::move(text).value();
      // After one fallback, later observations skip the proto attempt and go straight to the text
      // dump.
      proto_mode = false;
    }

    auto after = detect_foreground_app(serial, deadline);
    if (!after) return fail(after.error());
    if (*after != target) return fail(std::string(FRONT_CHANGED));
    snap.captured_at_ms = wall_clock_ms();
    snap.foreground_package = *after;
    // The same side captures and uid facts are copied into every snapshot.
    snap.captures = captures;
    snap.uid_unique = uid_unique;
    snap.target_uid = target_uid.value_or(0);
    snapshots.push_back(std::move(snap));
  }
  return detect_render_resolution_core(target, snapshots);
}

}  // namespace tavrin
