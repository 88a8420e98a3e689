/*
 * Estimates a target package's render resolution from exactly three observation snapshots.
 * detect_render_resolution_core passes each snapshot in order to analyse, which filters candidate
 * layers and marks frame advancement using a frame-number map shared across the calls. analyse
 * then ranks the candidates and yields either a single pick or an ambiguous result. The last
 * snapshot's pick defines the reported layer and sizes. The earlier picks are compared for size
 * changes and layer switches, and full agreement upgrades the evidence level. Upscaler hints are
 * scraped from labelled text captures, and a display-space pick also gets scale ratios derived
 * from its source crop and destination frame.
 */
#include "render_resolution/decision.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <tuple>
#include <unordered_map>

#include "adb/adb.h"
#include "platform/utf8.h"
#include "render_resolution/text_dump.h"

namespace tavrin {
namespace {

// A setting key matches a keyword in one of three ways: it equals the keyword, it ends with the
// keyword after a '.', or it ends with the keyword followed by one of the enable suffixes.
constexpr std::array<std::string_view, 7> UPSCALER_KEYWORDS = {"fsr",         "upscale", "upscaler", "super_resolution",
                                                               "game_sr",     "gamesr",  "ai_sr"};
constexpr std::array<std::string_view, 4> UPSCALER_ENABLE_SUFFIXES = {"_enable", "_enabled", ".enable", ".enabled"};
// Values are compared after lowercasing and trim_quotes, so "TRUE" and "'on'" both count.
constexpr std::array<std::string_view, 4> TRUTHY_SETTING_VALUES = {"1", "on", "true", "enabled"};
// The cap covers all snapshots together; collection returns as soon as it is reached.
constexpr std::size_t MAX_UPSCALE_HINTS = 12;
constexpr std::size_t MAX_HINT_LINE_BYTES = 8192;
// Only the first six tied candidates are described in evidence; candidate_count still counts every
// kept candidate.
constexpr std::size_t MAX_AMBIGUOUS_LISTED = 6;
// Detection requires exactly this many snapshots. The same constant judges whether every snapshot
// produced a pick.
constexpr std::size_t OBSERVATIONS_PER_DETECTION = 3;

// pick is set only when one candidate won outright with no conflicts.
struct SnapshotAnalysis {
  ObservationResult observation;
  std::optional<LayerCandidate> pick;
};

// Identifies a layer across snapshots, e.g. id "42" on display "0" gives "42:0". When the id is
// absent, the name is used instead.
std::string layer_key(const LayerCandidate& c) {
  return c.layer_id.value_or(c.layer_name) + ":" + c.display_id.value_or("?");
}

// Rounded half away from zero; NaN gives 0 and anything out of range the largest value.
std::int64_t milli_pixels(double px) {
  // Example: 1079.9996 px becomes 1079999.6, which rounds to 1080000. Crops that agree to three
  // decimals therefore compare equal.
  const double v = std::round(px * 1000.0);
  if (std::isnan(v)) return 0;
  // 9.2233720368547758e18 is 2^63, and the cast is defined only below it.
  if (v >= 9.2233720368547758e18 || v < -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

std::pair<std::int64_t, std::int64_t> crop_milli_size(const Rect& r) {
  return {milli_pixels(r.right - r.left), milli_pixels(r.bottom - r.top)};
}

// Produces evidence text such as "Some((1920, 1080))".
std::string some_pair(std::int64_t a, std::int64_t b) {
  return "Some((" + std::to_string(a) + ", " + std::to_string(b) + "))";
}

// Prints four decimals, e.g. 0.6667 for 2/3. Values whose fixed form does not fit 64 bytes produce
// "NaN".
std::string fixed4(double v) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
  return ec == std::errc() ? std::string(buf, p) : std::string("NaN");
}

double round4(double v) { return std::round(v * 10000.0) / 10000.0; }

// Hidden layers, invalid buffers and candidates with no size source (buffer, crop or allocation)
// never compete.
bool is_kept(const LayerCandidate& c) {
  return (c.visibility == LayerVisibility::visible || c.visibility == LayerVisibility::undetermined) &&
         (c.buffer_state == BufferState::valid || c.buffer_state == BufferState::absent) &&
         (c.buffer || c.source_crop || c.allocation);
}

// The tuple compares lexicographically. An exact_package candidate therefore beats any other, even
// one that is visible and advancing frames. Ties need all six flags equal.
auto rank_key(const LayerCandidate& c) {
  return std::make_tuple(c.identity == "exact_package", c.visibility == LayerVisibility::visible, c.frame_advanced,
                         c.buffer_state == BufferState::valid, c.layer_name.find("SurfaceView") != std::string::npos,
                         c.buffer.has_value());
}

SnapshotAnalysis analyse(std::string_view target, const ObservationSnapshot& snap,
                         std::unordered_map<std::string, std::uint64_t>& frame_memory) {
  SnapshotAnalysis out;
  // A missing foreground package passes this check; only a known, different one fails.
  if (snap.foreground_package && *snap.foreground_package != target) {
    out.observation =
        make_resolution_observation(snap.captured_at_ms, "target_mismatch", "快照中的前台应用与请求目标不一致");
    return out;
  }
  if (snap.text_dump.size() > MAX_DETECTION_TEXT_BYTES) {
    out.observation = make_resolution_observation(snap.captured_at_ms, "unavailable", "SurfaceFlinger 文本超过分析上限");
    return out;
  }
  // Structured layers are preferred. The text dump is parsed only when they are absent.
  std::vector<LayerCandidate> all = snap.layers
                                        ? match_layer_identity(target, snap.uid_unique, snap.target_uid, *snap.layers)
                                        : parse_layer_text_dump(target, snap.text_dump);
  std::vector<LayerCandidate> kept;
  for (LayerCandidate& c : all) {
    if (is_kept(c)) kept.push_back(std::move(c));
  }
  if (kept.empty()) {
    // Clearing the map means advancement is detected only between consecutive snapshots that both
    // kept candidates.
    frame_memory.clear();
    out.observation = make_resolution_observation(snap.captured_at_ms, "unavailable",
                                                  "未发现与目标身份匹配的可用活动缓冲或同层 HWC 裁剪");
    return out;
  }

  for (LayerCandidate& c : kept) {
    if (!c.frame_number) continue;
    auto it = frame_memory.find(layer_key(c));
    // The number must strictly increase since the previous snapshot, e.g. 100 then 103 counts but
    // 103 then 103 does not. Candidates in the first snapshot are never marked.
    if (it != frame_memory.end() && it->second < *c.frame_number) {
      c.frame_advanced = true;
      c.evidence.emplace_back("同一图层的帧号在独立快照间递增");
    }
  }
  // The map is replaced rather than merged, so only the immediately preceding snapshot is
  // remembered.
  frame_memory.clear();
  for (const LayerCandidate& c : kept) {
    if (c.frame_number) frame_memory[layer_key(c)] = *c.frame_number;
  }

  // kept is non-empty here, so front() is valid.
  auto best = rank_key(kept.front());
  for (const LayerCandidate& c : kept) best = std::max(best, rank_key(c));
  std::vector<const LayerCandidate*> best_set;
  for (const LayerCandidate& c : kept) {
    if (rank_key(c) == best) best_set.push_back(&c);
  }

  // A tie or a conflicted winner is reported as ambiguous. No tie-break by area is attempted.
  if (best_set.size() > 1 || !best_set.front()->conflicts.empty()) {
    out.observation = make_resolution_observation(snap.captured_at_ms, "ambiguous",
                                                  "存在多个同等证据候选或互相冲突的同层字段，未按面积猜测");
    out.observation.candidate_count = kept.size();
    for (std::size_t i = 0; i < best_set.size() && i < MAX_AMBIGUOUS_LISTED; ++i) {
      const LayerCandidate& c = *best_set[i];
      const std::string buffer = c.buffer ? some_pair(c.buffer->width, c.buffer->height) : "None";
      std::string crop = "None";
      if (c.source_crop) {
        const auto [w, h] = crop_milli_size(*c.source_crop);
        crop = some_pair(w, h);
      }
      out.observation.evidence.push_back("候选 " + c.layer_name + "：buffer=" + buffer + ", crop=" + crop);
      out.observation.evidence.insert(out.observation.evidence.end(), c.conflicts.begin(), c.conflicts.end());
    }
    return out;
  }

  const LayerCandidate& pick = *best_set.front();
  ObservationResult& o = out.observation;
  // Capture times of zero or below are recorded as 0.
  o.timestamp_ms = snap.captured_at_ms > 0 ? static_cast<std::uint64_t>(snap.captured_at_ms) : 0;
  // The status follows the strongest size source. is_kept guarantees at least one of the three
  // exists.
  o.status = pick.buffer ? "matched" : pick.source_crop ? "crop_only" : "allocation_only";
  o.layer_id = pick.layer_id;
  o.layer_name = pick.layer_name;
  o.display_id = pick.display_id;
  o.source_crop = pick.source_crop;
  o.destination_frame = pick.destination_frame;
  o.destination_space = pick.destination_space;
  o.rotation_degrees = pick.rotation_degrees;
  o.evidence = pick.evidence;
  if (pick.buffer) {
    o.buffer_width = pick.buffer->width;
    o.buffer_height = pick.buffer->height;
  }
  o.candidate_count = kept.size();
  // The pick is copied because kept is local to this call.
  out.pick = pick;
  return out;
}

// Example: "debug.game_sr.enable" has tail 7+7=14, substr(6,7) is "game_sr", and the key ends with
// ".enable", so it matches. "vendor.fsr" matches by the dot rule. "myfsr" matches nothing.
bool key_matches_upscaler(std::string_view key) {
  for (const std::string_view kw : UPSCALER_KEYWORDS) {
    if (key == kw) return true;
    if (key.size() > kw.size() && key.ends_with(kw) && key[key.size() - kw.size() - 1] == '.') return true;
    for (const std::string_view suffix : UPSCALER_ENABLE_SUFFIXES) {
      const std::size_t tail = kw.size() + suffix.size();
      if (key.size() >= tail && key.substr(key.size() - tail, kw.size()) == kw && key.ends_with(suffix)) return true;
    }
  }
  return false;
}

// Strips runs of quote and bracket characters from both ends, e.g. "['on']" becomes "on".
std::string_view trim_quotes(std::string_view s) {
  auto strip = [](char c) { return c == '"' || c == '\'' || c == '[' || c == ']'; };
  while (!s.empty() && strip(s.front())) s.remove_prefix(1);
  while (!s.empty() && strip(s.back())) s.remove_suffix(1);
  return s;
}

// Example: "persist.fsr_enabled=1" splits at '=' into key "persist.fsr_enabled", which matches
// "fsr"+"_enabled", and value "1", which is truthy.
bool line_is_upscaler_hint(std::string_view line) {
  const std::string lower = ascii_lower(line);
  // Segments between white space and , ; { }.
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  std::size_t i = 0;
  const std::string_view text(lower);
  while (i < text.size()) {
    const std::size_t ws = white_space_length_at(text, i);
    const bool sep = ws != 0 || text[i] == ',' || text[i] == ';' || text[i] == '{' || text[i] == '}';
    if (!sep) {
      ++i;
      continue;
    }
    if (i > start) segments.push_back(text.substr(start, i - start));
    // Skips the whole white-space run measured by white_space_length_at, or else the single
    // separator.
    i += ws != 0 ? ws : 1;
    start = i;
  }
  // Keeps the segment after the last separator.
  if (start < text.size()) segments.push_back(text.substr(start));

  for (const std::string_view seg : segments) {
    std::size_t cut = seg.find('=');
    // '=' is preferred, so "a:b=1" splits at '=' and gives key "a:b".
    if (cut == std::string_view::npos) cut = seg.find(':');
    if (cut == std::string_view::npos) continue;
    const std::string_view key = trim_quotes(seg.substr(0, cut));
    const std::string_view value = trim_quotes(seg.substr(cut + 1));
    if (!key_matches_upscaler(key)) continue;
    for (const std::string_view truthy : TRUTHY_SETTING_VALUES) {
      if (value == truthy) return true;
    }
  }
  return false;
}

// Skips oversized captures, overlong lines and lines without the target's package token. It
// removes duplicate hints by their full text, including the capture label.
std::vector<std::string> collect_upscale_hints(std::string_view target, const std::vector<ObservationSnapshot>& snaps) {
  std::vector<std::string> hints;
  for (const ObservationSnapshot& snap : snaps) {
    for (const LabelledCapture& capture : snap.captures) {
      if (capture.text.size() > MAX_DETECTION_TEXT_BYTES) continue;
      for (const std::string_view line : split_lines(capture.text)) {
        if (line.size() > MAX_HINT_LINE_BYTES || !contains_package_token(line, target)) continue;
        if (!line_is_upscaler_hint(line)) continue;
        std::string hint = capture.label + "：" + std::string(trim_ws(line)) + "（目标应用启用配置，非逐帧处理证明）";
        bool seen = false;
        for (const std::string& h : hints) seen = seen || h == hint;
        if (seen) continue;
        hints.push_back(std::move(hint));
        if (hints.size() >= MAX_UPSCALE_HINTS) return hints;
      }
    }
  }
  return hints;
}

// Crops are compared in milli-pixels. Allocation sizes are not compared.
bool sizes_differ(const LayerCandidate& a, const LayerCandidate& b) {
  if (a.buffer.has_value() != b.buffer.has_value()) return true;
  if (a.buffer && (a.buffer->width != b.buffer->width || a.buffer->height != b.buffer->height)) return true;
  if (a.source_crop.has_value() != b.source_crop.has_value()) return true;
  return a.source_crop && crop_milli_size(*a.source_crop) != crop_milli_size(*b.source_crop);
}

// Example: crop 1280×720, frame 1920×1080 and rotation 0 give sx=sy=0.6667, which yields
// surface_scaling with scale_factor 0.6667.
void apply_scaling(RenderResolution& r, const LayerCandidate& p) {
  if (!p.source_crop || !p.destination_frame || !p.rotation_degrees) {
    r.evidence.emplace_back("源裁剪、合成目标框或旋转信息不完整，未推断缩放");
    return;
  }
  double cw = p.source_crop->right - p.source_crop->left;
  double ch = p.source_crop->bottom - p.source_crop->top;
  const double fw = p.destination_frame->right - p.destination_frame->left;
  const double fh = p.destination_frame->bottom - p.destination_frame->top;
  // At 90 and 270 degrees the crop's axes are swapped before being compared with the frame.
  if (*p.rotation_degrees % 180 == 90) std::swap(cw, ch);
  const double sx = cw / fw;
  const double sy = ch / fh;
  // Zero or negative frame sizes give infinite or non-positive ratios. The function then returns
  // without scales and without evidence.
  if (!std::isfinite(sx) || !std::isfinite(sy) || !(sx > 0.0) || !(sy > 0.0)) return;
  r.scale_x = round4(sx);
  r.scale_y = round4(sy);
  r.scale_factor = round4((sx + sy) / 2.0);
  r.buffer_scale = r.scale_factor;
  std::string scaling;
  if (std::fabs(sx - 1.0) <= 0.01 && std::fabs(sy - 1.0) <= 0.01) {
    scaling = "one_to_one";
    r.is_native = true;
  } else if (std::fabs(sx - sy) / std::max(sx, sy) > 0.02) {
    scaling = "nonuniform_scaling";
  } else if (sx < 0.99 && sy < 0.99) {
    scaling = "surface_scaling";
  } else if (sx > 1.01 && sy > 1.01) {
    scaling = "surface_downscaling";
  } else {
    // This branch is reached, for example, by sx 0.985 and sy 1.0: not within 1% of one, only 1.5%
    // apart, and not both below 0.99.
    scaling = "nonuniform_scaling";
  }
  r.upscale_status = scaling;
  r.evidence.push_back("同层 HWC 裁剪经 " + std::to_string(*p.rotation_degrees) + "° 旋转映射至目标框，源/目标轴比 " +
                       fixed4(sx) + " × " + fixed4(sy));
}

}  // namespace

// The result carries exactly one evidence entry. Capture times of zero or below become 0.
ObservationResult make_resolution_observation(std::int64_t captured_at_ms, std::string status, std::string evidence) {
  ObservationResult o;
  o.timestamp_ms = captured_at_ms > 0 ? static_cast<std::uint64_t>(captured_at_ms) : 0;
  o.status = std::move(status);
  o.evidence.push_back(std::move(evidence));
  return o;
}

RenderResolution detect_render_resolution_core(std::string_view target_package,
                                               const std::vector<ObservationSnapshot>& snapshots) {
  RenderResolution r;
  r.source = "unavailable";
  r.confidence_label = "none";
  r.upscale_status = "unknown";
  r.warning = std::string(RENDER_RESOLUTION_BASE_WARNING);
  r.target_package = std::string(target_package);
  r.identity_status = "unknown";
  r.destination_space = "unknown";
  r.evidence_level = "unavailable";
  // On an invalid package or a snapshot count other than three, the result keeps all the defaults
  // set above.
  if (!is_valid_package_name(target_package) || snapshots.size() != OBSERVATIONS_PER_DETECTION) {
    r.evidence.emplace_back("缺少有效的目标应用或观测快照");
    return r;
  }

  std::unordered_map<std::string, std::uint64_t> frame_memory;
  std::vector<SnapshotAnalysis> analyses;
  // Order matters: frame advancement is judged against the preceding element.
  for (const ObservationSnapshot& snap : snapshots) analyses.push_back(analyse(target_package, snap, frame_memory));

  const ObservationSnapshot& last_snap = snapshots.back();
  r.observed_package = last_snap.foreground_package;
  // target_uid is set only when the last snapshot bound the uid uniquely.
  if (last_snap.uid_unique) r.target_uid = last_snap.target_uid;
  for (const SnapshotAnalysis& a : analyses) r.observations.push_back(a.observation);
  r.upscale_evidence = collect_upscale_hints(target_package, snapshots);

  const SnapshotAnalysis& last = analyses.back();
  // Only the last snapshot can supply the result. Picks from earlier snapshots are never
  // substituted.
  if (!last.pick) {
    if (last.observation.status == "ambiguous") {
      r.evidence_level = "ambiguous";
      r.identity_status = "ambiguous";
    }
    r.evidence.insert(r.evidence.end(), last.observation.evidence.begin(), last.observation.evidence.end());
    r.warning += " 当前无法唯一确认目标应用的活动缓冲。";
    return r;
  }

  const LayerCandidate& p = *last.pick;
  r.layer_id = p.layer_id;
  r.layer_name = p.layer_name;
  r.display_id = p.display_id;
  r.source_crop = p.source_crop;
  r.destination_frame = p.destination_frame;
  r.destination_space = p.destination_space;
  r.rotation_degrees = p.rotation_degrees;
  r.identity_status = p.identity;
  r.source = p.source;
  r.evidence.insert(r.evidence.end(), p.evidence.begin(), p.evidence.end());
  if (p.display_size) {
    r.screen_width = p.display_size->width;
    r.screen_height = p.display_size->height;
  }
  if (p.buffer) {
    r.detected = true;
    r.render_width = r.buffer_width = p.buffer->width;
    r.render_height = r.buffer_height = p.buffer->height;
    // Only exact_package identity reaches "observed".
    r.evidence_level = p.identity == "exact_package" ? "observed" : "limited";
  } else {
    r.evidence_level = "limited";
    r.warning += " 仅有裁剪或分配记录，提交缓冲尺寸仍未知。";
  }

  std::vector<const LayerCandidate*> picks;
  for (const SnapshotAnalysis& a : analyses) {
    if (a.pick) picks.push_back(&*a.pick);
  }
  // Picks are compared pairwise with gaps skipped. Picks from snapshots 1 and 3 are compared when
  // 2 had none.
  for (std::size_t i = 1; i < picks.size(); ++i) {
    r.dynamic_resolution = r.dynamic_resolution || sizes_differ(*picks[i - 1], *picks[i]);
  }
  const std::string last_key = layer_key(p);
  bool layer_switch = false;
  // This is true if any pick's layer differs from the last pick's layer.
  for (const LayerCandidate* pick : picks) layer_switch = layer_switch || layer_key(*pick) != last_key;

  auto two_checks = [&] {
    if (layer_switch) r.warning += " 观测期间发生图层切换，结果不代表稳定的同一图层。";
    if (picks.size() != OBSERVATIONS_PER_DETECTION) r.warning += " 部分快照未能唯一确认图层。";
  };
  if (r.dynamic_resolution) {
    r.warning += " 多次快照中的缓冲或源裁剪尺寸变化；这里展示最后一次，不能据此判定引擎内部动态分辨率。";
    two_checks();
  } else if (r.detected && picks.size() == OBSERVATIONS_PER_DETECTION) {
    if (layer_switch) {
      r.warning += " 观测期间发生图层切换，结果不代表稳定的同一图层。";
    } else {
      bool consistent = true;
      // Capture times must strictly increase, and so must elapsed realtime when both snapshots
      // report it. Every pick must also be visible, with a valid buffer and exact_package
      // identity.
      for (std::size_t i = 1; i < snapshots.size(); ++i) {
        consistent = consistent && snapshots[i].captured_at_ms > snapshots[i - 1].captured_at_ms;
        const auto& a = snapshots[i - 1].layers;
        const auto& b = snapshots[i].layers;
        if (a && b && a->elapsed_realtime_nanos && b->elapsed_realtime_nanos) {
          consistent = consistent && *b->elapsed_realtime_nanos > *a->elapsed_realtime_nanos;
        }
      }
      for (const LayerCandidate* pick : picks) {
        consistent = consistent && pick->visibility == LayerVisibility::visible &&
                     pick->buffer_state == BufferState::valid && pick->identity == "exact_package";
      }
      if (consistent) {
        r.evidence_level = "consistent";
        r.evidence.push_back(std::to_string(OBSERVATIONS_PER_DETECTION) + " 次独立快照中的目标、活动图层和缓冲尺寸一致");
      }
    }
  } else {
    // Reached when the sizes are steady but the last pick has no buffer or some snapshot lacked a
    // pick.
    two_checks();
  }

  if (p.visibility == LayerVisibility::undetermined) {
    r.evidence.emplace_back("快照未提供可见性，未把尺寸当作已验证的当前显示画面");
  }
  if (!p.display_size) r.evidence.emplace_back("未唯一绑定图层所属显示输出，未用默认 wm size 代替");
  // Scaling is inferred only for picks whose destination space is display.
  if (p.destination_space == "display") apply_scaling(r, p);
  // Hints set suspected_internal only when apply_scaling left the status unknown.
  if (r.upscale_status == "unknown" && !r.upscale_evidence.empty()) r.upscale_status = "suspected_internal";
  if (!r.upscale_evidence.empty()) r.warning += " 目标应用的超分启用配置仅是线索，不能证明当前帧经过超分处理。";
  return r;
}

}  // namespace tavrin
