/*
 * Checks the record serializers and readers for perf summaries, run contexts and their devices,
 * tags, recording status, test sessions, session metadata, notes, deletion receipts and run
 * replies. Each record is written to text and compared byte for byte, then read back through the
 * text reader, and often through the parsed-value reader, and must equal the original. Readers
 * take both an object keyed by name and a positional array in declared field order. The tests pin
 * which keys are required, which may be absent, how duplicate and unknown keys behave, and the
 * exact error text with its line and column. Value readers work on an already parsed tree and
 * report errors without a position.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <functional>
#include <string>

#include "record_test_util.h"
#include "records/json.h"
#include "records/run_snapshot.h"
#include "records/test_session.h"

namespace tavrin {
namespace {

using test::outcome;

// One table row: the input text and the exact outcome text the reader must produce, so a mismatch
// shows both.
struct Case {
  const char* text;
  const char* expected;  // "ok" or the error text
};

// Every case runs through `read`, and the input text is printed beside any mismatch; EXPECT rather
// than ASSERT lets one failing row leave the rest still checked.
void expect_outcomes(const std::function<std::string(std::string_view)>& read, std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(read(c.text), c.expected) << c.text;
}

// The serial holds a quote so string escaping is exercised on write and undone on read; every
// field is non-empty so a dropped or swapped field shows up in round trips.
DeviceInfo sample_device() {
  return DeviceInfo{"R5CT\"x", "SM-S9180", "samsung", "14", "34", "SM8650", "arm64-v8a", "8",
                    "Adreno (TM) 750", "11503 MB", "1440x3120", "120", true};
}

// Every field is set away from its default, including a negative brightness, so round trips catch
// lost or mistyped fields.
RunContext sample_context() {
  RunContext c = default_run_context();
  c.id = "5d3f2c1a-0b6e-4c7d-8e9f-a0b1c2d3e4f5";
  c.device = sample_device();
  c.target_app = "com.example.game";
  c.app_version = "v1.2.3 (45)";
  c.interval_secs = 0.5;
  c.warmup_secs = 30;
  c.duration_secs = 600;
  c.collector = "dex";
  c.started_at = 1700000000000;
  c.brightness = -3;
  c.brightness_max = 255;
  c.refresh_rate = 120.0;
  c.plugged = true;
  return c;
}

TEST(PerfSummary, EmptySummaryFormAndReads) {
  std::string text;
  serialize_perf_summary(text, PerfSummary{});
  // The empty summary starts with metric_samples as an empty object and writes zero reals with a
  // decimal point, 0.0 rather than 0.
  EXPECT_EQ(text.rfind(R"({"metric_samples":{},"samples":0,"fps_avg":0.0,)", 0), 0u);
  EXPECT_NE(text.find(R"("fps_low_method":"","fps_basis":"","power_avg":0.0,"net_rx_avg":0.0,"net_tx_avg":0.0})"),
            std::string::npos);
  // The empty summary writes 32 keys; the same count is the id an unknown name gets further down.
  EXPECT_EQ(parse_json_text(text)->as_object().size(), 32u);
  // An empty object and an empty array both read as the default summary, so no summary field is
  // required in either form.
  EXPECT_EQ(*read_perf_summary_text("{}"), PerfSummary{});
  EXPECT_EQ(*read_perf_summary_text("[]"), PerfSummary{});

  // In positional form the first element fills metric_samples and the second fills samples; the
  // rest keep their defaults.
  auto two = read_perf_summary_text(R"([{"fps":3},10])");
  ASSERT_TRUE(two.ok()) << two.error();
  EXPECT_EQ(two->samples, 10u);
  EXPECT_EQ(two->metric_samples.get_or("fps", 0), 3u);

  auto read = [](std::string_view t) { return outcome(read_perf_summary_text(t)); };
  // Key matching is exact, so "Samples" and "samples " are unknown and ignored. A repeated
  // top-level key fails at the closing quote of the repeat: in {"fps_avg":1,"fps_avg":2} that
  // quote is byte 22. Inside metric_samples repeats are accepted. Type errors point at the last
  // byte of the bad value, e.g. null spans columns 12 to 15. An integer reads as a real, but a
  // real never reads as an integer, and each integer field checks its own width.
  expect_outcomes(read, {
                            {R"({"samples":12,"Samples":1,"samples ":2})", "ok"},
                            {R"({"fps_avg":1,"fps_avg":2})", "duplicate field `fps_avg` at line 1 column 22"},
                            {R"({"metric_samples":{"fps":1,"fps":2}})", "ok"},
                            {R"({"fps_avg":60})", "ok"},
                            {R"({"fps_avg":null})", "invalid type: null, expected f64 at line 1 column 15"},
                            {R"({"samples":12.0})", "invalid type: floating point `12.0`, expected u64 at line 1 column 15"},
                            {R"({"samples":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 13"},
                            {R"({"jank_total":4294967296})",
                             "invalid value: integer `4294967296`, expected u32 at line 1 column 24"},
                        });
  // Every position filled by its own empty value, then one more.
  JsonValue empty = *parse_json_text(text);
  // Builds the positional form in written key order, each slot holding the value the empty summary
  // wrote for it.
  JsonArray positional;
  for (auto key : record_keys<PerfSummary>()) positional.push_back(*empty.find(key));
  // A full-length array reads back to the default, while one element more is rejected as trailing
  // characters, so the positional form has no room beyond the declared fields.
  EXPECT_EQ(*read_perf_summary_text(json_value_to_text(JsonValue(positional))), PerfSummary{});
  positional.push_back(JsonValue(std::uint64_t{0}));
  EXPECT_EQ(outcome(read_perf_summary_text(json_value_to_text(JsonValue(positional)))).rfind("trailing characters", 0), 0u);
  EXPECT_EQ(read_perf_summary_text(R"({"fps_avg":60})")->fps_avg, 60.0);
  // A repeated key inside metric_samples keeps the later value, 2.
  EXPECT_EQ(read_perf_summary_text(R"({"metric_samples":{"fps":1,"fps":2}})")->metric_samples.get_or("fps", 0), 2u);
}

TEST(PerfSummary, RoundTripAndEntryWriter) {
  PerfSummary s;
  s.metric_samples.set("fps", 10);
  s.metric_samples.set("power_mw", 7);
  s.samples = 12;
  s.fps_avg = 59.25;
  s.jank_total = 3;
  // A real needing all 17 significant digits, and the tiny net_tx_avg below, check that reals are
  // written precisely enough to read back equal.
  s.stutter = 16.666666666666668;
  s.fps_low_method = "present_frame";
  s.fps_basis = "presentation";
  s.net_tx_avg = 1e-7;
  std::string text;
  serialize_perf_summary(text, s);
  EXPECT_EQ(*read_perf_summary_text(text), s);
  // Fed the parsed tree, the value reader gives the same record as the text reader.
  EXPECT_EQ(*read_perf_summary_value(*parse_json_text(text)), s);

  std::string out;
  JsonObjectWriter w(out);
  // write_summary_entry nests the summary under the key "summary" in an enclosing object, with
  // bytes equal to the standalone serialization.
  write_summary_entry(w, s);
  w.finish();
  EXPECT_EQ(out, "{\"summary\":" + text + "}");
  // Field ids are declaration indexes: net_tx_avg is the last of 32 keys, so 31, and an unknown
  // name gets 32, one past the end.
  EXPECT_EQ(perf_summary_field_id("net_tx_avg"), 31u);
  EXPECT_EQ(perf_summary_field_id("samples "), 32u);
}

TEST(RunContext, EmptyContextWrites26KeysAndReadsFromEmptyForms) {
  std::string out;
  JsonObjectWriter w(out);
  // The default context writes every key with its zero value, including the nested device with its
  // 13 keys; 13 top-level plus 13 device keys make the 26 in the test name.
  write_context_entry(w, default_run_context());
  w.finish();
  EXPECT_EQ(out,
            R"({"context":{"id":"","device":{"serial":"","model":"","brand":"","android_version":"",)"
            R"("sdk_version":"","cpu_type":"","cpu_abi":"","cpu_cores":"","gpu_type":"","ram_size":"",)"
            R"("resolution":"","refresh_rate":"","root_status":false},"target_app":"","app_version":"",)"
            R"("interval_secs":0.0,"warmup_secs":0,"duration_secs":0,"collector":"","started_at":0,)"
            R"("brightness":0,"brightness_max":0,"refresh_rate":0.0,"plugged":false}})");
  std::string none;
  JsonObjectWriter w2(none);
  // An absent context is written as null rather than left out.
  write_context_entry(w2, std::optional<RunContext>{});
  w2.finish();
  EXPECT_EQ(none, R"({"context":null})");

  // An empty object, an empty array and an object with surrounding whitespace all read as the
  // default context inside a present optional.
  for (const char* t : {"{}", "[]", " \n{ } "}) {
    auto c = read_run_context_text(t);
    ASSERT_TRUE(c.ok() && c->has_value()) << t;
    EXPECT_EQ(**c, default_run_context());
  }
  // The text reader maps a top-level null to an absent context, while the value reader below
  // demands a struct and rejects null.
  auto null_text = read_run_context_text("null");
  ASSERT_TRUE(null_text.ok());
  EXPECT_FALSE(null_text->has_value());
  EXPECT_EQ(outcome(read_run_context_value(JsonValue())), "invalid type: null, expected struct RunContext");
  // A one-element array fills only id; the device, like every later field, keeps its default.
  auto one = read_run_context_text(R"(["abc"])");
  ASSERT_TRUE(one.ok() && one->has_value());
  EXPECT_EQ((*one)->id, "abc");
  EXPECT_EQ((*one)->device, DeviceInfo{});
}

TEST(RunContext, RoundTripsInDeclaredAndSortedForms) {
  RunContext c = sample_context();
  std::string text;
  serialize_run_context(text, c);
  auto back = read_run_context_text(text);
  ASSERT_TRUE(back.ok() && back->has_value()) << outcome(back);
  EXPECT_EQ(**back, c);
  EXPECT_NE(text.find(R"("brightness":-3)"), std::string::npos);

  // run_context_to_json_value yields keys in sorted order, app_version first and the device keys
  // sorted too; the declared and sorted forms read back to the same record.
  JsonValue journal = run_context_to_json_value(c);
  std::string sorted_text = json_value_to_text(journal);
  EXPECT_EQ(sorted_text.rfind(R"({"app_version":)", 0), 0u);
  EXPECT_NE(sorted_text.find(R"("device":{"android_version":"14","brand":)"), std::string::npos);
  EXPECT_EQ(**read_run_context_text(sorted_text), c);
  EXPECT_EQ(*read_run_context_value(std::move(journal)), c);
  EXPECT_EQ(clone_run_context(c), c);
  // Ids follow declaration order: plugged is the last of 13 context fields and root_status the
  // last of 13 device fields, and the capitalized "Serial" matches nothing, so it gets 13.
  EXPECT_EQ(run_context_field_id("plugged"), 12u);
  EXPECT_EQ(device_info_field_id("root_status"), 12u);
  EXPECT_EQ(device_info_field_id("Serial"), 13u);
}

TEST(RunContext, ValueRulesAndNestedDevice) {
  // The same device in positional form, first without and then with the final root_status element.
  std::string device12 = R"(["s","m","b","a","34","c","abi","8","g","1 MB","1x1","60"])";
  std::string device13 = R"(["s","m","b","a","34","c","abi","8","g","1 MB","1x1","60",false])";
  auto read = [](std::string_view t) { return outcome(read_run_context_text(t)); };
  // A device object must carry every key: {} fails on serial at its closing brace, column 12. The
  // context itself may leave out fields, ignores unknown keys however nested, and reads an integer
  // refresh_rate as a real. Integer limits follow each field: warmup_secs refuses negatives and
  // reals, brightness refuses values past the signed 32-bit range. A top-level number is not a
  // context.
  expect_outcomes(read, {
                            {R"({"device":{}})", "missing field `serial` at line 1 column 12"},
                            {R"({"device":null})", "invalid type: null, expected struct DeviceInfo at line 1 column 14"},
                            {R"({"refresh_rate":120})", "ok"},
                            {R"({"warmup_secs":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 17"},
                            {R"({"warmup_secs":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 18"},
                            {R"({"brightness":2147483648})",
                             "invalid value: integer `2147483648`, expected i32 at line 1 column 24"},
                            {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
                            {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
                            {R"({"plugged":null})", "invalid type: null, expected a boolean at line 1 column 15"},
                            {R"({"other":[{"x":1}],"id":"a"})", "ok"},
                            {R"(5)", "invalid type: integer `5`, expected struct RunContext at line 1 column 1"},
                        });
  // Unlike the context, a positional device needs all 13 elements: 12 fail at the array's closing
  // bracket, byte 68, which is 10 bytes of prefix plus the 58-byte array.
  EXPECT_EQ(read(R"({"device":)" + device13 + "}"), "ok");
  EXPECT_EQ(read(R"({"device":)" + device12 + "}"),
            "invalid length 12, expected struct DeviceInfo with 13 elements at line 1 column 68");
  std::string no_root = R"({"device":{"serial":"s","model":"m","brand":"b","android_version":"a","sdk_version":"1",)"
                        R"("cpu_type":"c","cpu_abi":"x","cpu_cores":"8","gpu_type":"g","ram_size":"1 MB",)"
                        R"("resolution":"1x1","refresh_rate":"60"}})";
  // root_status has no default on read, so a device object without it fails.
  EXPECT_EQ(read(no_root).rfind("missing field `root_status` at line 1", 0), 0u);
  EXPECT_EQ(read_run_context_text(R"({"refresh_rate":120})")->value().refresh_rate, 120.0);
  // In a parsed journal line a repeated key is no error: the later value holds.
  EXPECT_EQ(read_run_context_value(*parse_json_text(R"({"id":"a","id":"b"})"))->id, "b");

  // The device's refresh_rate is a string, unlike the context's real of the same name, so an
  // integer there is a type error.
  EXPECT_EQ(outcome(read_device_info_text(R"({"refresh_rate":120})")),
            "invalid type: integer `120`, expected a string at line 1 column 19");
  EXPECT_EQ(*read_device_info_text(device13), (DeviceInfo{"s", "m", "b", "a", "34", "c", "abi", "8", "g", "1 MB",
                                                          "1x1", "60", false}));
  std::string dev;
  // Writing and reading the sample device checks that its quoted serial escapes and comes back
  // intact.
  serialize_device_info(dev, sample_device());
  EXPECT_EQ(*read_device_info_text(dev), sample_device());
  EXPECT_EQ(*read_device_info_value(*parse_json_text(dev)), sample_device());
}

TEST(Tags, ListFormsAndErrors) {
  // The first name mixes a quote, a backslash, a newline and non-ASCII text to exercise escaping.
  std::vector<Tag> tags = {{"t1", "引号\"反斜杠\\换行\n", 0}, {"t2", "告警开始", 1700000000000}};
  std::string text;
  write_tag_list(text, tags);
  // Quote, backslash and newline are escaped, non-ASCII characters stay raw UTF-8, and each tag
  // writes id, name, timestamp in that order.
  EXPECT_EQ(text, R"([{"id":"t1","name":"引号\"反斜杠\\换行\n","timestamp":0},{"id":"t2","name":"告警开始","timestamp":1700000000000}])");
  EXPECT_EQ(*read_tag_list_text(text), tags);
  // Sorted keys give the same bytes for a tag.
  EXPECT_EQ(json_value_to_text(tag_list_to_json_value(tags)), text);
  EXPECT_EQ(*read_tag_list_value(tag_list_to_json_value(tags)), tags);
  std::string empty;
  // An empty list writes as [] and reads back empty.
  write_tag_list(empty, {});
  EXPECT_EQ(empty, "[]");
  EXPECT_TRUE(read_tag_list_text("[]")->empty());

  auto read = [](std::string_view t) { return outcome(read_tag_list_text(t)); };
  // All three tag fields are required and reported at the tag's closing brace; unknown keys are
  // ignored. The positional form needs exactly three elements: two fail on length at the closing
  // bracket, a fourth is trailing characters, and a trailing comma is its own error. A top-level
  // object or a bare string element is rejected by type.
  expect_outcomes(read, {
                            {R"([{"name":"a","timestamp":5}])", "missing field `id` at line 1 column 27"},
                            {R"([{"id":"x","timestamp":5}])", "missing field `name` at line 1 column 25"},
                            {R"([{"id":"x","name":"a"}])", "missing field `timestamp` at line 1 column 22"},
                            {R"([{}])", "missing field `id` at line 1 column 3"},
                            {R"([{"id":"x","name":"a","timestamp":5,"color":"red"}])", "ok"},
                            {R"([["x","a",5]])", "ok"},
                            {R"([["x","a"]])", "invalid length 2, expected struct Tag with 3 elements at line 1 column 10"},
                            {R"([["x","a",5,6]])", "trailing characters at line 1 column 13"},
                            {R"([["x","a",5,]])", "trailing comma at line 1 column 13"},
                            {R"([{"id":"x","id":"y","name":"a","timestamp":5}])", "duplicate field `id` at line 1 column 15"},
                            {R"([{"id":"x","name":"a","timestamp":-1}])",
                             "invalid value: integer `-1`, expected u64 at line 1 column 36"},
                            {R"([{"id":"x","name":"a","timestamp":1.5}])",
                             "invalid type: floating point `1.5`, expected u64 at line 1 column 37"},
                            {R"([{"id":"x","name":"a","timestamp":null}])",
                             "invalid type: null, expected u64 at line 1 column 38"},
                            {R"([{"id":1,"name":"a","timestamp":5}])",
                             "invalid type: integer `1`, expected a string at line 1 column 8"},
                            {R"({"id":"x","name":"a","timestamp":5})", "invalid type: map, expected a sequence at line 1 column 0"},
                            {R"(["x"])", "invalid type: string \"x\", expected struct Tag at line 1 column 4"},
                        });
  EXPECT_EQ(*read_tag_list_text(R"([["x","a",5]])"), (std::vector<Tag>{{"x", "a", 5}}));
  // The value reader reports a fourth element as a length error instead of trailing characters,
  // and without a position.
  EXPECT_EQ(outcome(read_tag_list_value(*parse_json_text(R"([["x","a",5,6]])"))),
            "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(outcome(read_tag_list_value(*parse_json_text(R"([{}])"))), "missing field `id`");

  std::string entry;
  JsonObjectWriter w(entry);
  // An earlier key in the same writer shows that write_tags_entry appends "tags" after what is
  // already there.
  write_json_u64(w.key("a"), 1);
  write_tags_entry(w, tags);
  w.finish();
  EXPECT_EQ(entry, R"({"a":1,"tags":)" + text + "}");
}

TEST(RecordingStatus, WritesFourKeys) {
  std::string out;
  serialize_recording_status(out, RecordingStatus{});
  // A default status writes its four keys in this order, with empty strings and zero.
  EXPECT_EQ(out, R"({"run_id":"","phase":"","message":"","last_sample_at":0})");
  out.clear();
  serialize_recording_status(out, RecordingStatus{"r", "running", "采集中", 17});
  EXPECT_EQ(out, R"({"run_id":"r","phase":"running","message":"采集中","last_sample_at":17})");
}

// Every field is filled, with two metrics, one tag and a full context, so round trips pass through
// each nested reader.
TestSession sample_session() {
  TestSession s;
  s.id = "5d3f2c1a-0b6e-4c7d-8e9f-a0b1c2d3e4f5";
  s.name = "中断恢复的跑次";
  s.created_at = 1700000000000;
  s.device_model = "SM-S9180";
  s.device_brand = "samsung";
  s.target_app = "com.example.game";
  s.duration_secs = 12.5;
  s.summary.samples = 2;
  s.summary.metric_samples.set("fps", 2);
  PerformanceMetrics m;
  m.fps = 60.0;
  m.timestamp = 1700000000000;
  s.metrics = {m, m};
  s.metrics[1].timestamp += 12500;
  s.tags = {{"t", "标记", 1700000000500}};
  s.context = sample_context();
  return s;
}

TEST(TestSession, RoundTripAndForms) {
  TestSession s = sample_session();
  std::string text;
  serialize_test_session(text, s);
  // The session begins with id, name and created_at in that order.
  EXPECT_EQ(text.rfind(R"({"id":"5d3f2c1a-0b6e-4c7d-8e9f-a0b1c2d3e4f5","name":"中断恢复的跑次","created_at":1700000000000,)", 0), 0u);
  EXPECT_EQ(*read_test_session_text(text), s);

  TestSession bare = s;
  bare.tags.clear();
  bare.context.reset();
  std::string bare_text;
  serialize_test_session(bare_text, bare);
  // Empty tags write as [], an absent context as null, and file_path closes the object.
  EXPECT_NE(bare_text.find(R"("tags":[],"context":null,"file_path":""})"), std::string::npos);
  EXPECT_EQ(*read_test_session_text(bare_text), bare);

  auto obj = *parse_json_text(bare_text);
  // Copies the parsed bare session and removes the named keys, to find which keys the reader
  // requires.
  auto without = [&](std::initializer_list<const char*> keys) {
    JsonValue v = obj;
    auto& members = v.as_object();
    for (const char* k : keys)
      std::erase_if(members, [&](const JsonMember& m) { return m.key == k; });
    return json_value_to_text(v);
  };
  // context and file_path may be absent: they read as no context and an empty path.
  auto lacking = read_test_session_text(without({"context", "file_path"}));
  ASSERT_TRUE(lacking.ok()) << lacking.error();
  EXPECT_FALSE(lacking->context.has_value());
  EXPECT_EQ(lacking->file_path, "");
  // With both keys gone the error names summary, since missing fields are reported in declared
  // order and summary comes before tags.
  EXPECT_EQ(outcome(read_test_session_text(without({"tags", "summary"}))).rfind("missing field `summary`", 0), 0u);
  // tags has no default when absent, unlike context and file_path.
  EXPECT_EQ(outcome(read_test_session_text(without({"tags"}))).rfind("missing field `tags`", 0), 0u);

  JsonValue with_version = obj;
  // An unknown "version" key is ignored, and an integer duration_secs reads as a real.
  with_version.set("version", JsonValue(std::uint64_t{3}));
  with_version.set("duration_secs", JsonValue(std::uint64_t{12}));
  auto extra = read_test_session_text(json_value_to_text(with_version));
  ASSERT_TRUE(extra.ok()) << extra.error();
  EXPECT_EQ(extra->duration_secs, 12.0);

  JsonValue null_path = obj;
  // file_path may be absent but not null.
  null_path.set("file_path", JsonValue());
  EXPECT_EQ(outcome(read_test_session_text(json_value_to_text(null_path))).rfind("invalid type: null, expected a string", 0), 0u);

  EXPECT_TRUE(read_test_session_text(bare_text + "\n  \r\n").ok());
  EXPECT_EQ(outcome(read_test_session_text(bare_text + "\n{")), "trailing characters at line 2 column 1");
  // An empty array reports length 0 against the 12 fields, at the closing bracket, column 2.
  EXPECT_EQ(outcome(read_test_session_text("[]")), "invalid length 0, expected struct TestSession with 12 elements at line 1 column 2");
  EXPECT_EQ(outcome(read_test_session_text("null")), "invalid type: null, expected struct TestSession at line 1 column 4");
}

TEST(TestSession, ArrayFormMayLeaveOffTheLastTwo) {
  // Ten elements in declared order: id, name, created_at, device_model, device_brand, target_app,
  // duration_secs, summary, metrics, tags.
  std::string ten = R"(["i","n",1,"m","b","a",2.5,{},[],[]])";
  auto r = read_test_session_text(ten);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->context.has_value());
  EXPECT_EQ(r->file_path, "");
  EXPECT_EQ(r->duration_secs, 2.5);
  // Nine elements fail: only context and file_path may be left off the end.
  EXPECT_EQ(outcome(read_test_session_text(R"(["i","n",1,"m","b","a",2.5,{},[]])")),
            "invalid length 9, expected struct TestSession with 12 elements at line 1 column 33");
  // With all twelve, the eleventh element is the context object and the twelfth the file path.
  auto twelve = read_test_session_text(R"(["i","n",1,"m","b","a",2.5,{},[],[],{"id":"c"},"p"])");
  ASSERT_TRUE(twelve.ok()) << twelve.error();
  EXPECT_EQ(twelve->context->id, "c");
  EXPECT_EQ(twelve->file_path, "p");
}

TEST(TestSession, FileFormEqualsReplyForm) {
  TestSession s = sample_session();
  s.metrics.resize(2000, s.metrics[0]);  // several write chunks
  std::string reply;
  serialize_test_session(reply, s);
  auto fd = test::file_with("");
  // Writing to a descriptor returns a status; the file is then read back whole and must equal the
  // string form byte for byte.
  ASSERT_TRUE(serialize_test_session(fd.get(), s).ok());
  ::lseek(fd.get(), 0, SEEK_SET);
  // The buffer is 16 bytes larger than expected, so extra output shows as a size mismatch instead
  // of being cut off.
  std::string file(reply.size() + 16, '\0');
  ssize_t got = 0, n;
  while ((n = ::read(fd.get(), file.data() + got, file.size() - static_cast<std::size_t>(got))) > 0) got += n;
  file.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(file, reply);
  ::lseek(fd.get(), 0, SEEK_SET);
  // The descriptor is rewound first so the reader starts at the first byte.
  auto back = read_test_session_file(fd.get());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(TestSession, WriteFailureIsReported) {
  // A descriptor opened for reading only refuses writes, whoever runs the test.
  auto fd = test::file_with("");
  // Reopening the anonymous file through /proc/self/fd with O_RDONLY gives a second descriptor on
  // the same file that cannot be written.
  UniqueFd read_only(::open(("/proc/self/fd/" + std::to_string(fd.get())).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(read_only.valid());
  // A failed write surfaces as a non-ok status with a non-empty message instead of being dropped.
  auto st = serialize_test_session(read_only.get(), sample_session());
  EXPECT_FALSE(st.ok());
  EXPECT_FALSE(st.error().empty());
}

TEST(SessionMetaNotesReceipt, FormsAndRules) {
  SessionMeta meta{std::nullopt, "", "id", "名字", 5, "m", "b", "a", 1.5, 3, 59.9, "/p/id.tvr"};
  std::string text;
  serialize_session_meta(text, meta);
  // note_error comes first, and an absent one is written as null.
  EXPECT_EQ(text, R"({"note_error":null,"note":"","id":"id","name":"名字","created_at":5,"device_model":"m",)"
                  R"("device_brand":"b","target_app":"a","duration_secs":1.5,"samples":3,"fps_avg":59.9,"file_path":"/p/id.tvr"})");
  EXPECT_EQ(*read_session_meta_text(text), meta);
  // A present note_error round-trips as a string.
  meta.note_error = "读取备注失败";
  text.clear();
  serialize_session_meta(text, meta);
  EXPECT_EQ(*read_session_meta_text(text), meta);

  // note_error and note may be absent: they read as no error and an empty note.
  std::string minimal = R"({"id":"i","name":"n","created_at":1,"device_model":"m","device_brand":"b",)"
                        R"("target_app":"a","duration_secs":0,"samples":0,"fps_avg":0,"file_path":"f"})";
  auto min = read_session_meta_text(minimal);
  ASSERT_TRUE(min.ok()) << min.error();
  EXPECT_FALSE(min->note_error.has_value());
  EXPECT_EQ(min->note, "");
  std::string no_samples = R"({"id":"i","name":"n","created_at":1,"device_model":"m","device_brand":"b",)"
                           R"("target_app":"a","duration_secs":0,"fps_avg":0,"file_path":"f"})";
  // samples, unlike note, must be present.
  EXPECT_EQ(outcome(read_session_meta_text(no_samples)).rfind("missing field `samples`", 0), 0u);
  std::string null_fps = R"({"fps_avg":null})";
  // The type error on fps_avg ends the read before missing fields are checked at the closing
  // brace, so id is never reported.
  EXPECT_EQ(outcome(read_session_meta_text(null_fps)), "invalid type: null, expected f64 at line 1 column 15");
  // note may be absent but not null.
  EXPECT_EQ(outcome(read_session_meta_text(R"({"note":null})")), "invalid type: null, expected a string at line 1 column 12");
  EXPECT_EQ(outcome(read_session_meta_text("[]")),
            "invalid length 2, expected struct SessionMeta with 12 elements at line 1 column 2");

  auto notes = [](std::string_view t) { return outcome(read_session_notes_text(t)); };
  // Notes need both name and note; extra keys such as version are ignored, repeats fail, and bytes
  // after the object are trailing characters, here x at column 25.
  expect_outcomes(notes, {
                             {R"({"name":"a"})", "missing field `note` at line 1 column 12"},
                             // Absent keys are settled after the closing bracket: its byte counts.
                             {"{\"name\":\"a\"\n}", "missing field `note` at line 2 column 1"},
                             {"[\"a\"\n]", "invalid length 1, expected struct SessionNotes with 2 elements at line 2 column 1"},
                             {R"({"name":"a","note":"b","version":1})", "ok"},
                             {R"(["a","b"])", "ok"},
                             {R"(["a"])", "invalid length 1, expected struct SessionNotes with 2 elements at line 1 column 5"},
                             {R"({"name":"a","note":"b","name":"c"})", "duplicate field `name` at line 1 column 29"},
                             {R"({"name":"a","note":"b"} x)", "trailing characters at line 1 column 25"},
                         });
  EXPECT_EQ(*read_session_notes_text(R"({"name":"a","note":"b","version":1})"), (SessionNotes{"a", "b"}));
  std::string n;
  serialize_session_notes(n, SessionNotes{"名", "备\n注"});
  // The newline inside the note is escaped, and non-ASCII text stays raw.
  EXPECT_EQ(n, R"({"name":"名","note":"备\n注"})");

  auto receipt = [](std::string_view t) { return outcome(read_deleted_session_text(t)); };
  // All three receipt fields are required, and cleared_current must be a JSON boolean, so 1 is
  // refused.
  expect_outcomes(receipt, {
                               {R"({"token":"t","file_name":"x"})", "missing field `cleared_current` at line 1 column 29"},
                               {R"({"token":"t","file_name":"x","cleared_current":1})",
                                "invalid type: integer `1`, expected a boolean at line 1 column 48"},
                               {R"(["t","x",true])", "ok"},
                               {R"(["t","x"])", "invalid length 2, expected struct DeletedSession with 3 elements at line 1 column 9"},
                           });
  std::string r;
  serialize_deleted_session(r, DeletedSession{"t", "id.tvr", true});
  EXPECT_EQ(r, R"({"token":"t","file_name":"id.tvr","cleared_current":true})");
  EXPECT_EQ(*read_deleted_session_text(r), (DeletedSession{"t", "id.tvr", true}));
}

TEST(RunReplies, SnapshotAndHistoryUpdateKeyOrder) {
  RunSnapshot empty;
  std::string out;
  serialize_run_snapshot(out, empty);
  std::string summary;
  serialize_perf_summary(summary, PerfSummary{});
  // An empty snapshot writes context as null, then status, metrics, tags and summary in that
  // order, with summary bytes equal to a standalone empty summary.
  EXPECT_EQ(out, R"({"context":null,"status":{"run_id":"","phase":"","message":"","last_sample_at":0},"metrics":[],"tags":[],"summary":)" +
                     summary + "}");

  HistoryUpdate u;
  u.context = sample_context();
  u.tags = {{"t", "n", 1}};
  u.metrics.resize(1);
  u.reset = true;
  u.total = 7;
  out.clear();
  serialize_history_update(out, u);
  auto v = parse_json_text(out);
  // The update must parse as one well-formed JSON value before its key positions are checked.
  ASSERT_TRUE(v.ok());
  // Finds each key in the update: the checks below need context first at byte 1, right after the
  // opening brace, then status, tags, metrics, and reset with total; tags come before metrics, the
  // reverse of the snapshot.
  std::size_t c = out.find("\"context\":{"), s = out.find(",\"status\":{"), t = out.find(",\"tags\":["),
              m = out.find(",\"metrics\":[{"), r = out.find(",\"reset\":true,\"total\":7}");
  EXPECT_EQ(c, 1u);
  EXPECT_LT(c, s);
  EXPECT_LT(s, t);
  EXPECT_LT(t, m);
  EXPECT_LT(m, r);
  // reset and total are the last bytes of the object.
  EXPECT_EQ(r + std::string(",\"reset\":true,\"total\":7}").size(), out.size());
}

}  // namespace
}  // namespace tavrin
