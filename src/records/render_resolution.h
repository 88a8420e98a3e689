/*
 * Declares the records that carry render-resolution detection: a pixel rectangle, a single
 * observation, and the full result that gathers its measurements with a list of observations. For
 * each type, a RecordTraits specialisation lists the JSON key beside the member it maps to, and
 * the generic schema machinery uses these lists to write and read the types. Rect values nest
 * inside both of the other records as optional fields, and observations nest inside the full
 * result as a vector. The functions declared at the end are defined in records.cpp as one-line
 * uses of write_record, record_to_json_value and read_json_value_as.
 */
#pragma once
// Render-resolution detection results and their JSON forms.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/schema.h"

namespace tavrin {

// A rectangle in pixels.
struct Rect {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;

  // Compares all four doubles member by member, so a rectangle holding a NaN never equals itself.
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Every field here is marked FieldRule::required. The other two records in this header leave each
// field on field's default rule.
template <>
struct RecordTraits<Rect> {
  // Names the type in the text handed to the generic reader.
  static constexpr std::string_view expecting = "struct Rect";
  // Only Rect gives a non-empty short_array text, and its 4 elements match the four fields listed
  // below.
  static constexpr std::string_view short_array = "struct Rect with 4 elements";
  static constexpr auto fields = std::make_tuple(
      field("left", &Rect::left, FieldRule::required), field("top", &Rect::top, FieldRule::required),
      field("right", &Rect::right, FieldRule::required), field("bottom", &Rect::bottom, FieldRule::required));
};

struct ObservationResult {
  std::uint64_t timestamp_ms = 0;
  std::string status;
  // These optional members can hold no value at all, unlike the plain strings, whose emptiest
  // state is "".
  std::optional<std::string> layer_id;
  std::optional<std::string> layer_name;
  std::optional<std::string> display_id;
  std::optional<std::uint32_t> buffer_width;
  std::optional<std::uint32_t> buffer_height;
  // Nested rectangles use Rect's traits above, which require all four of their fields whenever one
  // is present.
  std::optional<Rect> source_crop;
  std::optional<Rect> destination_frame;
  std::string destination_space;
  std::optional<std::uint16_t> rotation_degrees;
  std::uint64_t candidate_count = 0;
  std::vector<std::string> evidence;

  // The defaulted equality compares every member, including the optionals and the evidence list,
  // in declaration order.
  friend bool operator==(const ObservationResult&, const ObservationResult&) = default;
};

template <>
struct RecordTraits<ObservationResult> {
  static constexpr std::string_view expecting = "struct ObservationResult";
  static constexpr std::string_view short_array = "";
  // These 13 entries are the count asserted for ObservationResult in records.cpp, so a new member
  // needs both an entry here and a new number there.
  static constexpr auto fields = std::make_tuple(
      field("timestamp_ms", &ObservationResult::timestamp_ms), field("status", &ObservationResult::status),
      field("layer_id", &ObservationResult::layer_id), field("layer_name", &ObservationResult::layer_name),
      field("display_id", &ObservationResult::display_id), field("buffer_width", &ObservationResult::buffer_width),
      field("buffer_height", &ObservationResult::buffer_height),
      field("source_crop", &ObservationResult::source_crop),
      field("destination_frame", &ObservationResult::destination_frame),
      field("destination_space", &ObservationResult::destination_space),
      field("rotation_degrees", &ObservationResult::rotation_degrees),
      field("candidate_count", &ObservationResult::candidate_count),
      field("evidence", &ObservationResult::evidence));
};

struct RenderResolution {
  bool detected = false;
  std::uint32_t screen_width = 0;
  std::uint32_t screen_height = 0;
  std::uint32_t render_width = 0;
  std::uint32_t render_height = 0;
  double scale_factor = 0.0;
  bool is_native = false;
  std::string source;
  double confidence = 0.0;
  std::string confidence_label;
  std::uint32_t buffer_width = 0;
  std::uint32_t buffer_height = 0;
  double buffer_scale = 0.0;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  double image_scale = 0.0;
  double image_confidence = 0.0;
  std::string upscale_status;
  double upscale_confidence = 0.0;
  std::vector<std::string> upscale_evidence;
  std::vector<std::string> evidence;
  std::string warning;
  std::string target_package;
  // observed_package may be absent, while target_package is always a string, possibly empty.
  std::optional<std::string> observed_package;
  std::optional<std::uint32_t> target_uid;
  std::string identity_status;
  std::optional<std::string> layer_id;
  std::optional<std::string> layer_name;
  std::optional<std::string> display_id;
  std::optional<Rect> source_crop;
  std::optional<Rect> destination_frame;
  std::string destination_space;
  std::optional<std::uint16_t> rotation_degrees;
  // The per-axis scales are optional, while scale_factor always holds a number, 0.0 by default.
  std::optional<double> scale_x;
  std::optional<double> scale_y;
  std::string evidence_level;
  bool dynamic_resolution = false;
  // Each entry is a full ObservationResult described by its own traits above.
  std::vector<ObservationResult> observations;

  // Equality also compares every observation, so two results with the same summary but different
  // observation lists differ.
  friend bool operator==(const RenderResolution&, const RenderResolution&) = default;
};

template <>
struct RecordTraits<RenderResolution> {
  static constexpr std::string_view expecting = "struct RenderResolution";
  static constexpr std::string_view short_array = "";
  // The 38 entries here are the count asserted for RenderResolution in records.cpp. Adding a
  // member means adding its entry here and raising that number.
  static constexpr auto fields = std::make_tuple(
      field("detected", &RenderResolution::detected), field("screen_width", &RenderResolution::screen_width),
      field("screen_height", &RenderResolution::screen_height),
      field("render_width", &RenderResolution::render_width),
      field("render_height", &RenderResolution::render_height),
      field("scale_factor", &RenderResolution::scale_factor), field("is_native", &RenderResolution::is_native),
      field("source", &RenderResolution::source), field("confidence", &RenderResolution::confidence),
      field("confidence_label", &RenderResolution::confidence_label),
      field("buffer_width", &RenderResolution::buffer_width),
      field("buffer_height", &RenderResolution::buffer_height),
      field("buffer_scale", &RenderResolution::buffer_scale), field("image_width", &RenderResolution::image_width),
      field("image_height", &RenderResolution::image_height), field("image_scale", &RenderResolution::image_scale),
      field("image_confidence", &RenderResolution::image_confidence),
      field("upscale_status", &RenderResolution::upscale_status),
      field("upscale_confidence", &RenderResolution::upscale_confidence),
      field("upscale_evidence", &RenderResolution::upscale_evidence),
      field("evidence", &RenderResolution::evidence), field("warning", &RenderResolution::warning),
      field("target_package", &RenderResolution::target_package),
      field("observed_package", &RenderResolution::observed_package),
      field("target_uid", &RenderResolution::target_uid),
      field("identity_status", &RenderResolution::identity_status),
      field("layer_id", &RenderResolution::layer_id), field("layer_name", &RenderResolution::layer_name),
      field("display_id", &RenderResolution::display_id), field("source_crop", &RenderResolution::source_crop),
      field("destination_frame", &RenderResolution::destination_frame),
      field("destination_space", &RenderResolution::destination_space),
      field("rotation_degrees", &RenderResolution::rotation_degrees), field("scale_x", &RenderResolution::scale_x),
      field("scale_y", &RenderResolution::scale_y), field("evidence_level", &RenderResolution::evidence_level),
      field("dynamic_resolution", &RenderResolution::dynamic_resolution),
      field("observations", &RenderResolution::observations));
};

// Defined in records.cpp as single calls to write_record and record_to_json_value.
void serialize_render_resolution(std::string& out, const RenderResolution& result);
JsonValue render_resolution_to_json_value(const RenderResolution& result);

// Each reader takes the parsed value by value and moves it into read_json_value_as, so passing a
// temporary avoids a copy.
Result<Rect> read_rect_value(JsonValue value);
Result<ObservationResult> read_observation_result_value(JsonValue value);
Result<RenderResolution> read_render_resolution_value(JsonValue value);

}  // namespace tavrin
