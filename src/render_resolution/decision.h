#pragma once
// From three observations of the compositor to the result the tester reads: the pick of each
// observation, the buffer and crop of the last one, how it is scaled, how far the three agree,
// and hints of an upscaler in the device settings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/render_resolution.h"
#include "render_resolution/layer_identity.h"
#include "surface_layers_proto/layers.h"

namespace tavrin {

// Texts longer than this are neither parsed nor searched.
inline constexpr std::size_t MAX_DETECTION_TEXT_BYTES = 16u * 1024 * 1024;

// One side capture of device settings.
struct LabelledCapture {
  std::string label;  // "系统属性", "全局设置" or "GameManager"
  std::string text;   // empty when the command failed
};

// What one observation saw: decoded layers, or the raw text dump.
struct ObservationSnapshot {
  std::int64_t captured_at_ms = 0;
  std::optional<std::string> foreground_package;
  std::optional<LayersSnapshot> layers;
  std::string text_dump;
  std::vector<LabelledCapture> captures;
  bool uid_unique = false;
  std::uint32_t target_uid = 0;
};

inline constexpr std::string_view RENDER_RESOLUTION_BASE_WARNING = "提交缓冲和合成裁剪均不等同于游戏引擎内部渲染分辨率。";

ObservationResult make_resolution_observation(std::int64_t captured_at_ms, std::string status, std::string evidence);

// Never fails: an invalid target or unusable observations give a result that says so.
RenderResolution detect_render_resolution_core(std::string_view target_package,
                                               const std::vector<ObservationSnapshot>& snapshots);

}  // namespace tavrin
