// The headless harness run as a separate program, as anyone checking a command from a shell
// would run it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "main/run_child.h"
#include "main/test_support.h"
#include "phone_sim/phone_sim.h"

namespace tavrin {
namespace {

using testing_support::run_child;
using testing_support::TempHome;

// Splits the output on newlines. A final newline adds no empty entry, and a last line without one
// is still kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Comment and blank lines, and wait, print nothing. A trailing \r is stripped, and extra spaces
// after the name are allowed. Each command prints one line, prefixed ok or error, in input order.
TEST(InvokeHarness, RunsCommandLinesFromStandardInputInOrder) {
  TempHome home;
  auto r = run_child({TAVRIN_INVOKE_PATH},
                     "# fresh start\n"
                     "is_monitoring\n"
                     "get_recording_status {}\r\n"
                     "\n"
                     "nope {}\n"
                     "get_perf_summary {\"start\":-1}\n"
                     "wait 1\n"
                     "get_tags   {\"ignored\":true}\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> expected = {
      "ok false",
      R"(ok {"run_id":"","phase":"","message":"","last_sample_at":0})",
      "error 未找到命令：nope",
      "error 命令 get_perf_summary 的参数 start 无效：invalid value: integer `-1`, expected u64",
      "ok []",
  };
  EXPECT_EQ(lines_of(r.out), expected);
}

// --cmd name-and-argument pairs run first, where an empty argument text acts as {}. Then "-" reads
// further commands from standard input.
TEST(InvokeHarness, CommandsFromArgumentsThenStandardInput) {
  TempHome home;
  auto r = run_child({TAVRIN_INVOKE_PATH, "--cmd", "is_monitoring", "{}", "--cmd", "get_tags",
                      "", "-"},
                     "is_monitoring\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"ok false", "ok []", "ok false"}));
}

// Runs against a simulated phone. The second call must answer with that serial and a model. The
// third lacks a serial and gets the missing-field error.
TEST(InvokeHarness, DeviceCommandsAgainstTheSimulatedPhone) {
  std::string error;
  auto sim = tavrin::testing::PhoneSim::start({}, &error);
  ASSERT_NE(sim, nullptr) << error;
  const std::string serial = sim->serial();
  auto r = run_child({TAVRIN_INVOKE_PATH, "--cmd", "get_devices", "{}", "--cmd", "get_device_info",
                      "{\"serial\":\"" + serial + "\"}", "--cmd", "get_device_info", "{}"},
                     "");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], "ok [\"" + serial + "\"]");
  EXPECT_EQ(lines[1].rfind("ok {\"serial\":\"" + serial + "\"", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("\"model\":"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "error 命令 get_device_info 的参数 serial 无效：missing field `serial`");
}

}  // namespace
}  // namespace tavrin
