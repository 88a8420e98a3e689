/*
 * Tests layer attribution. contains_package_token decides whether a package appears as a whole
 * token in a name. match_layer_identity walks a layers snapshot and matches layers by their own
 * name, an ancestor's name or the owner uid. It fills each candidate with buffer, crop,
 * destination, display, rotation, visibility and evidence. Cases cover token edges, parent walks
 * that loop or go too deep, absent composition state, a display binding that cannot be decided,
 * and the cap on snapshot size.
 */
#include <gtest/gtest.h>

#include "render_resolution/layer_identity.h"

namespace tavrin {
namespace {

// Only id and name are set; every other field keeps its default.
SurfaceLayer layer(std::int32_t id, std::string name) {
  SurfaceLayer l;
  l.id = id;
  l.name = std::move(name);
  return l;
}

// Pairs each candidate's name with its identity reason, so order and reason are compared in one
// vector.
std::vector<std::string> names_of(const std::vector<LayerCandidate>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.layer_name + "/" + c.identity);
  return out;
}

TEST(LayerIdentity, PackageToken) {
  // A match needs clean edges on both sides. A trailing letter, a '.debug' suffix, or a leading
  // letter or underscore all fail. A '/', '#' or ']' after the package and a '[' or space before
  // it pass. An empty package never matches.
  const struct {
    const char* text;
    const char* package;
    bool want;
  } cases[] = {
      {"com.a.b/com.a.b.Main#0", "com.a.b", true},
      {"SurfaceView[com.a.b/com.a.b.Main]#12", "com.a.b", true},
      {"com.a.bc#3", "com.a.b", false},
      {"com.a.b.debug/x", "com.a.b", false},
      {"xcom.a.b", "com.a.b", false},
      {"com.a.bc com.a.b", "com.a.b", true},  // a later occurrence with clean edges counts
      {"_com.a.b", "com.a.b", false},
      {"anything", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_package_token(c.text, c.package), c.want) << c.text;
}

TEST(LayerIdentity, AttributesLayersByNameParentAndUid) {
  LayersSnapshot snap;
  snap.layers.push_back(layer(1, "SurfaceView[com.a.b/com.a.b.Main]#12"));  // own name
  snap.layers.push_back(layer(2, "com.a.bc#3"));                            // not a token
  SurfaceLayer child = layer(3, "Bounds for child");
  // Layer 3 has no package in its name and is matched only through parent 4, which comes after it
  // in the list.
  child.parent = 4;
  snap.layers.push_back(child);
  snap.layers.push_back(layer(4, "com.a.b/com.a.b.Main#0"));  // matched through it
  SurfaceLayer hijack = layer(5, "com.a.b surface");
  hijack.parent = 6;
  snap.layers.push_back(hijack);
  snap.layers.push_back(layer(6, "com.other.app/com.other.app.Main#0"));  // foreign parent drops 5
  snap.layers.push_back(layer(7, "com.a.b/x com.other.app/y"));          // the target piece comes first
  SurfaceLayer wrong_uid = layer(8, "com.a.b#8");
  // With a unique uid, a name match whose owner uid differs (999 against 10123) is dropped, and an
  // unnamed layer with the right uid is added by uid alone.
  wrong_uid.owner_uid = 999;
  snap.layers.push_back(wrong_uid);
  SurfaceLayer by_uid = layer(9, "unnamed");
  by_uid.owner_uid = 10123;
  snap.layers.push_back(by_uid);

  // Results keep snapshot order, so layer 3 is listed before its parent 4.
  EXPECT_EQ(names_of(match_layer_identity("com.a.b", true, 10123, snap)),
            (std::vector<std::string>{"SurfaceView[com.a.b/com.a.b.Main]#12/exact_package",
                                      "Bounds for child/exact_package", "com.a.b/com.a.b.Main#0/exact_package",
                                      "com.a.b/x com.other.app/y/exact_package", "unnamed/owner_uid"}));
  // Without a unique uid the owner uid neither drops nor adds a layer.
  EXPECT_EQ(names_of(match_layer_identity("com.a.b", false, 10123, snap)).size(), 5u);
  // Here layer 8 fills the fifth slot.
  EXPECT_EQ(names_of(match_layer_identity("com.a.b", false, 10123, snap))[4], "com.a.b#8/exact_package");
}

TEST(LayerIdentity, ParentWalkEndsOnLoopsAndDepth) {
  LayersSnapshot loop;
  SurfaceLayer a = layer(1, "a");
  a.parent = 2;
  SurfaceLayer b = layer(2, "com.a.b#2");
  b.parent = 1;
  loop.layers = {a, b};
  // Layers 1 and 2 name each other as parent; the walk still ends, and layer 1 is attributed
  // through layer 2's name.
  EXPECT_EQ(match_layer_identity("com.a.b", false, 0, loop).size(), 2u);

  // The target sits 65 ancestors up: beyond the walk.
  LayersSnapshot deep;
  // Layer i's parent is i + 1, so layer 0 is 65 steps below the named layer 65 and layer 1 is 64
  // steps below it.
  for (int i = 0; i <= 65; ++i) {
    SurfaceLayer l = layer(i, i == 65 ? "com.a.b#top" : "x");
    if (i < 65) l.parent = i + 1;
    deep.layers.push_back(l);
  }
  const auto got = match_layer_identity("com.a.b", false, 0, deep);
  ASSERT_FALSE(got.empty());
  EXPECT_NE(got.front().layer_id, "0");  // layer 0 is 65 steps below the named one
  // Layer 1, at 64 steps, is still reached, so the walk reaches 64 ancestors but not 65.
  EXPECT_EQ(got.front().layer_id, "1");
}

TEST(LayerIdentity, BufferCropVisibilityDisplayAndRotation) {
  LayersSnapshot snap;
  snap.excludes_composition_state = false;
  SurfaceDisplay d0;
  // The large id must come back as the same decimal string in display_id.
  d0.id = 4619827259835644672ULL;
  d0.layer_stack = 0;
  d0.size = PixelSize<std::int32_t>{1080, 2400};
  snap.displays = {d0};

  SurfaceLayer game = layer(12, "SurfaceView[com.a.b]#0");
  game.active_buffer = PixelSize<std::uint32_t>{1280, 720};
  game.hwc_crop = Rect{0, 0, 1280, 720};
  game.hwc_frame = Rect{0, 0, 2400, 1080};
  game.hwc_transform = 5;
  // An empty rect beside a non-empty one still leaves the layer visible.
  game.visible_region = std::vector<Rect>{{0, 0, 0, 0}, {0, 0, 10, 10}};
  game.curr_frame = 77;
  snap.layers.push_back(game);

  SurfaceLayer hidden_by_parent = layer(13, "com.a.b child");
  hidden_by_parent.parent = 14;
  // A zero-sized buffer gives an invalid buffer state with no size, and the crop 20,000,000 wide
  // is dropped.
  hidden_by_parent.active_buffer = PixelSize<std::uint32_t>{0, 0};
  hidden_by_parent.hwc_crop = Rect{0, 0, 20'000'000, 1};
  hidden_by_parent.hwc_frame = Rect{5, 0, 5, 10};  // empty: the destination frame is tried
  // This frame is used because the HWC frame is empty, and it is recorded in parent space rather
  // than display space.
  hidden_by_parent.destination_frame = Rect{0, 0, 100, 100};
  hidden_by_parent.hwc_transform = 8;
  snap.layers.push_back(hidden_by_parent);
  SurfaceLayer parent = layer(14, "container");
  // A fully transparent parent makes its child not visible.
  parent.color_alpha = 0.0;
  snap.layers.push_back(parent);

  const auto got = match_layer_identity("com.a.b", false, 0, snap);
  ASSERT_EQ(got.size(), 2u);
  const LayerCandidate& g = got[0];
  // Transform 5 is expected to read as 90 degrees. The one display on layer stack 0 supplies the
  // id and size.
  EXPECT_EQ(g.buffer, (PixelSizeU32{1280, 720}));
  EXPECT_EQ(g.buffer_state, BufferState::valid);
  EXPECT_EQ(g.source_crop, (Rect{0, 0, 1280, 720}));
  EXPECT_EQ(g.destination_space, "display");
  EXPECT_EQ(g.visibility, LayerVisibility::visible);
  EXPECT_EQ(g.display_id, "4619827259835644672");
  EXPECT_EQ(g.display_size, (PixelSizeU32{1080, 2400}));
  EXPECT_EQ(g.rotation_degrees, 90);
  EXPECT_EQ(g.frame_number, 77u);
  EXPECT_EQ(g.source, "surface_proto");
  EXPECT_EQ(g.evidence, (std::vector<std::string>{"protobuf 图层 SurfaceView[com.a.b]#0（ID 12），包名或父层组件精确匹配",
                                                  "活动缓冲字段：1280×720"}));

  const LayerCandidate& h = got[1];
  EXPECT_EQ(h.buffer_state, BufferState::invalid);
  EXPECT_FALSE(h.buffer.has_value());
  EXPECT_FALSE(h.source_crop.has_value());
  EXPECT_EQ(h.destination_frame, (Rect{0, 0, 100, 100}));
  EXPECT_EQ(h.destination_space, "parent");
  EXPECT_EQ(h.visibility, LayerVisibility::not_visible);
  // Transform 8 gives no rotation.
  EXPECT_FALSE(h.rotation_degrees.has_value());

  // Without composition state: no crop, the destination only from destination_frame.
  snap.excludes_composition_state = true;
  const auto excl = match_layer_identity("com.a.b", false, 0, snap);
  // The HWC crop and frame are ignored, and the game layer has no destination_frame of its own, so
  // both stay empty. Its visibility becomes undetermined, while the child stays not visible
  // through its parent's alpha.
  EXPECT_FALSE(excl[0].source_crop.has_value());
  EXPECT_FALSE(excl[0].destination_frame.has_value());
  EXPECT_EQ(excl[0].destination_space, "unknown");
  EXPECT_EQ(excl[0].visibility, LayerVisibility::undetermined);
  EXPECT_EQ(excl[1].visibility, LayerVisibility::not_visible);

  // Two displays on the layer's stack: nothing bound, and it is said.
  snap.excludes_composition_state = false;
  // A second display on the same layer stack makes the binding undecidable.
  snap.displays.push_back(d0);
  const auto two = match_layer_identity("com.a.b", false, 0, snap);
  EXPECT_FALSE(two[0].display_id.has_value());
  EXPECT_FALSE(two[0].display_size.has_value());
  EXPECT_EQ(two[0].destination_space, "unknown");
  EXPECT_EQ(two[0].evidence.back(), "同一 layer stack 对应多个显示输出，未猜测输出身份");
}

TEST(LayerIdentity, TooManyLayersGiveNothing) {
  LayersSnapshot snap;
  // 20,001 layers exceed the cap and yield no candidates at all rather than a truncated list; at
  // 20,000, every layer matches.
  snap.layers.assign(20001, layer(1, "com.a.b#1"));
  EXPECT_TRUE(match_layer_identity("com.a.b", false, 0, snap).empty());
  snap.layers.pop_back();
  EXPECT_EQ(match_layer_identity("com.a.b", false, 0, snap).size(), 20000u);
}

}  // namespace
}  // namespace tavrin
