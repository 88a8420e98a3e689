/*
 * Checks the PerformanceMetrics record in four ways. It is written by the compact text serializer
 * and by the JSON value form, and read back by the text and value readers. Reading covers object
 * and positional array input, the text reader's key and type rules with positioned messages, and
 * the value reader's unpositioned ones. Field ids and the list reader and writer are checked too.
 * Frame times are accepted on reading but never written, which the round-trip expectations account
 * for.
 */
#include <gtest/gtest.h>

#include <string>

#include "record_test_util.h"
#include "records/json.h"
#include "records/performance_metrics.h"

namespace tavrin {
namespace {

using test::outcome;

// A sample with every field away from its zero.
PerformanceMetrics full_sample() {
  PerformanceMetrics m;
  m.monitored_app = "com.example.game";
  m.monitor_mode = "locked";
  m.app_foreground = true;
  m.actual_interval_secs = 1.002;
  m.metric_updated_at.set("app_mem", 1700000000123);
  m.metric_updated_at.set("power_mw", 1700000000456);
  m.warmup = true;
  m.run_id = "0b9c7c1e-3f7a-4d2e-9a51-2f1f3c4d5e6f";
  m.gap_before = true;
  m.metric_validity.set("fps", true);
  m.metric_validity.set("power_mw", false);
  m.frame_time_counts.set(16667, 58);
  m.frame_time_counts.set(33333, 2);
  m.fps = 59.5;
  m.fps_basis = "presentation";
  m.render_fps = 61.25;
  m.display_fps = 59.0;
  m.source_fps = 30.0;
  m.frame_interpolation_ratio = 2.0;
  m.frame_interpolated = true;
  m.frame_interpolation_confidence = 0.75;
  m.target_fps = 60.0;
  m.wasted_render_rate = 3.5;
  m.overrendering = true;
  m.overrender_duration_ms = 4000;
  m.fps_1pct_low = 41.7;
  m.source_frame_time = 33.3;
  m.frame_time = 16.8;
  // This is the largest u32, so the round trip covers the top of jank's range.
  m.jank = 4294967295u;
  m.cpu_usage = 37.5;
  m.app_cpu_usage = 12.25;
  m.cpu_clock = 1804800.0;
  m.cpu_freqs = {1804800, 2419200};
  m.cpu_max_freqs = {2016000, 3187200};
  m.cpu_cluster_freqs = {1804800};
  m.cpu_core_usages = {12.5, 0.0, 100.0};
  m.gpu_usage = 55.0;
  m.gpu_clock = 680.0;
  m.board_temp = 36.1;
  m.cpu_temp = 48.9;
  m.gpu_temp = 45.2;
  m.mem_used = 6123456;
  m.mem_total = 11771234;
  m.app_mem = 1512345;
  m.swap_used = 10;
  m.swap_total = 4194300;
  m.bat_level = 87;
  m.bat_temp = 33.4;
  m.bat_current = -412000;
  m.bat_voltage = 4321;
  m.plugged = true;
  m.power_mw = 1780.5;
  m.net_rx_speed = 12.5;
  m.net_tx_speed = 0.25;
  // A negative brightness checks that signed fields keep their sign.
  m.brightness = -1;
  m.brightness_max = 4095;
  m.max_refresh_rate = 120.0;
  m.current_refresh_rate = 60.0;
  m.resolution = "1440x3168";
  m.timestamp = 1700000000999;
  return m;
}

// The record has 58 fields, but frame_times is never written, so a default sample gives 57 keys.
// Empty maps and arrays are still written as {} and [].
TEST(PerformanceMetrics, ZeroSampleWritesAll57KeysWithoutFrameTimes) {
  std::string text;
  serialize_performance_metrics(text, PerformanceMetrics{});
  EXPECT_EQ(text.find("frame_times"), std::string::npos);
  auto v = parse_json_text(text);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->as_object().size(), 57u);
  // rfind from position 0 returning 0 checks that the text starts with these members, in this
  // order.
  EXPECT_EQ(text.rfind(R"({"monitored_app":"","monitor_mode":"","app_foreground":false,)", 0), 0u);
  EXPECT_NE(text.find(R"("metric_updated_at":{},)"), std::string::npos);
  EXPECT_NE(text.find(R"("cpu_freqs":[],)"), std::string::npos);
  EXPECT_NE(text.find(R"("resolution":"","timestamp":0})"), std::string::npos);
}

TEST(PerformanceMetrics, RoundTripsThroughTextAndValue) {
  PerformanceMetrics m = full_sample();
  m.frame_times = {16.6, 16.8};
  std::string text;
  serialize_performance_metrics(text, m);
  PerformanceMetrics expected = m;
  expected.frame_times.clear();  // read, never written

  auto back = read_performance_metrics_text(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, expected);

  auto via_value = read_performance_metrics_value(performance_metrics_to_json_value(m));
  ASSERT_TRUE(via_value.ok()) << via_value.error();
  EXPECT_EQ(*via_value, expected);

  std::string again;
  serialize_performance_metrics(again, *back);
  // Writing the read-back sample reproduces the first text byte for byte.
  EXPECT_EQ(again, text);
  EXPECT_EQ(clone_performance_metrics(m), m);
}

// The compact text writes histogram keys in numeric order, 8333 before 16667. The value form
// orders object members by bytes, so "16667" comes before "8333" and the record's own keys come
// out alphabetically.
TEST(PerformanceMetrics, FrameTimeCountsOrderDiffersBetweenCompactAndJournalForms) {
  PerformanceMetrics m;
  m.frame_time_counts.set(16667, 1);
  m.frame_time_counts.set(8333, 2);
  std::string compact;
  serialize_performance_metrics(compact, m);
  EXPECT_NE(compact.find(R"("frame_time_counts":{"8333":2,"16667":1})"), std::string::npos);
  std::string journal = json_value_to_text(performance_metrics_to_json_value(m));
  EXPECT_NE(journal.find(R"("frame_time_counts":{"16667":1,"8333":2})"), std::string::npos);
  EXPECT_LT(journal.find("\"app_cpu_usage\""), journal.find("\"app_foreground\""));
  EXPECT_LT(journal.find("\"app_foreground\""), journal.find("\"app_mem\""));
  // Both forms read back to the same histogram.
  auto from_journal = read_performance_metrics_value(*parse_json_text(journal));
  ASSERT_TRUE(from_journal.ok());
  EXPECT_EQ(from_journal->frame_time_counts, m.frame_time_counts);
}

TEST(PerformanceMetrics, ReadsObjectAndArrayForms) {
  // An empty object and an empty array, with spaces around it, both give the default sample.
  auto empty_obj = read_performance_metrics_text("{}");
  ASSERT_TRUE(empty_obj.ok());
  EXPECT_EQ(*empty_obj, PerformanceMetrics{});
  auto empty_arr = read_performance_metrics_text(" [ ] ");
  ASSERT_TRUE(empty_arr.ok());
  EXPECT_EQ(*empty_arr, PerformanceMetrics{});

  auto only_fps = read_performance_metrics_text(R"({"fps":59.5,"frame_times":[16.6,16.8]})");
  ASSERT_TRUE(only_fps.ok());
  EXPECT_EQ(only_fps->fps, 59.5);
  EXPECT_EQ(only_fps->frame_times, (std::vector<double>{16.6, 16.8}));
  std::string written;
  serialize_performance_metrics(written, *only_fps);
  EXPECT_EQ(written.find("frame_times"), std::string::npos);

  // A short array fills the leading fields by position and leaves the rest at their defaults.
  auto three = read_performance_metrics_text(R"(["app","locked",true])");
  ASSERT_TRUE(three.ok()) << three.error();
  EXPECT_EQ(three->monitored_app, "app");
  EXPECT_EQ(three->monitor_mode, "locked");
  EXPECT_TRUE(three->app_foreground);
  EXPECT_EQ(three->timestamp, 0u);

  // All 58 positions, frame_times 24th, read like the object with those values.
  PerformanceMetrics m = full_sample();
  m.frame_times = {8.5};
  JsonValue obj = performance_metrics_to_json_value(m);
  JsonArray positional;
  for (std::size_t i = 0; i < PERFORMANCE_METRICS_FIELD_COUNT; ++i) {
    auto key = record_keys<PerformanceMetrics>()[i];
    const JsonValue* v = obj.find(key);
    // frame_times is the one key the value form lacks, so the fallback fills its slot with the
    // same [8.5] held in m.
    positional.push_back(v ? *v : JsonValue(JsonArray{JsonValue(8.5)}));
  }
  std::string arr_text = json_value_to_text(JsonValue(positional));
  auto by_position = read_performance_metrics_text(arr_text);
  ASSERT_TRUE(by_position.ok()) << by_position.error();
  EXPECT_EQ(*by_position, m);

  // A 59th element is one too many; the text reader names trailing characters and the value reader
  // names the length.
  positional.push_back(JsonValue(std::uint64_t{1}));
  std::string too_long = json_value_to_text(JsonValue(positional));
  EXPECT_EQ(outcome(read_performance_metrics_text(too_long)).rfind("trailing characters at line 1", 0), 0u);
  EXPECT_EQ(outcome(read_performance_metrics_value(JsonValue(positional))),
            "invalid length 59, expected fewer elements in array");
}

// Key matching is exact, so "FPS" and " fps" are unknown and skipped. A repeated top-level field
// fails, while repeated map keys pass. Nulls, signs, ranges and types are checked per field, and
// 2^64 is read as a float. Columns point at the last character read: in {"fps":1,"fps":2}, column
// 14 is the closing quote of the second "fps".
TEST(PerformanceMetrics, KeyRulesPerReaderKind) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {R"({"FPS":5," fps":6})", "ok"},
      {R"({"fps":1,"fps":2})", "duplicate field `fps` at line 1 column 14"},
      {R"({"metric_validity":{"fps":true,"fps":false}})", "ok"},
      {R"({"fps":null})", "invalid type: null, expected f64 at line 1 column 11"},
      {R"({"cpu_core_usages":[1.5,null]})", "invalid type: null, expected f64 at line 1 column 28"},
      {R"({"frame_times":[null]})", "invalid type: null, expected f64 at line 1 column 20"},
      {R"({"jank":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
      {R"({"jank":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
      {R"({"jank":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 11"},
      {R"({"bat_current":-5})", "ok"},
      {R"({"bat_level":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 23"},
      {R"({"timestamp":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 33"},
      {R"({"cpu_freqs":[1,-2]})", "invalid value: integer `-2`, expected u64 at line 1 column 18"},
      {R"({"monitored_app":5})", "invalid type: integer `5`, expected a string at line 1 column 18"},
      {R"({"warmup":1})", "invalid type: integer `1`, expected a boolean at line 1 column 11"},
      {R"({"cpu_freqs":{}})", "invalid type: map, expected a sequence at line 1 column 13"},
      {R"({"metric_validity":[]})", "invalid type: sequence, expected a map at line 1 column 19"},
      {R"({"metric_validity":{"fps":1}})", "invalid type: integer `1`, expected a boolean at line 1 column 27"},
      {R"("text")", "invalid type: string \"text\", expected struct PerformanceMetrics at line 1 column 6"},
      {R"({"unknown":{"deep":[1,{"x":null}],"s":"\u4e2d"}})", "ok"},
      {R"({"unknown":[1,]})", "trailing comma at line 1 column 15"},
      // A dropped value is read for its syntax only; a kept real must fit and a kept text decode.
      {R"({"unknown":[1e400,-1e400,{"x":1e999}],"fps":1})", "ok"},
      {R"({"fps":1e400})", "number out of range at line 1 column 12"},
      {R"({"unknown":1e})", "invalid number at line 1 column 14"},
      {R"({"unknown":{"\uDC00":["\uD800\u0041"]},"fps":1})", "ok"},
      {R"({"monitored_app":"\uD800"})", "unexpected end of hex escape at line 1 column 25"},
      {R"({"unknown":"\u12"})", "unexpected end of hex escape at line 1 column 17"},
      {"{\"unknown\":\"\xC3\\n\xA9\"}", "invalid unicode code point at line 1 column 17"},
      {R"({"frame_time_counts":{"16":3,"33":1,"16":5}})", "ok"},
      {R"({"frame_time_counts":{"x":1}})",
       "invalid value: expected key to be a number in quotes at line 1 column 23"},
      {R"({"frame_time_counts":{"16a":1}})", "expected `\"` at line 1 column 26"},
      {R"({"frame_time_counts":{"-1":1}})", "invalid value: integer `-1`, expected u64 at line 1 column 25"},
      {R"({"frame_time_counts":{"1.5":1}})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 26"},
  };
  // outcome turns a result into "ok" or its message.
  for (const auto& c : cases) EXPECT_EQ(outcome(read_performance_metrics_text(c.text)), c.expected) << c.text;

  auto dup_map = read_performance_metrics_text(R"({"metric_validity":{"fps":true,"fps":false}})");
  // In a map, the later of two repeated keys wins.
  EXPECT_EQ(dup_map->metric_validity.get_or("fps", true), false);
  auto counts = read_performance_metrics_text(R"({"frame_time_counts":{"33":1,"16":3,"16":5}})");
  // Repeated histogram keys are replaced rather than summed, and come out sorted.
  EXPECT_EQ(counts->frame_time_counts, (U64CountMap{{16, 5}, {33, 1}}));
  auto skipped = read_performance_metrics_text(R"({"FPS":5," fps":6})");
  // The skipped near-miss keys leave fps at its default.
  EXPECT_EQ(skipped->fps, 0.0);
}

// A reader takes a map's keys as written when they repeat the last map's: a key read before with
// escapes must not let the same bytes through unescaped, and a changed order still reads.
TEST(PerformanceMetrics, MapKeysTakenAsWrittenKeepTheSyntax) {
  auto validity = [](std::string_view map) {
    // Each map is read as the metric_validity member of an otherwise empty sample.
    return read_performance_metrics_text("{\"metric_validity\":" + std::string(map) + "}");
  };
  auto primed = validity(R"({"a\"b":true,"c\u0001":false})");
  ASSERT_TRUE(primed.ok()) << primed.error();
  EXPECT_EQ(primed->metric_validity.get_or("a\"b", false), true);
  // The same bytes written raw still fail: the unescaped quote ends the key early, and the reader
  // then wants a colon at column 24.
  EXPECT_EQ(outcome(validity("{\"a\"b\":true}")), "expected `:` at line 1 column 24");
  EXPECT_EQ(outcome(validity(std::string("{\"c\x01\":true}"))),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 23");

  ASSERT_TRUE(validity(R"({"fps":true,"jank":false})").ok());
  // Read after fps and jank, a changed key order and a repeated key still read, and the later fps
  // value wins.
  auto swapped = validity(R"({"jank":true,"fps":false,"fps":true})");
  ASSERT_TRUE(swapped.ok()) << swapped.error();
  EXPECT_EQ(swapped->metric_validity.size(), 2u);
  EXPECT_EQ(swapped->metric_validity.get_or("fps", false), true);
  EXPECT_EQ(swapped->metric_validity.get_or("jank", false), true);
  // Values are still type-checked when the keys repeat the last map's.
  EXPECT_EQ(outcome(validity(R"({"fps":true,"jank":1})")), "invalid type: integer `1`, expected a boolean at line 1 column 39");
}

// Errors from the value reader carry no line or column. "16a" gets the same key message as "x",
// where the text reader gave a different one, and repeated keys are no error since the parse kept
// only the later one.
TEST(PerformanceMetrics, ValueReaderMessagesHaveNoPosition) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {R"({"fps":null})", "invalid type: null, expected f64"},
      {R"({"fps":1,"fps":2})", "ok"},  // the parse kept the later one
      {R"({"jank":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"frame_time_counts":{"x":1}})", "invalid value: expected key to be a number in quotes"},
      {R"({"frame_time_counts":{"16a":1}})", "invalid value: expected key to be a number in quotes"},
      {R"({"frame_time_counts":{"-1":1}})", "invalid value: integer `-1`, expected u64"},
      {R"(true)", "invalid type: boolean `true`, expected struct PerformanceMetrics"},
  };
  for (const auto& c : cases) {
    auto v = parse_json_text(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(outcome(read_performance_metrics_value(std::move(*v))), c.expected) << c.text;
  }
  auto last_wins = read_performance_metrics_value(*parse_json_text(R"({"fps":1,"fps":2})"));
  EXPECT_EQ(last_wins->fps, 2.0);
}

// Ids follow record_keys order from 0 to 57; any other text, including a case variant or the empty
// text, gives 58.
TEST(PerformanceMetrics, FieldIdsMatchExactKeysOnly) {
  EXPECT_EQ(performance_metrics_field_id("monitored_app"), 0u);
  EXPECT_EQ(performance_metrics_field_id("frame_times"), 23u);
  EXPECT_EQ(performance_metrics_field_id("timestamp"), 57u);
  EXPECT_EQ(performance_metrics_field_id("FPS"), 58u);
  EXPECT_EQ(performance_metrics_field_id(""), 58u);
  for (std::size_t i = 0; i < 58; ++i)
    EXPECT_EQ(performance_metrics_field_id(record_keys<PerformanceMetrics>()[i]), i);
}

TEST(PerformanceMetrics, ListReaders) {
  PerformanceMetrics a = full_sample(), b;
  b.fps = 30.0;
  std::string text;
  // a is the full sample and b differs from the defaults only in fps, so both a rich and a
  // near-empty entry round-trip.
  write_performance_metrics_list(text, {a, b});
  auto back = read_performance_metrics_list_text(text);
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0], a);
  EXPECT_EQ((*back)[1], b);
  // Input that is not an array is rejected, and the text reader reports column 0.
  EXPECT_EQ(outcome(read_performance_metrics_list_text("{}")),
            "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(outcome(read_performance_metrics_list_value(JsonValue("x"))),
            "invalid type: string \"x\", expected a sequence");
}

}  // namespace
}  // namespace tavrin
