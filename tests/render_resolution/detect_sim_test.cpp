// The whole detection against the simulated phone through the real adb: protocol-buffer and
// text captures, the scenes a tester meets, and the ways a phone can let it down.
#include <gtest/gtest.h>

#include <chrono>

#include "phone_sim/phone_sim.h"
#include "render_resolution/detect_command.h"

namespace tavrin {
namespace {

using testing::PhoneSim;

constexpr const char* kGame = "com.miHoYo.Yuanshen";  // in front on the default profile (1080 × 2400)

// Starts the simulated phone with its default profile. A start failure is recorded, but the null
// pointer is still returned, so the caller's ASSERT_TRUE ends the test.
std::unique_ptr<PhoneSim> start_sim() {
  std::string error;
  auto sim = PhoneSim::start({}, &error);
  if (!sim) ADD_FAILURE() << "simulated phone did not start: " << error;
  return sim;
}

// Counts recorded adb commands that contain needle. The log keeps growing across calls, so callers
// take differences around a single detection.
std::size_t count_commands(const PhoneSim& sim, std::string_view needle) {
  std::size_t n = 0;
  for (const auto& c : sim.commands()) n += c.find(needle) != std::string::npos;
  return n;
}

TEST(RenderResolutionSim, ScenesThroughEachCapturePath) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  // Each scene lists its simulator settings and the expected verdict. On the 1080×2400 default
  // screen, 810×1800 is the 0.75 reset scale and 540×1200 is the 0.5 one.
  const struct {
    const char* what;
    const char* set;  // local settings of the scene
    bool detected;
    unsigned render_w, render_h;
    const char* source;
    const char* upscale_status;
    const char* evidence_level;
  } cases[] = {
      {"scaled buffer, snapshot", R"({"op":"set","sf_proto":"snapshot"})", true, 810, 1800, "surface_proto",
       "surface_scaling", "consistent"},
      {"native, trace with magic", R"({"op":"set","sf_proto":"trace","render_scale":1.0})", true, 1080, 2400,
       "surface_proto", "one_to_one", "consistent"},
      {"bare layer list", R"({"op":"set","sf_proto":"bare","render_scale":0.5})", true, 540, 1200, "surface_proto",
       "surface_scaling", "consistent"},
      {"rotated crop", R"({"op":"set","sf_proto":"snapshot","render_scale":1.0,"sf_crop":[0,0,2400,1080],"sf_transform":4})",
       true, 1080, 2400, "surface_proto", "one_to_one", "consistent"},
      {"cropped buffer", R"({"op":"set","sf_proto":"snapshot","render_scale":1.0,"sf_crop":[0,0,540,1200]})", true,
       1080, 2400, "surface_proto", "surface_scaling", "consistent"},
      {"no protobuf output: text dump", R"({"op":"set","sf_proto":"missing"})", true, 810, 1800, "geom_buffer",
       "surface_scaling", "consistent"},
      {"corrupt protobuf: text dump", R"({"op":"set","sf_proto":"corrupt"})", true, 810, 1800, "geom_buffer",
       "surface_scaling", "consistent"},
      {"two equal surfaces", R"({"op":"set","sf_proto":"snapshot","sf_ambiguous":true})", false, 0, 0, "unavailable",
       "unknown", "ambiguous"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts every scene setting back to its default first, because the simulator keeps settings
    // between control calls; the scene then overrides only what it needs.
    sim->control(R"({"op":"set","sf_proto":"snapshot","render_scale":0.75,"sf_crop":null,"sf_transform":0,"sf_ambiguous":false,"render_scales":null})");
    sim->control(c.set);
    const std::size_t proto_before = count_commands(*sim, "--proto");
    // Runs the full detection over adb for the named package. ok() only means the run finished;
    // the ambiguous scene is ok yet not detected.
    auto r = detect_render_resolution(sim->serial(), std::string(kGame));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->detected, c.detected);
    EXPECT_EQ(r->render_width, c.render_w);
    EXPECT_EQ(r->render_height, c.render_h);
    EXPECT_EQ(r->source, c.source);
    EXPECT_EQ(r->upscale_status, c.upscale_status);
    EXPECT_EQ(r->evidence_level, c.evidence_level);
    EXPECT_EQ(r->observations.size(), 3u);
    EXPECT_EQ(r->observed_package, kGame);
    // A uid for the target is resolved in every scene, the ambiguous one included.
    EXPECT_TRUE(r->target_uid.has_value());
    // adb quotes the words of exec-out commands, hence the bare "--proto".
    // A failing protobuf capture is tried once, then the text dump serves the rest.
    const std::size_t proto_calls = count_commands(*sim, "--proto") - proto_before;
    // Otherwise each of the three snapshots makes its own protobuf call.
    EXPECT_EQ(proto_calls, std::string(c.source) == "geom_buffer" ? 1u : 3u);
  }
}

TEST(RenderResolutionSim, ChangingResolutionAndUpscalerHints) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  // Per-capture scales of 0.5, 0.5 and 0.75 make the buffer grow in the last snapshot, so the run
  // is dynamic and reports 0.75 × 1080 = 810.
  sim->control(R"({"op":"set","render_scales":[0.5,0.5,0.75]})");
  // Stores a global setting whose value names the game and an fsr_enabled flag. The inner quotes
  // keep the value a single argument for the phone's shell, and adb must exit with 0.
  ASSERT_EQ(sim->adb({"-s", sim->serial(), "shell", "settings", "put", "global", "game_fsr_enabled",
                      std::string("'") + kGame + " fsr_enabled=1'"}),
            0);
  auto r = detect_render_resolution(sim->serial(), std::nullopt);  // the app in front
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->dynamic_resolution);
  EXPECT_EQ(r->render_width, 810u);
  EXPECT_EQ(r->target_package, kGame);
  // Exactly one upscale hint is found, and it comes from the global-settings capture.
  ASSERT_EQ(r->upscale_evidence.size(), 1u);
  EXPECT_NE(r->upscale_evidence[0].find("全局设置："), std::string::npos);
  EXPECT_NE(r->warning.find("目标应用的超分启用配置仅是线索"), std::string::npos);
}

TEST(RenderResolutionSim, RefusalsAndDeadline) {
  auto sim = start_sim();
  ASSERT_TRUE(sim);
  // A well-formed package that is not in front ends in an error, not a verdict.
  auto not_front = detect_render_resolution(sim->serial(), std::string("com.tencent.mm"));
  ASSERT_FALSE(not_front.ok());
  EXPECT_EQ(not_front.error(), "选定应用不在前台，请先打开该应用再检测");
  auto bad = detect_render_resolution(sim->serial(), std::string("com..x"));
  EXPECT_EQ(bad.error(), "应用包名无效");
  EXPECT_EQ(count_commands(*sim, "SurfaceFlinger"), 0u);  // refused before any capture

  // A phone whose compositor never answers: the deadline ends the detection with its text.
  sim->control(R"({"op":"fault","kind":"hang","command":"SurfaceFlinger"})");
  const auto started = std::chrono::steady_clock::now();
  // The deadline is 1.5 s on the monotonic clock. The hang fault stalls compositor commands, so
  // only the deadline can end the run.
  auto slow = detect_render_resolution_until(sim->serial(), std::string(kGame),
                                             monotonic_now() + std::chrono::milliseconds(1500));
  EXPECT_EQ(slow.error(), "分辨率检测超时，请在应用画面稳定后重试");
  // A wall time under ten seconds shows the hung command was abandoned rather than waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tavrin
