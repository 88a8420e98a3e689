#pragma once
// Reader of the compositor's layer dump in protocol-buffer form. Works on field numbers
// directly over slices of the capture; every length, count and the total number of fields
// read is bounded, so no input can make it run long, recurse deep or allocate much.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/result.h"
#include "surface_layers_proto/layers.h"

namespace tavrin {

// Fields one capture may spend, recognition and decoding together.
inline constexpr std::uint32_t PROTO_FIELD_BUDGET = 200000;
inline constexpr std::size_t MAX_LAYERS_PER_LIST = 20000;
inline constexpr std::size_t MAX_VISIBLE_REGION_RECTS = 4096;
inline constexpr std::size_t MAX_DISPLAYS_PER_SNAPSHOT = 128;
inline constexpr std::size_t MAX_TRACE_ENTRIES = 64;
inline constexpr std::size_t MAX_PROTO_NAME_BYTES = 8192;
// Captures above this size are refused before decoding.
inline constexpr std::size_t MAX_LAYERS_CAPTURE_BYTES = 16u * 1024 * 1024;

struct FieldBudget {
  std::uint32_t left = PROTO_FIELD_BUDGET;
};

struct ProtoReader {
  std::string_view bytes;
  std::size_t pos = 0;

  bool at_end() const { return pos >= bytes.size(); }
};

enum class WireType : std::uint8_t { varint = 0, fixed64 = 1, length_delimited = 2, fixed32 = 5 };

struct ProtoField {
  std::uint32_t number = 0;
  WireType wire = WireType::varint;
  std::uint64_t value = 0;  // varint, fixed64 and fixed32 values
  std::string_view bytes;   // length-delimited content, or the raw bytes of a fixed value
};

Result<std::uint64_t> read_varint(ProtoReader& reader);
Result<std::string_view> read_proto_bytes(ProtoReader& reader, std::uint64_t count);
// Nothing at the end of the message.
Result<std::optional<ProtoField>> read_proto_field(ProtoReader& reader, FieldBudget& budget);

Result<LayersSnapshot> decode_layers_capture(std::string_view capture, FieldBudget& budget);
Result<LayersSnapshot> read_layers_trace(std::string_view bytes, bool magic_required, FieldBudget& budget);
Result<LayersSnapshot> read_layers_snapshot(std::string_view bytes, FieldBudget& budget);
Result<std::vector<SurfaceLayer>> read_layers_proto(std::string_view bytes, FieldBudget& budget);

}  // namespace tavrin
