/*
 * Tests for decode_layers_capture, which reads a SurfaceFlinger layers protobuf into a
 * LayersSnapshot. It recognises four wrappings: a trace with its magic, a trace without it, a
 * single snapshot entry, and a bare layer list. ProtoWriter builds each input field by field, and
 * the tests check field mapping, count limits, varint edge cases, the exact error text for each
 * malformed input, and a FieldBudget that is spent both while the wrapping is recognised and while
 * fields are decoded.
 */
#include "surface_layers_proto/layers_proto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "surface_layers_proto/proto_writer.h"

namespace tavrin {
namespace {

using test::float_rect_proto;
using test::ProtoWriter;
using test::rect_proto;
using test::size_proto;

ProtoWriter named_layer(std::int32_t id, std::string_view name) {
  ProtoWriter l;
  // The id goes through int64 so a negative int32 is written sign-extended to 64 bits, as protobuf
  // encodes int32.
  l.varint(1, static_cast<std::uint64_t>(static_cast<std::int64_t>(id))).bytes(2, name);
  return l;
}

ProtoWriter layers_of(std::initializer_list<ProtoWriter> layers) {
  // Each layer becomes a length-delimited field 1 of the list message.
  ProtoWriter w;
  for (const auto& l : layers) w.msg(1, l);
  return w;
}

Result<LayersSnapshot> decode(const std::string& bytes) {
  // A fresh default budget for each decode, so tests never share a spent budget.
  FieldBudget budget;
  return decode_layers_capture(bytes, budget);
}

TEST(LayersCapture, RecognisesEachWrapping) {
  const ProtoWriter list_a = layers_of({named_layer(1, "a")});
  const ProtoWriter list_b = layers_of({named_layer(2, "b"), named_layer(3, "c")});
  ProtoWriter display;
  display.varint(1, 7).bytes(2, "内置屏幕").varint(3, 0).msg(4, size_proto(1080, 2400)).varint(7, 0);
  ProtoWriter entry_a;
  // An entry holds a fixed64 time in field 1 and the layer list in field 3.
  entry_a.fixed64(1, 111).msg(3, list_a);
  ProtoWriter entry_b;
  // Field 5 set to 1 is read back as excludes_composition_state, and field 7 carries the display.
  entry_b.fixed64(1, 222).msg(3, list_b).varint(5, 1).msg(7, display);

  // A trace with the magic: the last entry wins.
  ProtoWriter trace;
  // The magic is written as a raw fixed64 in field 1 and entries as repeated field 2; the snapshot
  // comes from the last entry, time 222 with layers b and c.
  trace.fixed64_raw(1, "LYRTRACE").msg(2, entry_a).msg(2, entry_b).varint(3, 99);
  auto t = decode(trace.str());
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->elapsed_realtime_nanos, 222);
  ASSERT_EQ(t->layers.size(), 2u);
  EXPECT_EQ(t->layers[1].name, "c");
  EXPECT_EQ(t->excludes_composition_state, true);
  ASSERT_EQ(t->displays.size(), 1u);
  EXPECT_EQ(t->displays[0].name, "内置屏幕");
  EXPECT_EQ(t->displays[0].id, 7u);
  EXPECT_EQ(t->displays[0].size, (PixelSize<std::int32_t>{1080, 2400}));
  EXPECT_EQ(t->displays[0].is_virtual, false);

  // The same entries without the magic.
  ProtoWriter bare_trace;
  // Repeated field-2 entries are recognised as a trace even without the magic.
  bare_trace.msg(2, entry_a).msg(2, entry_b);
  auto bt = decode(bare_trace.str());
  ASSERT_TRUE(bt.ok()) << bt.error();
  EXPECT_EQ(bt->elapsed_realtime_nanos, 222);

  // A single snapshot.
  auto s = decode(entry_b.str());
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->layers.size(), 2u);
  EXPECT_EQ(s->displays.size(), 1u);

  // A bare layer list: no time, no displays, no composition flag.
  auto l = decode(list_b.str());
  ASSERT_TRUE(l.ok()) << l.error();
  EXPECT_EQ(l->layers.size(), 2u);
  EXPECT_FALSE(l->elapsed_realtime_nanos.has_value());
  EXPECT_FALSE(l->excludes_composition_state.has_value());
  EXPECT_TRUE(l->displays.empty());
}

TEST(LayersCapture, ReadsEveryKeptLayerField) {
  ProtoWriter region;
  // Region field 2 repeats rectangles, negative coordinates included; field 1 is not kept.
  region.varint(1, 5).msg(2, rect_proto(0, 0, 100, 200)).msg(2, rect_proto(-1, -2, 3, 4));
  ProtoWriter color;
  color.fixed32(1, 0.5f).fixed32(4, 0.25f);
  ProtoWriter transform;
  // Transform fields 2 and 3 are absent and stay nullopt in the expected LayerTransform.
  transform.fixed32(1, 1.0f).fixed32(4, -1.0f).varint(5, 4);
  ProtoWriter buffer;
  // Only width and height (fields 1 and 2) are kept from the buffer.
  buffer.varint(1, 1280).varint(2, 720).varint(3, 1).varint(4, 99);
  ProtoWriter layer;
  layer.varint(1, static_cast<std::uint64_t>(-5))  // low 32 bits, signed
      .bytes(2, "SurfaceView[com.a.b/com.a.b.Main]#0")
      .varint(3, 1)
      .msg(7, region)
      .varint(9, 3)
      .msg(14, rect_proto(1, 2, 3, 4))
      .msg(20, color)
      .varint(22, 0x2)
      .msg(23, transform)
      .varint(25, 42)
      .msg(27, buffer)
      .varint(28, 2)
      .msg(30, rect_proto(0, 0, 2400, 1080))
      .msg(31, float_rect_proto(0.0f, 0.0f, 1280.0f, 720.5f))
      .varint(32, 7)
      .varint(37, 0xFFFFFFFFFFULL)
      .msg(39, transform)
      .msg(43, transform)
      .msg(44, float_rect_proto(1, 1, 2, 2))
      .msg(46, float_rect_proto(3, 3, 4, 4))
      .varint(53, 10123)
      .msg(57, rect_proto(5, 6, 7, 8))
      .varint(58, 1)
      .bytes(100, "ignored");
  auto snap = decode(layers_of({layer}).str());
  ASSERT_TRUE(snap.ok()) << snap.error();
  ASSERT_EQ(snap->layers.size(), 1u);
  const SurfaceLayer& got = snap->layers[0];
  // Field numbers not kept, such as 100, are skipped without error.
  SurfaceLayer want;
  want.id = -5;
  want.name = "SurfaceView[com.a.b/com.a.b.Main]#0";
  want.visible_region = std::vector<Rect>{{0, 0, 100, 200}, {-1, -2, 3, 4}};
  want.layer_stack = 3;
  want.crop = Rect{1, 2, 3, 4};
  want.color_alpha = 0.25;
  want.flags = 2;
  want.transform = LayerTransform{1.0, std::nullopt, std::nullopt, -1.0, 4};
  want.parent = 42;
  want.active_buffer = PixelSize<std::uint32_t>{1280, 720};
  want.queued_frames = 2;
  want.hwc_frame = Rect{0, 0, 2400, 1080};
  // Float rectangles keep their fraction, here 720.5.
  want.hwc_crop = Rect{0, 0, 1280, 720.5};
  want.hwc_transform = 7;
  // curr_frame keeps a 40-bit value, so it is not narrowed to 32 bits.
  want.curr_frame = 0xFFFFFFFFFFULL;
  want.buffer_transform = want.transform;
  want.effective_transform = want.transform;
  want.source_bounds = Rect{1, 1, 2, 2};
  want.screen_bounds = Rect{3, 3, 4, 4};
  want.owner_uid = 10123;
  want.destination_frame = Rect{5, 6, 7, 8};
  EXPECT_EQ(got, want);
}

TEST(LayersCapture, RegionsAndIdentity) {
  ProtoWriter empty_region;
  ProtoWriter name_only;
  name_only.bytes(2, "only a name").msg(7, empty_region);
  ProtoWriter id_only;
  id_only.varint(1, 9);
  auto snap = decode(layers_of({name_only, id_only}).str());
  ASSERT_TRUE(snap.ok()) << snap.error();
  // A layer with only a name gets id 0.
  EXPECT_EQ(snap->layers[0].id, 0);
  ASSERT_TRUE(snap->layers[0].visible_region.has_value());
  // An empty region message gives a present, empty region; a layer with no region field has none.
  EXPECT_TRUE(snap->layers[0].visible_region->empty());  // empty, not absent
  EXPECT_FALSE(snap->layers[1].visible_region.has_value());

  ProtoWriter anonymous;
  anonymous.varint(9, 1);
  // A layer with neither an id nor a name is refused, and the whole decode fails.
  EXPECT_EQ(decode(layers_of({name_only, anonymous}).str()).error(), "SurfaceFlinger 图层缺少身份字段");
}

TEST(LayersCapture, CountLimits) {
  auto layer_list = [](std::size_t n) {
    ProtoWriter w;
    const ProtoWriter l = named_layer(1, "x");
    for (std::size_t i = 0; i < n; ++i) w.msg(1, l);
    return w.str();
  };
  // 20000 layers are accepted and one more is refused.
  EXPECT_TRUE(decode(layer_list(20000)).ok());
  EXPECT_EQ(decode(layer_list(20001)).error(), "SurfaceFlinger 图层数量过多");

  auto trace = [](std::size_t n) {
    ProtoWriter entry;
    entry.msg(3, layers_of({named_layer(1, "x")}));
    ProtoWriter w;
    w.fixed64_raw(1, "LYRTRACE");
    for (std::size_t i = 0; i < n; ++i) {
      // Each copied entry gets its own time i, so the last of 64 entries reports 63.
      ProtoWriter e = entry;
      e.fixed64(1, i);
      w.msg(2, e);
    }
    return w.str();
  };
  auto t64 = decode(trace(64));
  ASSERT_TRUE(t64.ok()) << t64.error();
  EXPECT_EQ(t64->elapsed_realtime_nanos, 63);
  EXPECT_EQ(decode(trace(65)).error(), "SurfaceFlinger trace 条目过多");

  ProtoWriter region;
  // 4097 rectangles in one visible region are refused.
  for (int i = 0; i < 4097; ++i) region.msg(2, rect_proto(0, 0, 1, 1));
  ProtoWriter big_region;
  big_region.bytes(2, "r").msg(7, region);
  EXPECT_EQ(decode(layers_of({big_region}).str()).error(), "SurfaceFlinger 可见区域过多");

  ProtoWriter snap;
  snap.msg(3, layers_of({named_layer(1, "x")}));
  for (int i = 0; i < 128; ++i) snap.bytes(7, "");
  snap.varint(7, 0);  // the 129th is counted before its wire type is judged
  EXPECT_EQ(decode(snap.str()).error(), "SurfaceFlinger 显示设备过多");
}

TEST(LayersCapture, VarintEdges) {
  // Nine 0xff bytes carry 63 one-bits, and a final 0x01 sets bit 63, giving the largest uint64.
  std::string ten(9, '\xff');
  ten.push_back('\x01');
  ProtoReader top{ten, 0};
  auto v = read_varint(top);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, std::numeric_limits<std::uint64_t>::max());

  std::string over(9, '\xff');
  // A final 0x02 would set bit 64, so the varint overflows.
  over.push_back('\x02');
  ProtoReader r2{over, 0};
  EXPECT_EQ(read_varint(r2).error(), "protobuf varint 溢出");

  // Continuation bits with no final byte run past the end of the input.
  ProtoReader cut{std::string_view("\xff\xff", 2), 0};
  EXPECT_EQ(read_varint(cut).error(), "protobuf 数据被截断");
}

TEST(LayersCapture, RefusesMalformedInput) {
  const ProtoWriter ok_list = layers_of({named_layer(1, "x")});
  // Appends extra raw fields to an otherwise valid layer, so only those extra fields can cause the
  // error.
  auto layer_with = [&](const ProtoWriter& extra) {
    ProtoWriter l = named_layer(1, "x");
    l.raw(extra.str());
    return layers_of({l}).str();
  };
  ProtoWriter neg_display;
  neg_display.msg(4, size_proto(-1, 10));
  ProtoWriter snap_neg;
  snap_neg.msg(3, ok_list).msg(7, neg_display);
  ProtoWriter wide_buffer;
  // 2^32 does not fit the uint32 buffer width.
  wide_buffer.varint(1, 1ULL << 32);
  ProtoWriter time_as_varint;
  // The time in field 1 is written as a varint instead of fixed64.
  time_as_varint.varint(1, 5).msg(3, ok_list);
  ProtoWriter no_layers;
  // Fields 5 and 7 look like a snapshot, but field 3 (layers) is absent.
  no_layers.varint(5, 1).bytes(7, "");
  ProtoWriter bad_magic;
  // A second magic field with different bytes is refused.
  bad_magic.fixed64_raw(1, "LYRTRACE").msg(2, ProtoWriter().msg(3, ok_list)).fixed64_raw(1, "LYRTRACX");
  ProtoWriter magic_no_entries;
  magic_no_entries.fixed64_raw(1, "LYRTRACE");
  ProtoWriter nan_crop;
  nan_crop.msg(31, float_rect_proto(0, 0, std::nanf(""), 1));
  ProtoWriter inf_transform;
  inf_transform.msg(23, ProtoWriter().fixed32(1, std::numeric_limits<float>::infinity()));
  ProtoWriter alpha_as_varint;
  alpha_as_varint.msg(20, ProtoWriter().varint(4, 1));
  ProtoWriter stack_as_bytes;
  stack_as_bytes.bytes(9, "x");
  ProtoWriter crop_as_varint;
  crop_as_varint.varint(14, 1);
  ProtoWriter long_name;
  long_name.bytes(2, std::string(8193, 'n'));
  ProtoWriter bad_utf8;
  bad_utf8.bytes(2, "\xc3\x28");
  ProtoWriter wide_stack;
  wide_stack.varint(9, 1ULL << 32);

  // Each case gives a label, input bytes and the exact error text. The key 1<<35 encodes a field
  // number above 32 bits, wire types 3 and 7 are unsupported, and the last case uses fields that
  // match no wrapping.
  const struct {
    const char* what;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"field number 0", ProtoWriter().varint(0, 1).str(), "protobuf 字段编号无效"},
      {"key above 32 bits", ProtoWriter().raw(ProtoWriter::varint_bytes(1ULL << 35)).str(), "protobuf 字段编号无效"},
      {"group", ProtoWriter().key(1, 3).str(), "protobuf 含不支持的线型或 group"},
      {"wire type 7", ProtoWriter().key(1, 7).str(), "protobuf 含不支持的线型或 group"},
      {"length past the end", ProtoWriter().key(1, 2).raw("\x05" "ab").str(), "protobuf 数据被截断"},
      {"huge length", ProtoWriter().key(1, 2).raw(std::string(9, '\xff') + "\x01").str(), "protobuf 长度溢出"},
      {"short fixed32", ProtoWriter().key(9, 5).raw("ab").str(), "protobuf 数据被截断"},
      {"negative display size", snap_neg.str(), "SurfaceFlinger 显示尺寸为负"},
      {"buffer width 2^32", layer_with(ProtoWriter().msg(27, wide_buffer)), "protobuf uint32 越界"},
      {"layer stack 2^32", layer_with(wide_stack), "protobuf uint32 越界"},
      {"elapsed time as varint", time_as_varint.str(), "SurfaceFlinger 时间戳线型无效"},
      {"snapshot without layers", no_layers.str(), "SurfaceFlinger 快照缺少 layers 字段"},
      {"second magic differs", bad_magic.str(), "SurfaceFlinger trace magic 无效"},
      {"magic without entries", magic_no_entries.str(), "SurfaceFlinger trace 没有图层条目"},
      {"NaN crop", layer_with(nan_crop), "protobuf 几何数据含非有限浮点数"},
      {"infinite transform", layer_with(inf_transform), "protobuf 几何数据含非有限浮点数"},
      {"alpha as varint", layer_with(alpha_as_varint), "protobuf 字段线型应为 fixed32"},
      {"layer stack as bytes", layer_with(stack_as_bytes), "protobuf 字段线型应为 varint"},
      {"crop as varint", layer_with(crop_as_varint), "protobuf 字段线型应为 length-delimited"},
      {"name too long", layer_with(long_name), "protobuf 名称过长"},
      {"name not UTF-8", layer_with(bad_utf8), "protobuf 名称不是 UTF-8"},
      {"no known wrapping", ProtoWriter().varint(4, 1).bytes(9, "x").str(), "无法识别 SurfaceFlinger layers protobuf 包装"},
  };
  for (const auto& c : cases) {
    // The label names the failing case in the test output.
    SCOPED_TRACE(c.what);
    auto got = decode(c.bytes);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }

  FieldBudget budget;
  // With its flag set to true, read_layers_trace refuses a trace that has entries but no magic,
  // although decode accepts that input.
  EXPECT_EQ(read_layers_trace(ProtoWriter().msg(2, ProtoWriter().msg(3, ok_list)).str(), true, budget).error(),
            "SurfaceFlinger trace magic 缺失");
}

TEST(LayersCapture, FieldBudgetCoversRecognitionAndDecoding) {
  // 10000 layers of 18 fields each: 10000 top-level fields read twice (recognition, then
  // decoding) plus 180000 inside the layers spend the budget exactly; one more field is too many.
  auto list = [](std::size_t extra_fields_in_last) {
    // Each layer has 18 fields: id, name and 16 copies of field 3.
    ProtoWriter layer = named_layer(1, "x");
    for (int i = 0; i < 16; ++i) layer.varint(3, 0);
    ProtoWriter w;
    for (int i = 0; i < 9999; ++i) w.msg(1, layer);
    // Extra fields go only into the last layer, so list(1) overshoots the budget by exactly one
    // field.
    for (std::size_t i = 0; i < extra_fields_in_last; ++i) layer.varint(3, 0);
    w.msg(1, layer);
    return w.str();
  };
  FieldBudget exact;
  EXPECT_TRUE(decode_layers_capture(list(0), exact).ok());
  // The exact input leaves the budget at 0, proving that recognition and decoding draw on the same
  // count.
  EXPECT_EQ(exact.left, 0u);
  FieldBudget over;
  EXPECT_EQ(decode_layers_capture(list(1), over).error(), "protobuf 字段数量超过限制");
}

}  // namespace
}  // namespace tavrin
