// Start-up: journals left by a run that never finished become test records and the current run;
// nothing in the sessions folder can stop the program from starting.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "main/application.h"
#include "main/test_support.h"
#include "records/device_info.h"
#include "records/json.h"
#include "records/performance_metrics.h"
#include "records/tag.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing_support::RecordingSink;
using testing_support::TempHome;

// Two fixed run ids, which name the journal files. Sorted, RUN_A comes first.
constexpr const char* RUN_A = "11111111-1111-4111-8111-111111111111";
constexpr const char* RUN_B = "22222222-2222-4222-8222-222222222222";

// Builds one journal line: a one-key object naming the record kind, ended by a newline.
std::string line(const char* key, JsonValue value) {
  return json_value_to_text(make_object({JsonMember{key, std::move(value)}})) + "\n";
}

// The model differs per run, so each journal's context is told apart.
std::string context_line(const std::string& run_id, const std::string& model) {
  RunContext context;
  context.id = run_id;
  context.device.serial = "SER1";
  context.device.model = model;
  context.target_app = "com.example.game";
  context.interval_secs = 1.0;
  return line("context", run_context_to_json_value(context));
}

std::string metric_line(const std::string& run_id, std::uint64_t timestamp, double fps) {
  PerformanceMetrics sample;
  sample.run_id = run_id;
  sample.timestamp = timestamp;
  sample.fps = fps;
  return line("metric", performance_metrics_to_json_value(sample));
}

std::string tags_line(const std::vector<Tag>& tags) {
  return line("tags", tag_list_to_json_value(tags));
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// The names are sorted so comparisons do not depend on the order of directory entries.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Both journals become .tvr records and disappear. RUN_B becomes the current run with phase
// interrupted and its tag. Its torn last line does not stop recovery, and the metric at 3000
// survives.
TEST(StartUp, NewestInterruptedRunBecomesTheCurrentRun) {
  TempHome home;
  const fs::path sessions = home.sessions();
  write_file(sessions / (std::string(RUN_A) + ".jsonl"),
             context_line(RUN_A, "Older") + metric_line(RUN_A, 1000, 30) +
                 metric_line(RUN_A, 2000, 31));
  // The newer run ends in a torn line, as after a kill in the middle of a write.
  write_file(sessions / (std::string(RUN_B) + ".jsonl"),
             context_line(RUN_B, "Newer") + metric_line(RUN_B, 2000, 60) +
                 tags_line({Tag{"t1", "告警开始：帧率过低", 2000}}) + metric_line(RUN_B, 3000, 59) +
                 "{\"metric\":{\"fps\":5");

  RecordingSink sink;
  Application app(sink);
  app.start();

  EXPECT_EQ(names_in(sessions),
            (std::vector<std::string>{std::string(RUN_A) + ".tvr", std::string(RUN_B) + ".tvr"}));
  Result<std::string> status = app.dispatch_command("get_recording_status", "{}");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status.value(), std::string(R"({"run_id":")") + RUN_B +
                                R"(","phase":"interrupted","message":"已恢复上次中断的测试，可继续查看或导出","last_sample_at":0})");
  EXPECT_EQ(app.dispatch_command("get_tags", "{}").value(),
            R"([{"id":"t1","name":"告警开始：帧率过低","timestamp":2000}])");
  EXPECT_EQ(app.dispatch_command("is_monitoring", "{}").value(), "false");

  // The restored records are listed under the recovery name.
  Result<std::string> listing = app.dispatch_command("list_sessions", "{}");
  ASSERT_TRUE(listing.ok()) << listing.error();
  EXPECT_NE(listing.value().find("中断恢复的跑次"), std::string::npos) << listing.value();

  // Clearing saves the run first; when that fails nothing is emptied.
  const fs::path moved = sessions.parent_path() / "moved";
  // A plain file where the sessions folder belongs makes saving fail. Clearing is then refused,
  // and the status and history are still there.
  fs::rename(sessions, moved);
  write_file(sessions, "in the way");
  Result<std::string> refused = app.dispatch_command("clear_metrics_history", "{}");
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(app.dispatch_command("get_recording_status", "{}").value().find("interrupted"),
            std::string::npos);
  EXPECT_NE(app.dispatch_command("get_metrics_history", "{}").value().find("\"timestamp\":3000"),
            std::string::npos);
  // The real folder is put back, so the next clear can save.
  fs::remove(sessions);
  fs::rename(moved, sessions);

  // Clearing the restored run adds no second record, empties the status and keeps the tags.
  Result<std::string> cleared = app.dispatch_command("clear_metrics_history", "{}");
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  std::vector<std::string> records;
  for (const std::string& n : names_in(sessions)) {
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tvr") == 0) records.push_back(n);
  }
  EXPECT_EQ(records,
            (std::vector<std::string>{std::string(RUN_A) + ".tvr", std::string(RUN_B) + ".tvr"}));
  EXPECT_EQ(app.dispatch_command("get_recording_status", "{}").value(),
            R"({"run_id":"","phase":"","message":"","last_sample_at":0})");
  EXPECT_EQ(app.dispatch_command("get_tags", "{}").value(),
            R"([{"id":"t1","name":"告警开始：帧率过低","timestamp":2000}])");
  EXPECT_EQ(app.dispatch_command("get_metrics_history", "{}").value(), "[]");
}

// An unparseable line is counted while the intact sample is recovered, and the journal is renamed
// with .damaged. A journal with only a context stays as it is. The uppercase extension and the
// bare ".jsonl" are not treated as journals.
TEST(StartUp, ADamagedJournalGivesWhatIsIntactAndThePageHearsOfIt) {
  TempHome home;
  const fs::path sessions = home.sessions();
  const std::string garbage = std::string(RUN_A) + ".jsonl";
  write_file(sessions / garbage, "not json at all\n" + metric_line(RUN_A, 1000, 30));
  const std::string no_samples = std::string(RUN_B) + ".jsonl";
  write_file(sessions / no_samples, context_line(RUN_B, "Empty"));
  // Not journals: the extension differs in case, or the name is only a dot and the extension.
  write_file(sessions / "33333333-3333-4333-8333-333333333333.JSONL",
             metric_line("x", 1000, 30));
  write_file(sessions / ".jsonl", metric_line("x", 1000, 30));

  RecordingSink sink;
  Application app(sink);
  ::testing::internal::CaptureStderr();
  app.start();
  std::string err = ::testing::internal::GetCapturedStderr();

  // The notice gives the damaged line count and the recovered sample count, here 1 and 1, and the
  // kept path.
  const std::string notice = "恢复日志有 1 行损坏，已恢复其余 1 个采样；原日志保留为 " +
                             (sessions / (garbage + ".damaged")).string();
  EXPECT_EQ(err, notice + "\n");
  EXPECT_EQ(names_in(sessions),
            (std::vector<std::string>{".jsonl", garbage + ".damaged", std::string(RUN_A) + ".tvr", no_samples,
                                      "33333333-3333-4333-8333-333333333333.JSONL"}));
  // The damaged journal's run becomes the current run.
  EXPECT_NE(app.dispatch_command("get_recording_status", "{}").value().find(RUN_A), std::string::npos);

  // A page still loading would miss an event: it comes with the page's first command, once.
  EXPECT_EQ(sink.events().size(), 0u);
  for (int call = 0; call < 2; ++call) app.invoke("is_monitoring", "{}", [](bool, std::string) {});
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "diag");
  EXPECT_EQ(events[0].second.rfind(R"({"msg":")" + notice + R"(","ts":)", 0), 0u) << events[0].second;
}

// start still returns and commands still answer. The failure shows up as one diag event with a
// message and timestamp, plus a [collector] line on standard error.
TEST(StartUp, UnusableSessionsFolderIsADiagnosticNotAFailure) {
  TempHome home;
  // A plain file where the sessions folder belongs: it can be neither made nor listed.
  write_file(home.sessions(), "in the way");

  RecordingSink sink;
  Application app(sink);
  ::testing::internal::CaptureStderr();
  app.start();
  std::string err = ::testing::internal::GetCapturedStderr();

  std::vector<std::pair<std::string, std::string>> events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "diag");
  EXPECT_EQ(events[0].second.rfind(R"({"msg":"跑次恢复失败：)", 0), 0u) << events[0].second;
  EXPECT_NE(events[0].second.find(R"(","ts":)"), std::string::npos) << events[0].second;
  EXPECT_NE(err.find("[collector] 跑次恢复失败："), std::string::npos) << err;
  EXPECT_EQ(app.dispatch_command("is_monitoring", "{}").value(), "false");
  EXPECT_EQ(app.dispatch_command("get_tags", "{}").value(), "[]");
}

}  // namespace
}  // namespace tavrin
