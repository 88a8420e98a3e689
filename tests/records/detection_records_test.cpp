/*
 * Checks the JSON form of render-resolution records and mobile commands. Writing emits every key
 * in a fixed order, with null for absent optional values and for a NaN scale factor. A record
 * written then read back, or round-tripped through its JSON value, must equal the original.
 * Reading accepts an object or a positional array, ignores unknown keys and reads an empty object
 * as the default record. Each refusal yields an error text that outcome lets the tests compare
 * exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "record_test_util.h"
#include "records/json.h"
#include "records/mobile_command.h"
#include "records/render_resolution.h"

namespace tavrin {
namespace {

using test::outcome;

// Parses the text, then reads it as a render resolution. The result is the parse error prefixed
// with "parse: ", or the read's outcome text.
std::string read_rr(const char* text) {
  auto v = parse_json_text(text);
  if (!v.ok()) return "parse: " + v.error();
  return outcome(read_render_resolution_value(std::move(*v)));
}

TEST(RenderResolution, WritesAllKeysWithNullsForAbsentValues) {
  RenderResolution r;
  r.source = "unavailable";
  r.scale_factor = 0.5625;
  r.observed_package = "com.example.game";
  r.observations.resize(1);
  std::string out;
  serialize_render_resolution(out, r);
  auto v = parse_json_text(out);
  ASSERT_TRUE(v.ok());
  // 38 keys although most fields are unset, because absent values are written as null rather than
  // left out.
  EXPECT_EQ(v->as_object().size(), 38u);
  EXPECT_EQ(out.rfind(R"({"detected":false,"screen_width":0,"screen_height":0,"render_width":0,"render_height":0,"scale_factor":0.5625,)", 0), 0u);
  EXPECT_NE(out.find(R"("observed_package":"com.example.game","target_uid":null,)"), std::string::npos);
  EXPECT_NE(out.find(R"("source_crop":null,"destination_frame":null,"destination_space":"","rotation_degrees":null,"scale_x":null,"scale_y":null,)"),
            std::string::npos);
  EXPECT_NE(out.find(R"("observations":[{"timestamp_ms":0,"status":"","layer_id":null,)"), std::string::npos);

  // Setting optional fields turns their nulls into values. A Rect is written as an object of four
  // reals, so 0 appears as 0.0.
  r.source_crop = Rect{0, 0, 1280, 720};
  r.rotation_degrees = 90;
  r.scale_x = 0.6667;
  r.target_uid = 10234;
  r.observations[0].evidence = {"a", "b"};
  r.observations[0].destination_frame = Rect{1, 2, 3, 4.5};
  out.clear();
  serialize_render_resolution(out, r);
  EXPECT_NE(out.find(R"("source_crop":{"left":0.0,"top":0.0,"right":1280.0,"bottom":720.0})"), std::string::npos);
  auto back = read_render_resolution_value(*parse_json_text(out));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, r);
  EXPECT_EQ(*read_render_resolution_value(render_resolution_to_json_value(r)), r);

  // A NaN scale factor is written as null, which the reader then refuses because scale_factor must
  // be a number.
  r.scale_factor = std::nan("");
  out.clear();
  serialize_render_resolution(out, r);
  EXPECT_NE(out.find(R"("scale_factor":null)"), std::string::npos);
  EXPECT_EQ(read_rr(out.c_str()), "invalid type: null, expected f64");
}

TEST(RenderResolution, ReadingRules) {
  // Array forms are read by position: source_crop takes exactly four elements, and three or five
  // are refused with different texts. Integer fields refuse reals and values past their width,
  // such as 4294967296 for a u32 and 65536 for a u16.
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"{}", "ok"},
      {"[]", "ok"},
      {R"({"detected":true,"detected":false})", "ok"},  // the parse keeps the later one
      {R"({"detected":true,"nonsense":1})", "ok"},
      {R"({"screen_width":1080.0})", "invalid type: floating point `1080.0`, expected u32"},
      {R"({"screen_width":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"rotation_degrees":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"scale_factor":1})", "ok"},
      {R"({"source_crop":{"left":0,"top":0,"right":1}})", "missing field `bottom`"},
      {R"({"source_crop":[0,0,1280,720]})", "ok"},
      {R"({"source_crop":[0,0,1280]})", "invalid length 3, expected struct Rect with 4 elements"},
      {R"({"source_crop":[0,0,1,2,3]})", "invalid length 5, expected fewer elements in array"},
      {R"({"source_crop":null,"target_uid":null,"scale_x":null})", "ok"},
      {R"({"source":null})", "invalid type: null, expected a string"},
      {R"({"observations":null})", "invalid type: null, expected a sequence"},
      {R"({"observations":[{}]})", "ok"},
      {R"({"evidence":["a",1]})", "invalid type: integer `1`, expected a string"},
      {"5", "invalid type: integer `5`, expected struct RenderResolution"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_rr(c.text), c.expected) << c.text;

  auto empty = read_render_resolution_value(*parse_json_text("{}"));
  EXPECT_EQ(*empty, RenderResolution{});
  EXPECT_EQ(empty->source, "");
  auto crop = read_render_resolution_value(*parse_json_text(R"({"source_crop":[0,0,1280,720],"scale_factor":1})"));
  EXPECT_EQ(crop->source_crop, (Rect{0, 0, 1280, 720}));
  EXPECT_EQ(crop->scale_factor, 1.0);
  auto obs = read_render_resolution_value(*parse_json_text(R"({"observations":[{}]})"));
  ASSERT_EQ(obs->observations.size(), 1u);
  EXPECT_EQ(obs->observations[0], ObservationResult{});

  // Thirty-nine false values: the positional read fails on an early field's type before any length
  // check.
  std::string too_long = "[";
  for (int i = 0; i < 39; ++i) too_long += (i ? ",false" : "false");
  too_long += "]";
  EXPECT_EQ(read_rr(too_long.c_str()).rfind("invalid type", 0), 0u);  // position 2 is a u32
  // Unknown keys are ignored inside a Rect as well, and an observation array may hold just its
  // leading fields.
  EXPECT_EQ(outcome(read_rect_value(*parse_json_text(R"({"left":1,"top":2,"right":3,"bottom":4,"z":0})"))), "ok");
  EXPECT_EQ(outcome(read_observation_result_value(*parse_json_text("[1,\"matched\"]"))), "ok");
}

// A command is an id and an action, given as an object or a two-element array. The writer emits id
// then action, while the JSON value form comes out with action first.
TEST(MobileCommand, ObjectAndArrayForms) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {R"({"id":"p1","action":"start","extra":true})", "ok"},
      {R"(["p1","tag"])", "ok"},
      {R"(["p1"])", "invalid length 1, expected struct MobileCommand with 2 elements"},
      {R"(["p1","tag","x"])", "invalid length 3, expected fewer elements in array"},
      {R"({"id":"p1"})", "missing field `action`"},
      {R"({"id":5,"action":"stop"})", "invalid type: integer `5`, expected a string"},
      {"null", "invalid type: null, expected struct MobileCommand"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(read_mobile_command_value(*parse_json_text(c.text))), c.expected) << c.text;
  MobileCommand cmd{"p1", "tag"};
  EXPECT_EQ(*read_mobile_command_value(*parse_json_text(R"(["p1","tag"])")), cmd);
  std::string out;
  serialize_mobile_command(out, cmd);
  EXPECT_EQ(out, R"({"id":"p1","action":"tag"})");
  EXPECT_EQ(json_value_to_text(mobile_command_to_json_value(MobileCommand{"z", "a"})), R"({"action":"a","id":"z"})");
}

}  // namespace
}  // namespace tavrin
