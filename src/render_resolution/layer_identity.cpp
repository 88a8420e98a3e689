/*
 * Turns a decoded compositor snapshot into candidate layers for the target package. For each
 * layer, the names of the layer and its ancestors decide whether it is excluded as another app's
 * component, matched by package token, or admitted only by owner uid. Each kept candidate then
 * gathers a buffer size, a crop, a destination frame and its space, visibility, a display binding,
 * rotation and evidence text. The rectangle, size, transform and token helpers are exported for
 * other code as well.
 */
#include "render_resolution/layer_identity.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "adb/adb.h"
#include "surface_layers_proto/layers_proto.h"

namespace tavrin {
namespace {

constexpr double MAX_RECT_SIDE_PX = 10'000'000.0;
// This depth limit, together with the visited set, stops long or cyclic parent chains.
constexpr std::size_t MAX_PARENT_WALK = 64;
constexpr std::uint32_t MAX_PLAUSIBLE_SIDE_PX = 65536;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Because of this boundary, target "com.a.b" does not match inside "com.a.bc" or "x.com.a.b".
bool is_token_boundary(char c) { return !(is_ascii_alnum(c) || c == '.' || c == '_'); }

bool is_hidden(const SurfaceLayer& layer) {
  // A layer counts as hidden when flag bit 0 is set or when its alpha is known and at most zero.
  return (layer.flags & 1u) != 0 || (layer.color_alpha && *layer.color_alpha <= 0.0);
}

// Names another app's package as "package/..." (a component name), so the layer is not ours.
enum class ForeignCheck { foreign, clear };

// The name is split into runs of letters, digits, ".", "/" and "_". Only the first run whose text
// before a slash is a dotted valid package decides the result. "com.other/.Main" gives foreign for
// target com.a.b. "com.a.b/com.a.b.Act" gives clear. "a/b" is skipped.
ForeignCheck check_name_for_foreign_package(std::string_view name, std::string_view target) {
  std::size_t i = 0;
  while (i < name.size()) {
    auto in_piece = [](char c) { return is_ascii_alnum(c) || c == '.' || c == '/' || c == '_'; };
    if (!in_piece(name[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < name.size() && in_piece(name[end])) ++end;
    const std::string_view piece = name.substr(i, end - i);
    i = end;
    const std::size_t slash = piece.find('/');
    if (slash == std::string_view::npos) continue;
    const std::string_view prefix = piece.substr(0, slash);
    if (prefix.empty() || prefix.find('.') == std::string_view::npos || !is_valid_package_name(prefix)) continue;
    if (prefix == target) return ForeignCheck::clear;  // the rest of this name is not examined
    return ForeignCheck::foreign;
  }
  return ForeignCheck::clear;
}

std::string size_text(const PixelSizeU32& s) { return std::to_string(s.width) + "×" + std::to_string(s.height); }

}  // namespace

bool is_valid_rect(const Rect& r) {
  for (const double side : {r.left, r.top, r.right, r.bottom}) {
    // Negative coordinates pass as long as their magnitude is within the limit.
    if (!std::isfinite(side) || std::fabs(side) > MAX_RECT_SIDE_PX) return false;
  }
  return r.right > r.left && r.bottom > r.top;
}

bool is_plausible_size(std::uint64_t width, std::uint64_t height) {
  return width >= 1 && width <= MAX_PLAUSIBLE_SIDE_PX && height >= 1 && height <= MAX_PLAUSIBLE_SIDE_PX;
}

std::optional<std::uint16_t> rotation_from_transform(std::int64_t code) {
  switch (code) {
    case 0: case 1: case 2: return 0;
    case 3: return 180;
    case 4: case 5: case 6: return 90;
    case 7: return 270;
    default: return std::nullopt;
  }
}

bool contains_package_token(std::string_view text, std::string_view package) {
  if (package.empty()) return false;
  // The search restarts one past each hit. In "com.a.bc com.a.b", the first hit fails the right
  // boundary and the second one matches.
  for (std::size_t at = text.find(package); at != std::string_view::npos; at = text.find(package, at + 1)) {
    const bool left_ok = at == 0 || is_token_boundary(text[at - 1]);
    const std::size_t after = at + package.size();
    const bool right_ok = after >= text.size() || is_token_boundary(text[after]);
    if (left_ok && right_ok) return true;
  }
  return false;
}

LayerCandidate new_layer_candidate(std::optional<std::string> layer_id, std::string layer_name, std::string source) {
  LayerCandidate c;
  c.layer_id = std::move(layer_id);
  c.layer_name = std::move(layer_name);
  c.source = std::move(source);
  // These are defaults; match_layer_identity overwrites identity and destination_space.
  c.identity = "exact_package";
  c.destination_space = "unknown";
  return c;
}

std::vector<LayerCandidate> match_layer_identity(std::string_view target_package, bool uid_unique,
                                                 std::uint32_t target_uid, const LayersSnapshot& snapshot) {
  std::vector<LayerCandidate> out;
  // An empty list, or one over MAX_LAYERS_PER_LIST, yields no candidates at all.
  if (snapshot.layers.empty() || snapshot.layers.size() > MAX_LAYERS_PER_LIST) return out;

  std::unordered_map<std::int32_t, const SurfaceLayer*> by_id;
  by_id.reserve(snapshot.layers.size());
  for (const SurfaceLayer& layer : snapshot.layers) by_id[layer.id] = &layer;  // the last one stands for its id

  const bool excludes_composition = snapshot.excludes_composition_state.value_or(false);

  for (const SurfaceLayer& layer : snapshot.layers) {
    // Own name and the names of its ancestors; hidden when any of them is.
    std::vector<std::string_view> names{layer.name};
    // The visited set is seeded with the layer's own id, so a layer that names itself as parent
    // stops at once.
    std::unordered_set<std::int32_t> visited{layer.id};
    bool hidden = is_hidden(layer);
    const SurfaceLayer* current = &layer;
    for (std::size_t depth = 0; depth < MAX_PARENT_WALK && current->parent; ++depth) {
      const std::int32_t parent_id = *current->parent;
      if (!visited.insert(parent_id).second) break;
      auto it = by_id.find(parent_id);
      // A parent missing from the list ends the walk, and the names gathered so far still count.
      if (it == by_id.end()) break;
      current = it->second;
      names.push_back(current->name);
      hidden = hidden || is_hidden(*current);
    }

    bool foreign = false;
    for (const std::string_view name : names) {
      if (check_name_for_foreign_package(name, target_package) == ForeignCheck::foreign) {
        foreign = true;
        break;
      }
    }
    // A foreign name anywhere in the chain excludes the layer, even when another name in the chain
    // matches the target.
    if (foreign) continue;

    bool name_match = false;
    for (const std::string_view name : names) name_match = name_match || contains_package_token(name, target_package);
    std::string identity;
    if (name_match) {
      // A name match is dropped only when the uid is unique, the layer has an owner uid, and the
      // two differ. Layers with no owner uid are kept.
      if (uid_unique && layer.owner_uid && *layer.owner_uid != target_uid) continue;
      identity = "exact_package";
    } else {
      // Without a name match, only equality with a unique target uid admits the layer.
      if (!(uid_unique && layer.owner_uid && *layer.owner_uid == target_uid)) continue;
      identity = "owner_uid";
    }

    LayerCandidate c = new_layer_candidate(std::to_string(layer.id), layer.name, "surface_proto");
    c.identity = identity;
    c.frame_number = layer.curr_frame;

    // An out-of-range buffer is marked invalid and its size is not stored. A missing buffer stays
    // absent.
    if (layer.active_buffer) {
      if (is_plausible_size(layer.active_buffer->width, layer.active_buffer->height)) {
        c.buffer = *layer.active_buffer;
        c.buffer_state = BufferState::valid;
      } else {
        c.buffer_state = BufferState::invalid;
      }
    }

    // When composition state is excluded, the composition crop and frame are ignored, and the
    // destination falls back to the layer's own frame in parent space.
    if (!excludes_composition && layer.hwc_crop && is_valid_rect(*layer.hwc_crop)) c.source_crop = layer.hwc_crop;
    bool destination_from_hwc = false;
    if (!excludes_composition && layer.hwc_frame && is_valid_rect(*layer.hwc_frame)) {
      c.destination_frame = layer.hwc_frame;
      destination_from_hwc = true;
    } else if (layer.destination_frame && is_valid_rect(*layer.destination_frame)) {
      c.destination_frame = layer.destination_frame;
    }

    if (hidden) {
      c.visibility = LayerVisibility::not_visible;
    } else if (excludes_composition) {
      c.visibility = LayerVisibility::undetermined;
    } else if (layer.visible_region) {
      bool any_valid = false;
      for (const Rect& r : *layer.visible_region) any_valid = any_valid || is_valid_rect(r);
      c.visibility = any_valid ? LayerVisibility::visible : LayerVisibility::not_visible;
    } else {
      // This branch is reached only when the flag is absent or false. An explicit false means not
      // visible, while an absent flag means undetermined.
      c.visibility = snapshot.excludes_composition_state ? LayerVisibility::not_visible : LayerVisibility::undetermined;
    }

    std::size_t displays_on_stack = 0;
    const SurfaceDisplay* bound = nullptr;
    for (const SurfaceDisplay& d : snapshot.displays) {
      if (d.layer_stack != layer.layer_stack) continue;
      ++displays_on_stack;
      bound = &d;
    }
    // A display id and size are set only when exactly one display shares the layer stack.
    if (displays_on_stack == 1) {
      c.display_id = std::to_string(bound->id);
      if (bound->size && is_plausible_size(static_cast<std::uint64_t>(bound->size->width),
                                           static_cast<std::uint64_t>(bound->size->height))) {
        c.display_size = PixelSizeU32{static_cast<std::uint32_t>(bound->size->width),
                                      static_cast<std::uint32_t>(bound->size->height)};
      }
    }

    if (!c.destination_frame) {
      c.destination_space = "unknown";
    } else if (destination_from_hwc) {
      // With zero displays on the stack, a composition frame is still labelled display space.
      c.destination_space = displays_on_stack <= 1 ? "display" : "unknown";
    } else {
      c.destination_space = "parent";
    }

    // An unknown transform code leaves the rotation empty.
    if (layer.hwc_transform) c.rotation_degrees = rotation_from_transform(*layer.hwc_transform);

    c.evidence.push_back("protobuf 图层 " + layer.name + "（ID " + std::to_string(layer.id) + "），" +
                         (identity == "exact_package" ? "包名或父层组件精确匹配" : "owner_uid 与目标 UID 匹配，名称身份仍有限"));
    if (c.buffer) c.evidence.push_back("活动缓冲字段：" + size_text(*c.buffer));
    if (displays_on_stack >= 2) c.evidence.push_back("同一 layer stack 对应多个显示输出，未猜测输出身份");

    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace tavrin
