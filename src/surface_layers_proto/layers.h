/*
 * Plain value types for one compositor snapshot: a snapshot holds layers and displays, and a layer
 * names its parent by id. Layers and displays both carry optional transforms and rectangles. An
 * optional member stays empty when the dump lacks that field, while a plain member keeps its zero
 * default. Every type compares member by member, so two decoded snapshots can be checked for
 * equality.
 */
#pragma once
// What the compositor reported of its layers and displays at one moment, as decoded from its
// protocol-buffer dump. Field names follow the compositor's own messages.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/render_resolution.h"

namespace tavrin {

// The four matrix entries and the transform type; each stays empty unless the dump carried it.
struct LayerTransform {
  std::optional<double> dsdx;
  std::optional<double> dtdx;
  std::optional<double> dsdy;
  std::optional<double> dtdy;
  std::optional<std::int32_t> type;

  friend bool operator==(const LayerTransform&, const LayerTransform&) = default;
};

// A width and height in pixels.
template <class T>
struct PixelSize {
  T width = 0;
  T height = 0;

  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct SurfaceLayer {
  std::int32_t id = 0;
  std::string name;
  std::optional<std::vector<Rect>> visible_region;
  std::uint32_t layer_stack = 0;
  std::optional<Rect> crop;
  std::optional<double> color_alpha;
  std::uint32_t flags = 0;
  std::optional<LayerTransform> transform;
  // The parent layer's id, empty when the dump gives none.
  std::optional<std::int32_t> parent;
  std::optional<PixelSize<std::uint32_t>> active_buffer;
  std::optional<std::int32_t> queued_frames;
  std::optional<Rect> hwc_frame;
  std::optional<Rect> hwc_crop;
  std::optional<std::int32_t> hwc_transform;
  // The full 64-bit frame number, taken from the varint without narrowing.
  std::optional<std::uint64_t> curr_frame;
  std::optional<LayerTransform> buffer_transform;
  std::optional<LayerTransform> effective_transform;
  std::optional<Rect> source_bounds;
  std::optional<Rect> screen_bounds;
  std::optional<std::uint32_t> owner_uid;
  std::optional<Rect> destination_frame;

  friend bool operator==(const SurfaceLayer&, const SurfaceLayer&) = default;
};

struct SurfaceDisplay {
  std::uint64_t id = 0;
  std::string name;
  std::uint32_t layer_stack = 0;
  // Signed, yet never negative once decoded, because the decoder rejects negative sides.
  std::optional<PixelSize<std::int32_t>> size;
  std::optional<Rect> layer_stack_space_rect;
  std::optional<LayerTransform> transform;
  std::optional<bool> is_virtual;

  friend bool operator==(const SurfaceDisplay&, const SurfaceDisplay&) = default;
};

struct LayersSnapshot {
  std::optional<std::int64_t> elapsed_realtime_nanos;
  std::vector<SurfaceLayer> layers;
  std::optional<bool> excludes_composition_state;
  std::vector<SurfaceDisplay> displays;

  friend bool operator==(const LayersSnapshot&, const LayersSnapshot&) = default;
};

}  // namespace tavrin
