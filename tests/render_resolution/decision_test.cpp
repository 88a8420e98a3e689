/*
 * Checks detect_render_resolution_core, which turns several observation snapshots of a target
 * package's layers into one render-resolution verdict: whether it was detected, the evidence
 * level, the chosen layer, sizes, scaling class, upscaler hints and warnings. The helpers build
 * layer, display and observation structs by hand. three() wraps one layer list in three snapshots,
 * so agreement across captures can be tested. Cases cover agreement, ties and ranking,
 * crop-to-frame scaling classes, settings lines that hint at upscaling, a changing buffer, a
 * foreign foreground app, an invalid package name, and the text-dump fallback when no protobuf
 * layers are given.
 */
#include <gtest/gtest.h>

#include <string>

#include <algorithm>
#include <cmath>
#include "render_resolution/decision.h"

namespace tavrin {
namespace {

// Package the snapshots are attributed to; the layer names below contain it as a whole token.
constexpr const char* kTarget = "com.a.b";

// Builds a layer with only an active buffer of w×h and one 10×10 visible rect; no HWC crop, frame
// or transform is set, so tests that study scaling add those fields themselves.
SurfaceLayer game_layer(std::int32_t id, std::string name, std::uint32_t w, std::uint32_t h) {
  SurfaceLayer l;
  l.id = id;
  l.name = std::move(name);
  l.active_buffer = PixelSize<std::uint32_t>{w, h};
  l.visible_region = std::vector<Rect>{{0, 0, 10, 10}};
  return l;
}

// Wraps the layers in a snapshot with one 2560×1440 display, which is where screen_width and
// screen_height in the results come from; composition state is marked present so the HWC fields
// count.
LayersSnapshot with_display(std::vector<SurfaceLayer> layers, std::int64_t elapsed) {
  LayersSnapshot s;
  s.elapsed_realtime_nanos = elapsed;
  s.excludes_composition_state = false;
  SurfaceDisplay d;
  d.id = 1;
  d.size = PixelSize<std::int32_t>{2560, 1440};
  s.displays = {d};
  s.layers = std::move(layers);
  return s;
}

// The foreground package is always the target here, so only tests that overwrite it see a
// mismatch.
ObservationSnapshot observation(std::int64_t at_ms, LayersSnapshot layers) {
  ObservationSnapshot o;
  o.captured_at_ms = at_ms;
  o.foreground_package = kTarget;
  o.layers = std::move(layers);
  return o;
}

// Three snapshots taken at 1000, t1 and t2 ms. The defaults give three distinct capture times,
// which the consistent level needs: equal t1 and t2 drop the verdict to observed.
std::vector<ObservationSnapshot> three(const std::vector<SurfaceLayer>& layers, std::int64_t t1 = 1001,
                                       std::int64_t t2 = 1002) {
  return {observation(1000, with_display(layers, 10)), observation(t1, with_display(layers, 20)),
          observation(t2, with_display(layers, 30))};
}

TEST(RenderDecision, ConsistentObservationsOfOneLayer) {
  // A SurfaceView layer seen the same way in all three captures is detected from the protobuf
  // source, with its buffer as the render size and the display as the screen.
  const auto r = detect_render_resolution_core(kTarget, three({game_layer(5, "SurfaceView[com.a.b]#0", 1920, 1080)}));
  EXPECT_TRUE(r.detected);
  EXPECT_EQ(r.evidence_level, "consistent");
  EXPECT_EQ(r.render_width, 1920u);
  EXPECT_EQ(r.buffer_height, 1080u);
  EXPECT_EQ(r.screen_width, 2560u);
  EXPECT_EQ(r.identity_status, "exact_package");
  EXPECT_EQ(r.source, "surface_proto");
  EXPECT_EQ(r.evidence.back(), "3 次独立快照中的目标、活动图层和缓冲尺寸一致");
  EXPECT_EQ(r.warning, RENDER_RESOLUTION_BASE_WARNING);
  // Each snapshot yields its own observation record, here with one candidate each.
  ASSERT_EQ(r.observations.size(), 3u);
  EXPECT_EQ(r.observations[0].status, "matched");
  EXPECT_EQ(r.observations[0].candidate_count, 1u);

  // Two equal capture times: observed, with no consistency line and no warning.
  const auto same = detect_render_resolution_core(kTarget, three({game_layer(5, "com.a.b#0", 1920, 1080)}, 1001, 1001));
  EXPECT_EQ(same.evidence_level, "observed");
  EXPECT_EQ(same.warning, RENDER_RESOLUTION_BASE_WARNING);
  for (const auto& e : same.evidence) EXPECT_EQ(e.find("次独立快照"), std::string::npos);

  // The JSON form keeps its 38 keys in order.
  std::string text;
  // Serialization appends into text; the prefix check pins the first four keys and their order,
  // with render_width coming right after the two screen keys.
  serialize_render_resolution(text, r);
  EXPECT_EQ(text.rfind(R"({"detected":true,"screen_width":2560,"screen_height":1440,"render_width":1920,)", 0), 0u)
      << text;
}

TEST(RenderDecision, AmbiguousAndRanking) {
  // Two equally ranked candidates in the last observation.
  const auto r = detect_render_resolution_core(
      kTarget, three({game_layer(1, "com.a.b#1", 1280, 720), game_layer(2, "com.a.b#2", 1920, 1080)}));
  // Equally ranked candidates of 1280×720 and 1920×1080 are not decided by picking the larger
  // area. The verdict is withheld and each candidate is listed with its buffer and crop.
  EXPECT_FALSE(r.detected);
  EXPECT_EQ(r.evidence_level, "ambiguous");
  EXPECT_EQ(r.identity_status, "ambiguous");
  EXPECT_EQ(r.evidence, (std::vector<std::string>{"存在多个同等证据候选或互相冲突的同层字段，未按面积猜测",
                                                  "候选 com.a.b#1：buffer=Some((1280, 720)), crop=None",
                                                  "候选 com.a.b#2：buffer=Some((1920, 1080)), crop=None"}));
  // The warning is the base warning plus one sentence saying that the target's active buffer could
  // not be pinned to one layer.
  EXPECT_EQ(r.warning, std::string(RENDER_RESOLUTION_BASE_WARNING) + " 当前无法唯一确认目标应用的活动缓冲。");

  // Seven equal ones: six lines, the count of all.
  std::vector<SurfaceLayer> seven;
  // Seven candidates of the same size, with ids 0 to 6.
  for (int i = 0; i < 7; ++i) seven.push_back(game_layer(i, "com.a.b#" + std::to_string(i), 100, 100));
  const auto s = detect_render_resolution_core(kTarget, three(seven));
  EXPECT_EQ(s.observations[2].candidate_count, 7u);
  std::size_t lines = 0;
  // Counts the evidence lines that start with the candidate prefix; the listing stops at six while
  // candidate_count still reports all seven.
  for (const auto& e : s.observations[2].evidence) lines += e.rfind("候选 ", 0) == 0;
  EXPECT_EQ(lines, 6u);

  // A SurfaceView name wins over an otherwise equal candidate.
  const auto sv = detect_render_resolution_core(
      kTarget, three({game_layer(1, "com.a.b#1", 1280, 720), game_layer(2, "SurfaceView[com.a.b]#0", 1920, 1080)}));
  // The SurfaceView layer is chosen even though the other layer comes first in the list. With the
  // tie gone, the level is consistent again.
  EXPECT_EQ(sv.layer_name, "SurfaceView[com.a.b]#0");
  EXPECT_EQ(sv.evidence_level, "consistent");
}

TEST(RenderDecision, ScalingClasses) {
  // Each case pairs an HWC source crop and destination frame with a transform, the expected class
  // and the per-axis ratios of crop over frame.
  const struct {
    Rect crop;
    Rect frame;
    std::uint16_t rotation;  // hwc transform code
    std::string status;
    double sx, sy;
  } cases[] = {
      {{0, 0, 1280, 720}, {0, 0, 2560, 1440}, 0, "surface_scaling", 0.5, 0.5},
      {{0, 0, 720, 1280}, {0, 0, 2560, 1440}, 4, "surface_scaling", 0.5, 0.5},  // 90°: axes exchanged
      {{0, 0, 1005, 995}, {0, 0, 1000, 1000}, 0, "one_to_one", 1.005, 0.995},
      {{0, 0, 500, 520}, {0, 0, 1000, 1000}, 0, "nonuniform_scaling", 0.5, 0.52},
      {{0, 0, 1500, 1510}, {0, 0, 1000, 1000}, 0, "surface_downscaling", 1.5, 1.51},
      {{0, 0, 995, 980}, {0, 0, 1000, 1000}, 0, "nonuniform_scaling", 0.995, 0.98},
  };
  // Worked: 1280/2560 = 0.5 on both axes gives surface_scaling. With transform 4, the 720×1280
  // crop is swapped to 1280×720 first, giving the same 0.5. The pair 1.005 and 0.995 counts as
  // one_to_one, while 0.995 with 0.98 and 0.5 with 0.52 are nonuniform. Ratios above one (1.5,
  // 1.51) are downscaling.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    SurfaceLayer l = game_layer(3, "com.a.b#3", 1280, 720);
    l.hwc_crop = c.crop;
    l.hwc_frame = c.frame;
    l.hwc_transform = c.rotation;
    const auto r = detect_render_resolution_core(kTarget, three({l}));
    EXPECT_EQ(r.upscale_status, c.status);
    // is_native is true in exactly the one_to_one case among these.
    EXPECT_EQ(r.is_native, c.status == "one_to_one");
    ASSERT_TRUE(r.scale_x.has_value());
    EXPECT_DOUBLE_EQ(*r.scale_x, c.sx);
    EXPECT_DOUBLE_EQ(*r.scale_y, c.sy);
    // scale_factor is the mean of the two axis ratios rounded to four decimals, e.g. (0.5 + 0.52)
    // / 2 = 0.51.
    EXPECT_DOUBLE_EQ(r.scale_factor, std::round((c.sx + c.sy) / 2 * 10000) / 10000);
  }
  SurfaceLayer half = game_layer(3, "com.a.b#3", 1280, 720);
  half.hwc_crop = Rect{0, 0, 1280, 720};
  half.hwc_frame = Rect{0, 0, 2560, 1440};
  half.hwc_transform = 0;
  const auto r = detect_render_resolution_core(kTarget, three({half}));
  // The evidence line reports the rotation in degrees and both axis ratios with four decimals.
  EXPECT_NE(std::find(r.evidence.begin(), r.evidence.end(), "同层 HWC 裁剪经 0° 旋转映射至目标框，源/目标轴比 0.5000 × 0.5000"),
            r.evidence.end());

  // A display destination without rotation: no scaling, said so.
  half.hwc_transform.reset();
  const auto no_rot = detect_render_resolution_core(kTarget, three({half}));
  EXPECT_EQ(no_rot.upscale_status, "unknown");
  EXPECT_EQ(no_rot.evidence.back(), "源裁剪、合成目标框或旋转信息不完整，未推断缩放");
}

TEST(RenderDecision, UpscalerHints) {
  // hint tells whether the line should count. A package joined to the key by '_' or '.', a space
  // after the colon, or an off value are all rejected, while a quoted ON is accepted.
  const struct {
    const char* line;
    bool hint;
  } cases[] = {
      {"com.a.b_fsr_enabled=1", false},
      {"com.a.b.fsr_enable=1", false},
      {"pkg com.a.b {fsr.enabled:true}", true},
      {"pkg com.a.b {fsr.enabled: true}", false},
      {"pkg com.a.b upscale=off", false},
      {"com.a.b game_sr_enable=\"ON\"", true},
      {"com.a.b x.super_resolution=enabled", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto snaps = three({game_layer(5, "com.a.b#0", 1920, 1080)});
    // Every snapshot carries the same capture under the global-settings label, padded with two
    // leading spaces and a CRLF ending.
    for (auto& s : snaps) s.captures = {{"全局设置", std::string("  ") + c.line + "\r\n"}};
    const auto r = detect_render_resolution_core(kTarget, snaps);
    if (c.hint) {
      // The evidence repeats the line without that padding, after the label and a colon, and marks
      // it as a configuration clue rather than per-frame proof.
      EXPECT_EQ(r.upscale_evidence,
                (std::vector<std::string>{std::string("全局设置：") + c.line + "（目标应用启用配置，非逐帧处理证明）"}));
      // A hint alone moves the scaling status to suspected_internal and adds a warning sentence.
      EXPECT_EQ(r.upscale_status, "suspected_internal");
      EXPECT_NE(r.warning.find("目标应用的超分启用配置仅是线索"), std::string::npos);
    } else {
      EXPECT_TRUE(r.upscale_evidence.empty());
    }
  }
}

TEST(RenderDecision, DynamicResolutionMismatchAndBadTarget) {
  auto snaps = three({game_layer(5, "com.a.b#0", 1280, 720)});
  // Only the third capture grows to 1920×1080; the change is flagged as dynamic and the reported
  // size is the latest one.
  snaps[2].layers->layers[0].active_buffer = PixelSize<std::uint32_t>{1920, 1080};
  const auto r = detect_render_resolution_core(kTarget, snaps);
  EXPECT_TRUE(r.dynamic_resolution);
  EXPECT_EQ(r.render_width, 1920u);
  EXPECT_NE(r.warning.find("多次快照中的缓冲或源裁剪尺寸变化"), std::string::npos);

  snaps = three({game_layer(5, "com.a.b#0", 1280, 720)});
  // The first capture has another app in front, so that observation is marked target_mismatch. The
  // other two give only the observed level, with a warning about unconfirmed snapshots.
  snaps[0].foreground_package = "com.other";
  const auto m = detect_render_resolution_core(kTarget, snaps);
  EXPECT_EQ(m.observations[0].status, "target_mismatch");
  EXPECT_EQ(m.evidence_level, "observed");
  EXPECT_NE(m.warning.find("部分快照未能唯一确认图层。"), std::string::npos);

  // A package with an empty segment is rejected before any snapshot is examined: one evidence
  // line, no observations and source unavailable.
  const auto bad = detect_render_resolution_core("com..b", snaps);
  EXPECT_EQ(bad.evidence, (std::vector<std::string>{"缺少有效的目标应用或观测快照"}));
  EXPECT_TRUE(bad.observations.empty());
  EXPECT_EQ(bad.source, "unavailable");
}

TEST(RenderDecision, TextDumpObservations) {
  // A text dump with one SurfaceView block stands in for missing protobuf layers; its activeBuffer
  // supplies the size and the source becomes geom_buffer.
  const std::string dump =
      "Layer [7] SurfaceView[com.a.b]#0\n  activeBuffer=[1280x720]\n  isVisible=1 frameNumber=5\n\n";
  // These snapshots carry only a capture time, the foreground package and the dump; layers stays
  // unset.
  std::vector<ObservationSnapshot> snaps(3);
  for (int i = 0; i < 3; ++i) {
    snaps[i].captured_at_ms = 1000 + i;
    snaps[i].foreground_package = kTarget;
    snaps[i].text_dump = dump;
  }
  const auto r = detect_render_resolution_core(kTarget, snaps);
  EXPECT_TRUE(r.detected);
  EXPECT_EQ(r.source, "geom_buffer");
  EXPECT_EQ(r.render_width, 1280u);
  EXPECT_EQ(r.evidence_level, "consistent");
}

}  // namespace
}  // namespace tavrin
