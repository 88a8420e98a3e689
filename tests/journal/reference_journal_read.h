/*
 * Holds the slower journal read that the tests and the recovery benchmark take as the reference,
 * plus the text form and sample builders they compare with. reference_journal_read pulls each line
 * from LineReader and checks it in turn: overlong, then invalid UTF-8, then JSON parsing, then the
 * typed readers of its context, metric and tags members. A shared damaged handler decides whether
 * a bad line ends the read or is counted and skipped. journal_outcome_text turns any result into
 * one string, so two reads can be compared with a single equality. full_sample,
 * journal_metric_line and fixture_lines build the lines both readers are fed.
 */
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "journal/line_reader.h"
#include "journal/run_journal.h"

namespace tavrin::testing {

// The journal reader as it was before lines were read straight into their records: every line
// through the general JSON value, then the typed readers of that value. The reference the
// reader must match (tests and the recovery benchmark compare the two).
inline Result<JournalContent> reference_journal_read(int fd, const std::filesystem::path& path,
                                                     bool tolerant, std::size_t* damaged_lines) {
  // Metrics are appended in file order, while context and tags are replaced by each later line
  // that carries them.
  JournalContent content;
  LineReader reader(fd, std::nullopt);
  // The same corrupt text, prefix plus path, is used for overlong lines and for unparsable lines.
  const std::string corrupt = std::string(JOURNAL_CORRUPT_PREFIX) + path.string();
  // Without a counter (strict or tolerant reads), a damaged line becomes a Failure that the caller
  // returns. With a counter (salvage), it is counted, its error text is dropped and the read goes
  // on.
  auto damaged = [&](std::string error) -> std::optional<Failure> {
    if (damaged_lines == nullptr) return fail(std::move(error));
    ++*damaged_lines;
    return std::nullopt;
  };
  for (;;) {
    auto next = reader.next();
    // A reader error ends the read with that error in every mode.
    if (!next) return fail(next.error());
    // An empty optional from the reader is end of file.
    if (!next->has_value()) break;
    JournalLine line = std::move(**next);
    // Only the final line of the file can lack its line feed, so torn means a cut last line.
    const bool torn = !line.terminated;
    if (line.overlong) {
      // An overlong torn last line is dropped silently only when tolerant without a counter. A
      // salvaging read counts it, and a strict read fails on it.
      if (tolerant && torn && damaged_lines == nullptr) break;
      if (auto f = damaged(corrupt)) return std::move(*f);
      continue;
    }
    if (!is_valid_utf8(line.text)) {
      // Unlike an overlong line, a torn last line with invalid UTF-8 is dropped uncounted in both
      // tolerant and salvaging reads.
      if (tolerant && torn) break;
      if (auto f = damaged(INVALID_UTF8_LINE_TEXT)) return std::move(*f);
      continue;
    }
    auto parsed = parse_json_text(line.text);
    if (!parsed) {
      // A strict read fails on any unparsable line, even a torn last one.
      if (!tolerant) return fail(corrupt);
      if (torn) break;
      // Tolerant without a counter: an unparsable line that still has its line feed is dropped if
      // no line follows. For example, ctx + m1 + "{oops\n" reads as one sample. The line read
      // ahead is never used, because this branch either stops here or fails just below.
      if (damaged_lines == nullptr) {
        auto after = reader.next();
        if (after && !after->has_value()) break;
      }
      if (auto f = damaged(corrupt)) return std::move(*f);
      continue;
    }
    JsonValue& value = *parsed;
    // Arrays, scalars and empty objects such as "[1,2]", "null" or "{}" are skipped without
    // counting.
    if (!value.is_object() || value.as_object().empty()) continue;
    // A line may carry context, metric and tags together, and each is read on its own. In a
    // salvaging read, a line with two bad members therefore counts twice.
    if (JsonValue* ctx = value.find("context")) {
      auto read = read_run_context_value(std::move(*ctx));
      if (!read) {
        if (auto f = damaged(read.error())) return std::move(*f);
      } else {
        // A later context line replaces any earlier one.
        content.context = std::move(*read);
      }
    }
    if (JsonValue* metric = value.find("metric")) {
      auto read = read_performance_metrics_value(std::move(*metric));
      if (!read) {
        if (auto f = damaged(read.error())) return std::move(*f);
      } else {
        content.metrics.push_back(std::move(*read));
      }
    }
    if (JsonValue* tags = value.find("tags")) {
      auto read = read_tag_list_value(std::move(*tags));
      if (!read) {
        if (auto f = damaged(read.error())) return std::move(*f);
      } else {
        // The whole list is replaced, so a later {"tags":[]} line clears every tag before it.
        content.tags = std::move(*read);
      }
    }
  }
  return content;
}

// Everything a read gives, as text: records in their written form, so -0.0 and 0.0 differ.
inline std::string journal_outcome_text(const Result<JournalContent>& read, std::size_t damaged) {
  // On failure only the error text is compared; the damaged count is left out.
  if (!read) return "error: " + read.error();
  std::string out = "damaged " + std::to_string(damaged) + "\ncontext ";
  if (read->context) {
    serialize_run_context(out, *read->context);
  } else {
    out += "none";
  }
  for (const auto& m : read->metrics) {
    out += "\nmetric ";
    serialize_performance_metrics(out, m);
  }
  out += "\ntags ";
  write_tag_list(out, read->tags);
  return out;
}

// Sample i has timestamp 1700000000000 + 1000·i and fps 59.5 + i%3; for i = 7 that gives
// 1700000007000 and 60.5. The validity flags are true only for even i. The -0.0 core usage tests
// the sign difference that journal_outcome_text keeps.
inline PerformanceMetrics full_sample(std::uint64_t i) {
  PerformanceMetrics m;
  m.timestamp = 1700000000000 + i * 1000;
  m.fps = 59.5 + static_cast<double>(i % 3);
  m.fps_basis = "presentation";
  m.monitored_app = "com.example.game";
  m.monitor_mode = "locked";
  m.run_id = "5d3f2c1a-0b6e-4c7d-8e9f-a0b1c2d3e4f5";
  m.resolution = "1440x3168";
  for (const char* k : {"fps", "render_fps", "app_mem", "gpu_clock", "current_refresh_rate"}) {
    m.metric_updated_at.set(k, 1700000000000 + i);
    m.metric_validity.set(k, i % 2 == 0);
  }
  // For i = 1, the keys run from 8001 to 8000 + 11·211 + 1 = 10322, and the counts cycle 1, 2, 3,
  // 4.
  for (std::uint64_t k = 0; k < 12; ++k) m.frame_time_counts.set(8000 + k * 211 + i, 1 + k % 4);
  m.cpu_freqs = {1804800, 2419200, 3187200};
  m.cpu_core_usages = {12.5, -0.0, 99.75};
  m.bat_current = -412000;
  m.bat_level = -1;
  m.plugged = true;
  return m;
}

// A metric line as the run writes it (keys in ascending byte order).
inline std::string journal_metric_line(const PerformanceMetrics& m) {
  // Built through the general JSON value, so the keys come out in that value's order, not the
  // declared order used for lines[2].
  JsonValue line = JsonValue::object();
  line.set("metric", performance_metrics_to_json_value(m));
  return json_value_to_text(line);
}

// The lines every journal here is made of: the program's own, and damaged or foreign ones.
inline std::vector<std::string> fixture_lines() {
  // Callers depend on the first four positions: the context line, the sorted metric, the
  // declared-order metric, then the tags line. The tests index lines[1] and all[0..3].
  std::vector<std::string> lines;
  JsonValue context = JsonValue::object();
  RunContext run;
  run.id = "2f1c6a4e-8b1d-4c55-9a0e-3d2b7c9e1f00";
  run.device.model = "Pixel 8 测试机";
  run.target_app = "com.example.game";
  run.interval_secs = 1.0;
  context.set("context", run_context_to_json_value(run));
  lines.push_back(json_value_to_text(context));
  lines.push_back(journal_metric_line(full_sample(1)));
  // Keys in the declared order, as another writer might put them.
  std::string declared = "{\"metric\":";
  serialize_performance_metrics(declared, full_sample(2));
  lines.push_back(declared + "}");
  std::string tags = "{\"tags\":";
  write_tag_list(tags, {Tag{"t1", "开始", 1000}, Tag{"t2", "告警开始：帧率低于 30", 2000}});
  lines.push_back(tags + "}");
  const char* hand_made[] = {
      // repeated keys: the later value wins in the general read
      R"({"metric":{"timestamp":1,"timestamp":2}})",
      R"({"metric":{"timestamp":1},"metric":{"timestamp":2}})",
      R"({"metric":{"timestamp":5},"tags":[]})",
      R"({"tags":[],"metric":{"timestamp":6},"context":{"id":"x"}})",
      R"({"metric":{"metric_validity":{"fps":true,"fps":false,"f\u0070s":true,"zz":false}}})",
      R"({"metric":{"metric_updated_at":{"zzz":1,"a":2,"zzz":3,"":4}}})",
      R"({"metric":{"frame_time_counts":{"16667":1,"100":2,"16667":3}}})",
      R"({"metric":{"frame_time_counts":{"0":1,"-0":2}}})",
      R"({"metric":{"frame_time_counts":{"\u0031":5}}})",
      R"({"metric":{"frame_time_counts":{"01":1}}})",
      R"({"metric":{"frame_time_counts":{" 1":1}}})",
      R"({"metric":{"frame_time_counts":{"1.0":1}}})",
      R"({"metric":{"frame_time_counts":{"18446744073709551615":18446744073709551615}}})",
      R"({"metric":{"frame_time_counts":{"18446744073709551616":1}}})",
      // numbers in every form
      R"({"metric":{"fps":-0,"cpu_usage":-0.0,"gpu_usage":1E2,"power_mw":1e-400,"timestamp":18446744073709551615}})",
      R"({"metric":{"fps":123456789012345678901234567890,"gpu_clock":-123456789012345678901234567890}})",
      R"({"metric":{"fps":1e400}})",
      R"({"metric":{"fps":-1e400}})",
      R"({"metric":{"timestamp":18446744073709551616}})",
      R"({"metric":{"timestamp":-1}})",
      R"({"metric":{"timestamp":1.0}})",
      R"({"metric":{"jank":4294967296}})",
      R"({"metric":{"bat_level":-2147483649}})",
      R"({"metric":{"bat_current":-9223372036854775808,"bat_voltage":9223372036854775807}})",
      R"({"metric":{"bat_current":-9223372036854775809}})",
      R"({"metric":{"fps":01}})",
      R"({"metric":{"fps":1.}})",
      R"({"metric":{"cpu_freqs":[1,2,-3]}})",
      R"({"metric":{"cpu_core_usages":[1,2.5,-0.0,1e-400]}})",
      // unknown members: read in full by the general read
      R"({"metric":{"unknown":1e400,"timestamp":3}})",
      R"({"metric":{"unknown":"\ud800","timestamp":3}})",
      R"({"metric":{"unknown":"\udc00\u00e9","timestamp":3}})",
      R"({"metric":{"unknown":{"a":[1,2,{"b":null}],"a":true},"timestamp":3}})",
      R"({"metric":{"unknown":[1,2,],"timestamp":3}})",
      R"({"other":{"timestamp":3}})",
      R"({"other":1e400})",
      // wrong types and forms
      R"({"metric":null})",
      R"({"metric":"x"})",
      R"({"metric":{}})",
      R"({"metric":["app","mode",true]})",
      R"({"metric":["app","mode",1]})",
      R"({"metric":{"monitored_app":"\ud83d\ude00 游戏","run_id":"a\"b\\c\u0000"}})",
      R"({"metric":{"monitored_app":"\ud83d"}})",
      R"({"metric":{"fps":null}})",
      R"({"metr\u0069c":{"timestamp":9}})",
      R"(  {"metric" : {"timestamp" : 7 , "fps" : 1.5 }}  )",
      R"({"tags":[{"id":"a","name":"b","timestamp":1},{"id":"c","name":"d","timestamp":2,"x":1}]})",
      R"({"tags":[{"id":"a"}]})",
      R"({"tags":[["a","b",1]]})",
      R"({"tags":[["a","b"]]})",
      R"({"tags":[["a","b",1,2]]})",
      R"({"tags":[{"id":"a","name":"b","timestamp":1,"id":"z"}]})",
      R"({"tags":null})",
      R"({"context":null})",
      R"({"context":{"id":"c1","device":{"model":"M","model":"N"},"extra":[1]}})",
      R"({"context":{"id":"c2","interval_secs":"1"}})",
      R"({})",
      R"([])",
      R"(null)",
      R"(1)",
      R"("")",
      R"()",
      R"(   )",
      R"({"metric":{"timestamp":1})",
      R"({"metric":{"timestamp":1}}})",
      R"({"metric":{"timestamp":1}} x)",
      R"(not json)",
      "{\"metric\":{\"monitored_app\":\"\xff\"}}",
      "{\"metric\":{\"monitored_app\":\"\xe6\xb8\"}}",
      "{\"metric\":{\"timestamp\":8}}\r",
  };
  // The hand-made lines follow the four written by the program.
  for (const char* l : hand_made) lines.emplace_back(l);
  // Nests 200 arrays under a member the typed reader does not know, so both reads meet deep
  // nesting there.
  std::string deep = R"({"metric":{"x":)";
  deep += std::string(200, '[') + std::string(200, ']') + "}}";
  lines.push_back(deep);
  return lines;
}

}  // namespace tavrin::testing
