/*
 * Decodes the compositor's protocol-buffer layer dumps by hand. read_varint, read_proto_bytes and
 * read_proto_field pull one field at a time off a ProtoReader. for_each_field loops over one
 * message, and small readers built on it turn nested messages into rectangles, transforms, layers
 * and displays. decode_layers_capture first scans the top level to tell a trace, a bare layer list
 * and a single snapshot apart, then decodes with the matching reader. One FieldBudget is spent by
 * every level and by both passes, so the total number of fields read, nested ones included, is
 * capped.
 */
#include "surface_layers_proto/layers_proto.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/utf8.h"

namespace tavrin {
namespace {

// The eight bytes that a trace's field 1 must hold, compared against the raw fixed64 bytes.
constexpr std::string_view TRACE_MAGIC = "LYRTRACE";

constexpr std::string_view WIRE_NEEDS_VARINT = "protobuf 字段线型应为 varint";
constexpr std::string_view WIRE_NEEDS_LENGTH = "protobuf 字段线型应为 length-delimited";
constexpr std::string_view WIRE_NEEDS_FIXED32 = "protobuf 字段线型应为 fixed32";
constexpr std::string_view UINT32_OUT_OF_RANGE = "protobuf uint32 越界";
constexpr std::string_view NON_FINITE_GEOMETRY = "protobuf 几何数据含非有限浮点数";

Failure fail_text(std::string_view text) { return fail(std::string(text)); }

// Walks the fields of one message; `on_field` answers an empty text to go on or a failure text.
template <class OnField>
Status for_each_field(std::string_view bytes, FieldBudget& budget, OnField&& on_field) {
  // Each message gets a fresh reader over just its own bytes, while the budget is the caller's and
  // keeps shrinking across nested calls. The loop ends with success only when the reader reaches
  // the end; a malformed field or a failing callback ends it with that failure.
  ProtoReader reader{bytes, 0};
  for (;;) {
    auto field = read_proto_field(reader, budget);
    if (!field.ok()) return fail(field.error());
    if (!field->has_value()) return ok_status();
    Status st = on_field(**field);
    if (!st.ok()) return st;
  }
}

// Maps the expected wire type to its failure text; fixed64 leaves the switch and takes the last
// return.
Status need(const ProtoField& f, WireType wire) {
  if (f.wire == wire) return ok_status();
  switch (wire) {
    case WireType::varint: return fail_text(WIRE_NEEDS_VARINT);
    case WireType::length_delimited: return fail_text(WIRE_NEEDS_LENGTH);
    case WireType::fixed32: return fail_text(WIRE_NEEDS_FIXED32);
    case WireType::fixed64: break;
  }
  return fail_text("protobuf 字段线型应为 fixed64");
}

// Keeps the low 32 bits and reads them as signed, as protobuf int32 decoding does. A negative
// int32 arrives as a ten-byte sign-extended varint, so 0xFFFFFFFFFFFFFFFF gives -1.
std::int32_t low_signed32(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

Result<std::uint32_t> varint_u32(const ProtoField& f) {
  if (Status st = need(f, WireType::varint); !st.ok()) return fail(st.error());
  // uint32 fields are range-checked instead of truncated, so a value of 4294967296 fails.
  if (f.value > std::numeric_limits<std::uint32_t>::max()) return fail_text(UINT32_OUT_OF_RANGE);
  return static_cast<std::uint32_t>(f.value);
}

Result<std::int32_t> varint_i32(const ProtoField& f) {
  if (Status st = need(f, WireType::varint); !st.ok()) return fail(st.error());
  return low_signed32(f.value);
}

Result<double> fixed32_float(const ProtoField& f) {
  if (Status st = need(f, WireType::fixed32); !st.ok()) return fail(st.error());
  // The four little-endian bytes are reinterpreted as an IEEE float. NaN or infinity fails the
  // whole message, so every decoded float is finite.
  const float v = std::bit_cast<float>(static_cast<std::uint32_t>(f.value));
  if (!std::isfinite(v)) return fail_text(NON_FINITE_GEOMETRY);
  return static_cast<double>(v);
}

Result<std::string> read_name(const ProtoField& f) {
  if (Status st = need(f, WireType::length_delimited); !st.ok()) return fail(st.error());
  // Names are bounded by MAX_PROTO_NAME_BYTES and must be valid UTF-8 before they are copied out
  // of the capture.
  if (f.bytes.size() > MAX_PROTO_NAME_BYTES) return fail_text("protobuf 名称过长");
  if (!is_valid_utf8(f.bytes)) return fail_text("protobuf 名称不是 UTF-8");
  return std::string(f.bytes);
}

// RectProto (integer sides, `read_side` = varint_as_real) or FloatRectProto (finite float sides,
// `read_side` = fixed32_float): fields 1 to 4 are left, top, right, bottom; a missing side is 0.
template <class ReadSide>
Result<Rect> read_rect_with(const ProtoField& outer, FieldBudget& budget, ReadSide read_side) {
  if (Status st = need(outer, WireType::length_delimited); !st.ok()) return fail(st.error());
  Rect r;
  // Unknown fields inside a rectangle are skipped, and a repeated side overwrites the earlier
  // value.
  Status st = for_each_field(outer.bytes, budget, [&](const ProtoField& f) -> Status {
    double* side = nullptr;
    switch (f.number) {
      case 1: side = &r.left; break;
      case 2: side = &r.top; break;
      case 3: side = &r.right; break;
      case 4: side = &r.bottom; break;
      default: return ok_status();
    }
    auto v = read_side(f);
    if (!v.ok()) return fail(v.error());
    *side = *v;
    return ok_status();
  });
  if (!st.ok()) return fail(st.error());
  return r;
}

// Integer sides are read as int32, so negative coordinates survive, and they convert exactly to
// double.
Result<double> varint_as_real(const ProtoField& f) {
  auto v = varint_i32(f);
  if (!v.ok()) return fail(v.error());
  return static_cast<double>(*v);
}

Result<Rect> read_rect(const ProtoField& outer, FieldBudget& budget) {
  return read_rect_with(outer, budget, varint_as_real);
}

Result<Rect> read_float_rect(const ProtoField& outer, FieldBudget& budget) {
  return read_rect_with(outer, budget, fixed32_float);
}

Result<LayerTransform> read_transform(const ProtoField& outer, FieldBudget& budget) {
  if (Status st = need(outer, WireType::length_delimited); !st.ok()) return fail(st.error());
  LayerTransform t;
  Status st = for_each_field(outer.bytes, budget, [&](const ProtoField& f) -> Status {
    std::optional<double>* element = nullptr;
    switch (f.number) {
      // Fields 1 to 4 are fixed32 floats. Field 5 is the varint type and returns early, so it
      // never reaches the float read below.
      case 1: element = &t.dsdx; break;
      case 2: element = &t.dtdx; break;
      case 3: element = &t.dsdy; break;
      case 4: element = &t.dtdy; break;
      case 5: {
        auto v = varint_i32(f);
        if (!v.ok()) return fail(v.error());
        t.type = *v;
        return ok_status();
      }
      default: return ok_status();
    }
    auto v = fixed32_float(f);
    if (!v.ok()) return fail(v.error());
    *element = *v;
    return ok_status();
  });
  if (!st.ok()) return fail(st.error());
  return t;
}

// ActiveBufferProto: width and height; its other fields are not kept.
Result<PixelSize<std::uint32_t>> read_buffer_size(const ProtoField& outer, FieldBudget& budget) {
  if (Status st = need(outer, WireType::length_delimited); !st.ok()) return fail(st.error());
  PixelSize<std::uint32_t> size;
  Status st = for_each_field(outer.bytes, budget, [&](const ProtoField& f) -> Status {
    // Width and height are uint32, so a value above 4294967295 fails rather than wrapping.
    if (f.number != 1 && f.number != 2) return ok_status();
    auto v = varint_u32(f);
    if (!v.ok()) return fail(v.error());
    (f.number == 1 ? size.width : size.height) = *v;
    return ok_status();
  });
  if (!st.ok()) return fail(st.error());
  return size;
}

// SizeProto of a display: never negative.
Result<PixelSize<std::int32_t>> read_display_size(const ProtoField& outer, FieldBudget& budget) {
  if (Status st = need(outer, WireType::length_delimited); !st.ok()) return fail(st.error());
  PixelSize<std::int32_t> size;
  Status st = for_each_field(outer.bytes, budget, [&](const ProtoField& f) -> Status {
    if (f.number != 1 && f.number != 2) return ok_status();
    auto v = varint_i32(f);
    if (!v.ok()) return fail(v.error());
    // A side that decodes to a negative int32 fails the whole display.
    if (*v < 0) return fail_text("SurfaceFlinger 显示尺寸为负");
    (f.number == 1 ? size.width : size.height) = *v;
    return ok_status();
  });
  if (!st.ok()) return fail(st.error());
  return size;
}

// RegionProto: the rectangles of field 2.
Result<std::vector<Rect>> read_region(const ProtoField& outer, FieldBudget& budget) {
  if (Status st = need(outer, WireType::length_delimited); !st.ok()) return fail(st.error());
  std::vector<Rect> rects;
  Status st = for_each_field(outer.bytes, budget, [&](const ProtoField& f) -> Status {
    // Other region fields are ignored, and each field 2 is a RectProto. The cap is checked before
    // decoding, so at most MAX_VISIBLE_REGION_RECTS rects are kept and the next one fails.
    if (f.number != 2) return ok_status();
    if (rects.size() >= MAX_VISIBLE_REGION_RECTS) return fail_text("SurfaceFlinger 可见区域过多");
    auto r = read_rect(f, budget);
    if (!r.ok()) return fail(r.error());
    rects.push_back(*r);
    return ok_status();
  });
  if (!st.ok()) return fail(st.error());
  return rects;
}

// ColorProto: only the alpha (field 4) is kept; an omitted alpha is 0, as for every other
// omitted scalar of these messages.
Result<double> read_color_alpha(const ProtoField& outer, FieldBudget& budget) {
  if (Status st = need(outer, WireType::length_delimited); !st.ok()) return fail(st.error());
  // Stays 0 when field 4 is missing; a repeated field 4 overwrites the earlier value.
  double alpha = 0.0;
  Status st = for_each_field(outer.bytes, budget, [&](const ProtoField& f) -> Status {
    if (f.number != 4) return ok_status();
    auto v = fixed32_float(f);
    if (!v.ok()) return fail(v.error());
    alpha = *v;
    return ok_status();
  });
  if (!st.ok()) return fail(st.error());
  return alpha;
}

// Sets an optional member only on success; on failure the enclosing message stops with the same
// error.
template <class T>
Status assign(std::optional<T>& target, Result<T> value) {
  if (!value.ok()) return fail(value.error());
  target = std::move(value).value();
  return ok_status();
}

// The same for members that have a default value instead of being optional.
template <class T>
Status assign_plain(T& target, Result<T> value) {
  if (!value.ok()) return fail(value.error());
  target = std::move(value).value();
  return ok_status();
}

Result<SurfaceLayer> read_layer(const ProtoField& outer, FieldBudget& budget) {
  if (Status st = need(outer, WireType::length_delimited); !st.ok()) return fail(st.error());
  SurfaceLayer layer;
  // A layer must carry an id (field 1) or a name (field 2); one with neither is rejected after the
  // loop.
  bool identified = false;
  Status st = for_each_field(outer.bytes, budget, [&](const ProtoField& f) -> Status {
    switch (f.number) {
      case 1: identified = true; return assign_plain(layer.id, varint_i32(f));
      case 2: identified = true; return assign_plain(layer.name, read_name(f));
      case 7: return assign(layer.visible_region, read_region(f, budget));
      case 9: return assign_plain(layer.layer_stack, varint_u32(f));
      case 14: return assign(layer.crop, read_rect(f, budget));
      case 20: return assign(layer.color_alpha, read_color_alpha(f, budget));
      case 22: return assign_plain(layer.flags, varint_u32(f));
      case 23: return assign(layer.transform, read_transform(f, budget));
      case 25: return assign(layer.parent, varint_i32(f));
      case 27: return assign(layer.active_buffer, read_buffer_size(f, budget));
      case 28: return assign(layer.queued_frames, varint_i32(f));
      case 30: return assign(layer.hwc_frame, read_rect(f, budget));
      case 31: return assign(layer.hwc_crop, read_float_rect(f, budget));
      case 32: return assign(layer.hwc_transform, varint_i32(f));
      // curr_frame keeps the full 64-bit varint, unchecked.
      case 37:
        if (Status w = need(f, WireType::varint); !w.ok()) return w;
        layer.curr_frame = f.value;
        return ok_status();
      case 39: return assign(layer.buffer_transform, read_transform(f, budget));
      case 43: return assign(layer.effective_transform, read_transform(f, budget));
      case 44: return assign(layer.source_bounds, read_float_rect(f, budget));
      case 46: return assign(layer.screen_bounds, read_float_rect(f, budget));
      case 53: return assign(layer.owner_uid, varint_u32(f));
      case 57: return assign(layer.destination_frame, read_rect(f, budget));
      // Fields not listed here are skipped without being decoded, but each still cost one unit of
      // budget when it was read.
      default: return ok_status();
    }
  });
  if (!st.ok()) return fail(st.error());
  if (!identified) return fail_text("SurfaceFlinger 图层缺少身份字段");
  return layer;
}

Result<SurfaceDisplay> read_display(const ProtoField& outer, FieldBudget& budget) {
  if (Status st = need(outer, WireType::length_delimited); !st.ok()) return fail(st.error());
  SurfaceDisplay display;
  Status st = for_each_field(outer.bytes, budget, [&](const ProtoField& f) -> Status {
    switch (f.number) {
      case 1:
        if (Status w = need(f, WireType::varint); !w.ok()) return w;
        // The display id is the raw 64-bit varint.
        display.id = f.value;
        return ok_status();
      case 2: return assign_plain(display.name, read_name(f));
      case 3: return assign_plain(display.layer_stack, varint_u32(f));
      case 4: return assign(display.size, read_display_size(f, budget));
      case 5: return assign(display.layer_stack_space_rect, read_rect(f, budget));
      case 6: return assign(display.transform, read_transform(f, budget));
      case 7:
        if (Status w = need(f, WireType::varint); !w.ok()) return w;
        // Any nonzero varint counts as true.
        display.is_virtual = f.value != 0;
        return ok_status();
      default: return ok_status();
    }
  });
  if (!st.ok()) return fail(st.error());
  return display;
}

// Both the wire type and the exact eight bytes must match; a length-delimited field 1 is a layer
// list instead.
bool is_trace_magic(const ProtoField& f) { return f.wire == WireType::fixed64 && f.bytes == TRACE_MAGIC; }

}  // namespace

// Little-endian base 128: each byte gives 7 bits, lowest group first, and a clear top bit ends the
// number. The bytes 0xAC 0x02 give 0x2C | (0x02 << 7) = 300. At most ten bytes are read, and the
// tenth may only be 0 or 1, so every value fits in 64 bits.
Result<std::uint64_t> read_varint(ProtoReader& reader) {
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    // A position already at the size_t maximum cannot advance; this is reported as a length
    // overflow.
    if (reader.pos == std::numeric_limits<std::size_t>::max()) return fail_text("protobuf 长度溢出");
    if (reader.pos >= reader.bytes.size()) return fail_text("protobuf 数据被截断");
    const auto byte = static_cast<std::uint8_t>(reader.bytes[reader.pos++]);
    if (i == 9) {
      // The tenth byte carries only the value's top bit.
      if (byte > 1) return fail_text("protobuf varint 溢出");
      return value | (static_cast<std::uint64_t>(byte) << 63);
    }
    value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) return value;
  }
  return fail_text("protobuf varint 溢出");  // not reached: the tenth byte always returns
}

Result<std::string_view> read_proto_bytes(ProtoReader& reader, std::uint64_t count) {
  // count is first checked against the room left in size_t, so adding it to pos cannot wrap. It is
  // then checked against the bytes left, where min keeps the subtraction from underflowing. The
  // result is a view into the caller's buffer and lives only as long as those bytes.
  if (count > std::numeric_limits<std::size_t>::max() - reader.pos) return fail_text("protobuf 长度溢出");
  if (count > reader.bytes.size() - std::min(reader.pos, reader.bytes.size())) {
    return fail_text("protobuf 数据被截断");
  }
  const std::string_view out = reader.bytes.substr(reader.pos, static_cast<std::size_t>(count));
  reader.pos += static_cast<std::size_t>(count);
  return out;
}

Result<std::optional<ProtoField>> read_proto_field(ProtoReader& reader, FieldBudget& budget) {
  // The end of a message is a success with no field, not a failure.
  if (reader.at_end()) return std::optional<ProtoField>{};
  // One unit of budget is spent per field read, wanted or not; at zero the next field fails.
  if (budget.left == 0) return fail_text("protobuf 字段数量超过限制");
  --budget.left;
  auto key = read_varint(reader);
  if (!key.ok()) return fail(key.error());
  // Keys below 8 have field number 0, which is invalid. Keys above 32 bits are refused, so the
  // number fits after the shift by 3.
  if (*key < 8 || *key > std::numeric_limits<std::uint32_t>::max()) return fail_text("protobuf 字段编号无效");
  ProtoField f;
  f.number = static_cast<std::uint32_t>(*key >> 3);
  // The low three bits give the wire type: 0 varint, 1 fixed64, 2 length-delimited, 5 fixed32.
  // Groups (3 and 4) and the unused 6 and 7 fail.
  switch (*key & 7) {
    case 0: {
      auto v = read_varint(reader);
      if (!v.ok()) return fail(v.error());
      f.wire = WireType::varint;
      f.value = *v;
      break;
    }
    case 1: {
      auto b = read_proto_bytes(reader, 8);
      if (!b.ok()) return fail(b.error());
      f.wire = WireType::fixed64;
      f.bytes = *b;
      std::uint64_t v = 0;
      // The eight bytes are assembled little-endian from the last one down. f.value holds the
      // number, while f.bytes keeps the raw bytes for the magic check.
      for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>((*b)[static_cast<std::size_t>(i)]);
      f.value = v;
      break;
    }
    case 2: {
      auto len = read_varint(reader);
      if (!len.ok()) return fail(len.error());
      // The length varint may be any 64-bit value; read_proto_bytes refuses it if it runs past the
      // message.
      auto b = read_proto_bytes(reader, *len);
      if (!b.ok()) return fail(b.error());
      f.wire = WireType::length_delimited;
      f.bytes = *b;
      break;
    }
    case 5: {
      auto b = read_proto_bytes(reader, 4);
      if (!b.ok()) return fail(b.error());
      f.wire = WireType::fixed32;
      f.bytes = *b;
      std::uint32_t v = 0;
      // The same little-endian assembly for the four fixed32 bytes.
      for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>((*b)[static_cast<std::size_t>(i)]);
      f.value = v;
      break;
    }
    default: return fail_text("protobuf 含不支持的线型或 group");
  }
  return std::optional<ProtoField>{f};
}

Result<std::vector<SurfaceLayer>> read_layers_proto(std::string_view bytes, FieldBudget& budget) {
  std::vector<SurfaceLayer> layers;
  Status st = for_each_field(bytes, budget, [&](const ProtoField& f) -> Status {
    // Only field 1 holds layers, each decoded with the same budget.
    if (f.number != 1) return ok_status();
    // Checked before decoding, so the list never grows past MAX_LAYERS_PER_LIST.
    if (layers.size() >= MAX_LAYERS_PER_LIST) return fail_text("SurfaceFlinger 图层数量过多");
    auto layer = read_layer(f, budget);
    if (!layer.ok()) return fail(layer.error());
    layers.push_back(std::move(layer).value());
    return ok_status();
  });
  if (!st.ok()) return fail(st.error());
  layers.shrink_to_fit();  // a full list would otherwise keep up to twice its room
  return layers;
}

Result<LayersSnapshot> read_layers_snapshot(std::string_view bytes, FieldBudget& budget) {
  LayersSnapshot snap;
  bool has_layers = false;
  Status st = for_each_field(bytes, budget, [&](const ProtoField& f) -> Status {
    switch (f.number) {
      case 1:
        // The timestamp must be fixed64, and its bits are reinterpreted as signed.
        if (f.wire != WireType::fixed64) return fail_text("SurfaceFlinger 时间戳线型无效");
        snap.elapsed_realtime_nanos = static_cast<std::int64_t>(f.value);
        return ok_status();
      // A repeated field 3 replaces the earlier list rather than adding to it.
      case 3: {
        if (Status w = need(f, WireType::length_delimited); !w.ok()) return w;
        auto layers = read_layers_proto(f.bytes, budget);
        if (!layers.ok()) return fail(layers.error());
        snap.layers = std::move(layers).value();
        has_layers = true;
        return ok_status();
      }
      case 5:
        if (Status w = need(f, WireType::varint); !w.ok()) return w;
        snap.excludes_composition_state = f.value != 0;
        return ok_status();
      case 7: {
        // Displays are field 7, appended in order and capped before each one is decoded.
        if (snap.displays.size() >= MAX_DISPLAYS_PER_SNAPSHOT) return fail_text("SurfaceFlinger 显示设备过多");
        auto display = read_display(f, budget);
        if (!display.ok()) return fail(display.error());
        snap.displays.push_back(std::move(display).value());
        return ok_status();
      }
      default: return ok_status();
    }
  });
  if (!st.ok()) return fail(st.error());
  // A snapshot without field 3 fails even if it has displays, while a present but empty list is
  // accepted.
  if (!has_layers) return fail_text("SurfaceFlinger 快照缺少 layers 字段");
  return snap;
}

Result<LayersSnapshot> read_layers_trace(std::string_view bytes, bool magic_required, FieldBudget& budget) {
  bool magic_seen = false;
  std::size_t entries = 0;
  std::optional<LayersSnapshot> last;
  // Field 1 is the magic and field 2 the entries; other fields are skipped. Every entry is fully
  // decoded and must succeed, but only the last one is returned.
  Status st = for_each_field(bytes, budget, [&](const ProtoField& f) -> Status {
    if (f.number == 1) {
      magic_seen = true;
      if (!is_trace_magic(f)) return fail_text("SurfaceFlinger trace magic 无效");
      return ok_status();
    }
    if (f.number != 2) return ok_status();
    // Counted before decoding, so the entry after MAX_TRACE_ENTRIES fails without being read.
    if (++entries > MAX_TRACE_ENTRIES) return fail_text("SurfaceFlinger trace 条目过多");
    if (Status w = need(f, WireType::length_delimited); !w.ok()) return w;
    auto snap = read_layers_snapshot(f.bytes, budget);
    if (!snap.ok()) return fail(snap.error());
    last = std::move(snap).value();
    return ok_status();
  });
  if (!st.ok()) return fail(st.error());
  // A trace without magic is accepted only when the caller allows it. A wrong magic has already
  // failed inside the loop.
  if (magic_required && !magic_seen) return fail_text("SurfaceFlinger trace magic 缺失");
  if (!last) return fail_text("SurfaceFlinger trace 没有图层条目");
  return std::move(*last);
}

Result<LayersSnapshot> decode_layers_capture(std::string_view capture, FieldBudget& budget) {
  // Empty and oversized captures are refused before any field is read.
  if (capture.empty()) return fail_text("SurfaceFlinger protobuf 为空");
  if (capture.size() > MAX_LAYERS_CAPTURE_BYTES) return fail_text("SurfaceFlinger protobuf 超过 16 MiB 限制");
  bool trace_magic = false;     // field 1, fixed64 "LYRTRACE"
  bool layer_list = false;      // field 1, length-delimited
  bool snapshot_fields = false; // field 3 or 7, length-delimited
  bool trace_entries = false;   // field 2, length-delimited
  // This first pass only classifies top-level fields and decodes none of them. It still spends
  // budget on each field, and the chosen reader then spends budget on the same fields again.
  Status st = for_each_field(capture, budget, [&](const ProtoField& f) -> Status {
    const bool delimited = f.wire == WireType::length_delimited;
    if (f.number == 1 && is_trace_magic(f)) trace_magic = true;
    if (f.number == 1 && delimited) layer_list = true;
    if ((f.number == 3 || f.number == 7) && delimited) snapshot_fields = true;
    if (f.number == 2 && delimited) trace_entries = true;
    return ok_status();
  });
  if (!st.ok()) return fail(st.error());
  // The order of precedence is trace magic, then a layer list, then snapshot fields, then trace
  // entries without magic. For example, a capture with both a length-delimited field 1 and a field
  // 3 is read as a layer list.
  if (trace_magic) return read_layers_trace(capture, true, budget);
  if (layer_list) {
    auto layers = read_layers_proto(capture, budget);
    if (!layers.ok()) return fail(layers.error());
    LayersSnapshot snap;
    snap.layers = std::move(layers).value();
    return snap;
  }
  if (snapshot_fields) return read_layers_snapshot(capture, budget);
  if (trace_entries) return read_layers_trace(capture, false, budget);
  // Reached when no top-level field matched any of the four patterns, for example a capture whose
  // fields all have other numbers or wire types.
  return fail_text("无法识别 SurfaceFlinger layers protobuf 包装");
}

}  // namespace tavrin
