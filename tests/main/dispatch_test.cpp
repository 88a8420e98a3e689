/*
 * Checks how Application maps a command name and its JSON argument text to a command body, and how
 * it shapes the reply. Each test gets a fresh Application over a temporary home and a recording
 * sink. It then drives the Application through dispatch_command, which returns a Result holding
 * the reply text or an error message, or through invoke, which hands the same outcome to a
 * callback. The cases fix the exact wording for unknown names and bad arguments, which commands
 * run on the window thread, the argument size and depth limits, and how writes show up in the
 * shared AppState.
 */
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "main/application.h"
#include "main/command_args.h"
#include "main/command_table.h"
#include "main/commands.h"
#include "mobile_control/link_protocol.h"
#include "records/render_resolution.h"
#include "state/app_state.h"
#include "main/test_support.h"

namespace tavrin {
namespace {

using testing_support::RecordingSink;
using testing_support::TempHome;

// Fields are built in declaration order, so home_ exists before app_, and sink_ is fully built
// before it is passed to app_; moving app_ above either of them would hand it an unbuilt member.
class Dispatch : public ::testing::Test {
 protected:
  TempHome home_;
  RecordingSink sink_;
  Application app_{sink_};

  // Expects success but only records a non-fatal failure, printing the name, the arguments and the
  // error. It returns an empty string then, so the caller's own comparison also fails instead of
  // the test stopping.
  std::string ok(std::string_view name, std::string_view args = "{}") {
    Result<std::string> r = app_.dispatch_command(name, args);
    EXPECT_TRUE(r.ok()) << name << " " << args << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : "";
  }
  // The mirror of ok: it returns the error message, or an empty string and the printed reply when
  // the call unexpectedly succeeded.
  std::string err(std::string_view name, std::string_view args = "{}") {
    Result<std::string> r = app_.dispatch_command(name, args);
    EXPECT_FALSE(r.ok()) << name << " " << args << " replied " << (r.ok() ? r.value() : "");
    return r.ok() ? "" : r.error();
  }
};

// Lookup is an exact byte comparison. Changed case, a leading or trailing space, a trailing
// newline and a prefixed name all miss. The empty name gets the same message with nothing after
// the colon.
TEST_F(Dispatch, NamesMatchByteForByte) {
  for (std::string_view name : {"", "nope", "Get_Tags", "GET_TAGS", "get_tags ", " get_tags",
                                "get_tags\n", "plugin:dialog|save"}) {
    // The message is a fixed prefix followed by the name exactly as it was passed.
    EXPECT_EQ(err(name), "未找到命令：" + std::string(name)) << name;
  }
  EXPECT_EQ(ok("get_tags"), "[]");
}

// Every table entry must resolve to a body, and runs_on_window_thread must pick out exactly these
// six names; the last check shows that this choice is case-sensitive too.
TEST_F(Dispatch, EveryCommandHasABodyAndSixRunOnTheWindowThread) {
  std::set<std::string> window;
  for (const CommandInfo& c : all_commands()) {
    EXPECT_NE(find_command_body(c.name), nullptr) << c.name;
    if (Application::runs_on_window_thread(c.name)) window.insert(std::string(c.name));
  }
  // The count is fixed, so adding or removing a command makes this test fail until the expected
  // set above is reviewed.
  EXPECT_EQ(all_commands().size(), 34u);
  EXPECT_EQ(window, (std::set<std::string>{"get_tags", "is_monitoring", "get_recording_status",
                                           "clear_metrics_history", "set_overlay_config",
                                           "mobile_reply"}));
  EXPECT_FALSE(Application::runs_on_window_thread("Get_Tags"));
}

// Each message gives the command, the failing key and then the reader's reason. A failure of the
// whole text, such as a non-object or truncated input, names no key.
TEST_F(Dispatch, MissingOrMistypedArgumentsNameTheKeyAndTheReason) {
  struct Case {
    const char* command;
    const char* args;
    const char* message;
  };
  // 1e3 is refused for a u64 even though its value is whole: any exponent makes it floating point,
  // echoed back as 1000.0. In the update_session_notes case, note and name are both mistyped, yet
  // the missing filePath is reported because it comes first.
  const Case cases[] = {
      {"get_perf_summary", R"({"start":1.5})",
       "命令 get_perf_summary 的参数 start 无效：invalid type: floating point `1.5`, expected u64"},
      {"get_perf_summary", R"({"start":-1})",
       "命令 get_perf_summary 的参数 start 无效：invalid value: integer `-1`, expected u64"},
      {"get_perf_summary", R"({"start":1e3})",
       "命令 get_perf_summary 的参数 start 无效：invalid type: floating point `1000.0`, expected u64"},
      {"get_perf_summary", R"({"start":1,"end":"5"})",
       "命令 get_perf_summary 的参数 end 无效：invalid type: string \"5\", expected u64"},
      {"get_history_update", R"({})",
       "命令 get_history_update 的参数 runId 无效：missing field `runId`"},
      {"get_history_update", R"({"runId":"r"})",
       "命令 get_history_update 的参数 from 无效：missing field `from`"},
      {"get_history_update", R"({"runId":"r","from":null})",
       "命令 get_history_update 的参数 from 无效：invalid type: null, expected u64"},
      // An integer beyond 64 bits is a real.
      {"record_monitor_event", R"({"runId":"r","name":"n","timestamp":18446744073709551616})",
       "命令 record_monitor_event 的参数 timestamp 无效：invalid type: floating point "
       "`1.8446744073709552e+19`, expected u64"},
      {"enable_wifi_adb", R"({"serial":"s","port":65536})",
       "命令 enable_wifi_adb 的参数 port 无效：invalid value: integer `65536`, expected u16"},
      {"get_device_info", R"({"serial":7})",
       "命令 get_device_info 的参数 serial 无效：invalid type: integer `7`, expected a string"},
      {"start_monitoring", R"({"serial":"s","interval":"1"})",
       "命令 start_monitoring 的参数 interval 无效：invalid type: string \"1\", expected f64"},
      {"capture_perfetto_trace", R"({"serial":"s","categories":["gfx",1]})",
       "命令 capture_perfetto_trace 的参数 categories 无效：invalid type: integer `1`, expected a "
       "string"},
      {"mobile_reply", R"({"id":"1","success":"yes","message":""})",
       "命令 mobile_reply 的参数 success 无效：invalid type: string \"yes\", expected a boolean"},
      {"set_overlay_config", R"({"selectedMetrics":"fps"})",
       "命令 set_overlay_config 的参数 selectedMetrics 无效：invalid type: string \"fps\", "
       "expected a sequence"},
      // Keys are read in table order: the first bad one is reported.
      {"update_session_notes", R"({"note":1,"name":2})",
       "命令 update_session_notes 的参数 filePath 无效：missing field `filePath`"},
      {"get_tags", "[]", "命令 get_tags 的参数无效：invalid type: sequence, expected a map"},
      {"get_tags", "{", "命令 get_tags 的参数无效：EOF while parsing an object at line 1 column 1"},
  };
  // The streamed name and arguments show which row failed, since the rows share one loop.
  for (const Case& c : cases) {
    EXPECT_EQ(err(c.command, c.args), c.message) << c.command << " " << c.args;
  }
}

// Where a key asks for a real, every number form is taken. 1e400 overflows to positive infinity,
// -1e400 to negative infinity, 1e-400 underflows to 0, and the integer 7 becomes 7.0.
TEST_F(Dispatch, AnyJsonNumberIsReadAsARealWhereARealIsAsked) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<const char*, double> cases[] = {{"1e400", inf}, {"-1e400", -inf}, {"1e-400", 0.0}, {"7", 7.0}};
  for (const auto& [text, want] : cases) {
    // The test calls CommandArgs::parse directly, so the value is read without running
    // start_monitoring against the "s" serial.
    auto args = CommandArgs::parse("start_monitoring", std::string(R"({"serial":"s","interval":)") + text + "}");
    ASSERT_TRUE(args.ok()) << text << ": " << args.error();
    auto interval = args->optional_number("interval");
    ASSERT_TRUE(interval.ok()) << text;
    // value_or(-1) turns an absent value into -1, which matches none of the expected values, so a
    // missing value fails the check.
    EXPECT_EQ(interval->value_or(-1), want) << text;
  }
  // An integer key still refuses it by type, naming the key.
  EXPECT_EQ(err("get_perf_summary", R"({"start":1e400})").rfind(
                "命令 get_perf_summary 的参数 start 无效：invalid type: floating point", 0),
            0u);
}

// Arguments that pass reading reach the command body and produce its normal reply.
TEST_F(Dispatch, ArgumentsThatAreAcceptedReachTheBody) {
  // Unknown keys are ignored, optional ones may be null, and an empty text counts as {}.
  EXPECT_EQ(ok("get_tags", R"({"unused":[1,{"x":null}]})"), "[]");
  // Empty text is parsed as {}, so is_monitoring still answers.
  EXPECT_EQ(ok("is_monitoring", ""), "false");
  // A null renderRes is accepted as the optional value being absent.
  EXPECT_EQ(ok("set_overlay_config", R"({"selectedMetrics":[],"renderRes":null})"), "null");
  // start 1 and end 0 are valid arguments: an empty window, summarised as no samples.
  EXPECT_NE(ok("get_perf_summary", R"({"start":1,"end":0})").find(R"("samples":0,)"),
            std::string::npos);
  // from is the u64 maximum, beyond any history, and the reply for the unknown run carries reset
  // true and total 0.
  EXPECT_NE(ok("get_history_update", R"({"runId":"x","from":18446744073709551615})")
                .find(R"("reset":true,"total":0})"),
            std::string::npos);
}

// The name value alone is COMMAND_ARGS_MAX_BYTES long, so with its wrapper the text is over the
// limit. The size check answers before any JSON is read.
TEST_F(Dispatch, HugeArgumentTextIsRefusedBeforeParsing) {
  std::string huge = R"({"name":")" + std::string(COMMAND_ARGS_MAX_BYTES, 'a') + R"("})";
  std::string message = err("add_tag", huge);
  EXPECT_EQ(message.rfind("命令 add_tag 的参数过大", 0), 0u) << message;
  // Deep nesting inside the limit ends in the reader's depth error, not a crash.
  std::string deep = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // 100000 nested arrays trip the reader's recursion limit, and the error comes back as an
  // ordinary failed call.
  EXPECT_NE(err("get_tags", deep).find("recursion limit exceeded"), std::string::npos);
}

// With no run, the status has an empty run id, phase and message and a zero last_sample_at.
TEST_F(Dispatch, FreshStateAnswersNoRun) {
  EXPECT_EQ(ok("get_recording_status"),
            R"({"run_id":"","phase":"","message":"","last_sample_at":0})");
  EXPECT_EQ(ok("is_monitoring"), "false");
  EXPECT_EQ(ok("get_tags"), "[]");
}

// Run state, tags and the monitoring flag are set directly, each under its own lock. This
// simulates a live run without starting collection.
TEST_F(Dispatch, ClearWhileMonitoringChangesNothing) {
  AppState& state = app_.state();
  {
    std::lock_guard<std::mutex> lock(state.run_state->mutex);
    state.run_state->value.run_id = "run-1";
    state.run_state->value.phase = "running";
  }
  {
    std::lock_guard<std::mutex> lock(state.run_tags.mutex);
    state.run_tags.value.push_back(Tag{"t1", "正式测试开始", 1000});
  }
  state.monitoring->store(true);
  // The refusal must leave both the run id and the tags untouched.
  EXPECT_EQ(err("clear_metrics_history"), "请先停止采集再清空数据");
  EXPECT_NE(ok("get_recording_status").find(R"("run_id":"run-1")"), std::string::npos);
  EXPECT_EQ(ok("get_tags"), R"([{"id":"t1","name":"正式测试开始","timestamp":1000}])");
  // Sets the flag back so the fixture is torn down with monitoring off.
  state.monitoring->store(false);
}

// The selection keeps only known names, matched case-sensitively. Duplicates collapse:
// ["fps","FPS","foo","cpu","cpu","render"] leaves {fps, cpu, render}.
TEST_F(Dispatch, OverlayConfigKeepsKnownKeysAndReplacesTheDetectionResult) {
  // Copies the config under its mutex, so each check reads one consistent snapshot.
  auto config = [&] {
    std::lock_guard<std::mutex> lock(app_.state().overlay_config->mutex);
    return app_.state().overlay_config->value;
  };
  EXPECT_EQ(config().selected_metrics,
            (std::set<std::string>{"fps", "fps1low", "cpu", "appcpu", "cputemp"}));

  EXPECT_EQ(ok("set_overlay_config",
               R"({"selectedMetrics":["fps","FPS","foo","cpu","cpu","render"],)"
               R"("renderRes":{"detected":true,"render_width":1280,"source_crop":[0,0,1280,720]}})"),
            "null");
  EXPECT_EQ(config().selected_metrics, (std::set<std::string>{"fps", "cpu", "render"}));
  ASSERT_NE(config().render_resolution, nullptr);
  EXPECT_TRUE(config().render_resolution->detected);
  EXPECT_EQ(config().render_resolution->render_width, 1280u);

  // A result that does not read fails the call and leaves everything as it was.
  struct Bad {
    const char* render_res;
    const char* reason;
  };
  // renderRes is read strictly. Repeated keys are refused even when one is spelled with an escape,
  // as are 1080.0 for a u32, a missing crop edge, null for a list and a string for the object.
  const Bad bad[] = {
      {R"({"detected":true,"detected":false})", "duplicate field `detected`"},
      {R"({"observations":[{},{"status":"a","st\u0061tus":"b"}]})", "duplicate field `status`"},
      {R"({"source_crop":{"left":0,"top":0,"right":1,"bottom":2,"left":3}})",
       "duplicate field `left`"},
      {R"({"screen_width":1080.0})", "invalid type: floating point `1080.0`, expected u32"},
      {R"({"source_crop":{"left":0,"top":0,"right":1}})", "missing field `bottom`"},
      {R"({"observations":null})", "invalid type: null"},
      {R"("1280x720")", "invalid type: string"},
  };
  // After each refusal, both the earlier selection and the stored result must still be in place,
  // so a bad result changes nothing.
  for (const Bad& b : bad) {
    std::string message =
        err("set_overlay_config",
            std::string(R"({"selectedMetrics":[],"renderRes":)") + b.render_res + "}");
    EXPECT_EQ(message.rfind("命令 set_overlay_config 的参数 renderRes 无效：", 0), 0u) << message;
    EXPECT_NE(message.find(b.reason), std::string::npos) << message;
    EXPECT_EQ(config().selected_metrics, (std::set<std::string>{"fps", "cpu", "render"}));
    EXPECT_NE(config().render_resolution, nullptr);
  }

  // Equal keys elsewhere in the arguments keep their usual last-one-wins reading.
  EXPECT_EQ(ok("set_overlay_config",
               R"({"selectedMetrics":["cpu"],"selectedMetrics":["fps"],"renderRes":{"evidence":["x","x"]}})"),
            "null");
  // The second selectedMetrics wins, and the repeated "x" in evidence is accepted because only
  // keys are checked for repeats.
  EXPECT_EQ(config().selected_metrics, (std::set<std::string>{"fps"}));

  // No result (absent or null) clears the stored one; an empty list empties the selection.
  EXPECT_EQ(ok("set_overlay_config", R"({"selectedMetrics":[]})"), "null");
  // An absent renderRes clears the stored result, and the empty list empties the selection.
  EXPECT_TRUE(config().selected_metrics.empty());
  EXPECT_EQ(config().render_resolution, nullptr);
}

// Only the last accepted reply is kept. Unknown keys such as extra are dropped, the stored form
// lists id, message and success in that order, and the refused third call replaces nothing.
TEST_F(Dispatch, MobileReplyKeepsOnlyTheLatestAnswer) {
  EXPECT_EQ(ok("mobile_reply", R"({"id":"r1","success":true,"message":"测试已开始"})"), "null");
  EXPECT_EQ(ok("mobile_reply", R"({"message":"请先开始测试","success":false,"id":"r2","extra":1})"), "null");
  EXPECT_NE(err("mobile_reply", R"({"id":"r3","success":"yes","message":""})").find("success"), std::string::npos);
  // The reply lives in the state returned by mobile_control_state(), not in app_.state(), and is
  // read under its mutex.
  MobileControl& control = mobile_control_state();
  std::lock_guard lock(control.mutex);
  EXPECT_EQ(json_value_to_text(control.value.last_reply), R"({"id":"r2","message":"请先开始测试","success":false})");
}

// Window-thread commands and unknown names call back before invoke returns, on the caller's
// thread. Other commands, even ones whose arguments fail, call back from another thread.
TEST_F(Dispatch, InvokeRunsWindowCommandsInlineAndOthersOnAWorker) {
  const std::thread::id caller = std::this_thread::get_id();
  bool called_inline = false;
  app_.invoke("is_monitoring", "{}", [&](bool ok, std::string text) {
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, "false");
    EXPECT_EQ(std::this_thread::get_id(), caller);
    called_inline = true;
  });
  EXPECT_TRUE(called_inline);

  // Unknown names are answered at once too.
  bool unknown_inline = false;
  app_.invoke("nope", "{}", [&](bool ok, std::string text) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "未找到命令：nope");
    unknown_inline = true;
  });
  EXPECT_TRUE(unknown_inline);

  std::promise<std::thread::id> worker;
  app_.invoke("get_perf_summary", R"({"start":-1})", [&](bool ok, std::string text) {
    EXPECT_FALSE(ok);
    EXPECT_NE(text.find("的参数 start 无效"), std::string::npos) << text;
    worker.set_value(std::this_thread::get_id());
  });
  // The wait is bounded at 60 seconds, so a callback that never arrives fails the test instead of
  // hanging it.
  auto f = worker.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_NE(f.get(), caller);
}

}  // namespace
}  // namespace tavrin
