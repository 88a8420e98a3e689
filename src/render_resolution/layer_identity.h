#pragma once
// Which compositor layers belong to the target app, and what each of them shows: the
// candidates that the decision ranks, from decoded layers or from the text dump.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/render_resolution.h"
#include "surface_layers_proto/layers.h"

namespace tavrin {

enum class LayerVisibility : std::uint8_t { undetermined, visible, not_visible };
enum class BufferState : std::uint8_t { absent, valid, invalid };

using PixelSizeU32 = PixelSize<std::uint32_t>;

struct LayerCandidate {
  std::optional<Rect> source_crop;
  std::optional<Rect> destination_frame;
  std::optional<std::uint64_t> frame_number;
  std::string layer_name;
  std::string destination_space;  // "display", "parent" or "unknown"
  std::string identity;           // "exact_package" or "owner_uid"
  std::string source;             // "surface_proto", "geom_buffer", "hwc_source_crop", "gralloc_buffer"
  std::vector<std::string> conflicts;
  std::vector<std::string> evidence;
  std::optional<std::string> layer_id;
  std::optional<std::string> display_id;
  std::optional<PixelSizeU32> display_size;
  std::optional<PixelSizeU32> buffer;
  std::optional<PixelSizeU32> allocation;
  std::optional<std::uint16_t> rotation_degrees;
  bool frame_advanced = false;
  LayerVisibility visibility = LayerVisibility::undetermined;
  BufferState buffer_state = BufferState::absent;

  friend bool operator==(const LayerCandidate&, const LayerCandidate&) = default;
};

// Sides finite, within ten million pixels, and not inverted or empty.
bool is_valid_rect(const Rect& r);

// Both sides in 1..65536.
bool is_plausible_size(std::uint64_t width, std::uint64_t height);

// Composition transform code to degrees: 0–2 → 0, 3 → 180, 4–6 → 90, 7 → 270.
std::optional<std::uint16_t> rotation_from_transform(std::int64_t code);

// The package name stands in the text with no letter, digit, "." or "_" on either side.
bool contains_package_token(std::string_view text, std::string_view package);

LayerCandidate new_layer_candidate(std::optional<std::string> layer_id, std::string layer_name, std::string source);

std::vector<LayerCandidate> match_layer_identity(std::string_view target_package, bool uid_unique,
                                                 std::uint32_t target_uid, const LayersSnapshot& snapshot);

}  // namespace tavrin
