// The program's test switches: remote debugging port, dialog answer, and what the toolkit sees.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shell/shell_options.h"

namespace tavrin::shell {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ShellOptions, PortFromOptionOrVariableAndStrippedFromToolkitArguments) {
  auto a = parse_shell_options({"tavrin", "--remote-debugging-port=9333", "-platform", "offscreen"}, env_of({}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->remote_debugging_port, 9333);
  EXPECT_EQ(a->toolkit_args, (std::vector<std::string>{"tavrin", "-platform", "offscreen"}));

  auto b = parse_shell_options({"tavrin"}, env_of({{"TAVRIN_TEST_REMOTE_DEBUGGING", "9444"}}));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->remote_debugging_port, 9444);

  auto c = parse_shell_options({"tavrin", "--remote-debugging-port=9555"},
                               env_of({{"TAVRIN_TEST_REMOTE_DEBUGGING", "9444"}}));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->remote_debugging_port, 9555);

  auto none = parse_shell_options({"tavrin"}, env_of({{"TAVRIN_TEST_REMOTE_DEBUGGING", ""}}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->remote_debugging_port);
  EXPECT_FALSE(none->save_path_answer);
  EXPECT_FALSE(none->report_timing);
}

TEST(ShellOptions, NoOtherWayToOpenTheDebugger) {
  auto r = parse_shell_options({"tavrin", "--remote-debugging-address=0.0.0.0", "--remote-debugging-pipe",
                                "--lang=zh-CN"},
                               env_of({}));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->remote_debugging_port);
  EXPECT_EQ(r->toolkit_args, (std::vector<std::string>{"tavrin", "--lang=zh-CN"}));
  EXPECT_EQ(strip_remote_debugging_flags("--disable-gpu  --remote-debugging-port=9222 --remote-debugging-address=0.0.0.0 --lang=zh"),
            "--disable-gpu --lang=zh");
  EXPECT_EQ(strip_remote_debugging_flags(""), "");
}

TEST(ShellOptions, BadPortsRefuseToStart) {
  for (const char* bad : {"0", "65536", "-1", "12ab", "", " 80", "0x50", "99999999999"}) {
    auto r = parse_shell_options({"tavrin", std::string("--remote-debugging-port=") + bad}, env_of({}));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("远程调试端口无效：") + bad);
  }
  EXPECT_FALSE(parse_shell_options({"tavrin"}, env_of({{"TAVRIN_TEST_REMOTE_DEBUGGING", "abc"}})));
}

TEST(ShellOptions, DialogAnswerAndTimingFromTheEnvironment) {
  auto r = parse_shell_options({"tavrin"}, env_of({{"TAVRIN_TEST_SAVE_PATH", "/tmp/x.csv"}, {"TAVRIN_TEST_TIMING", "1"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->save_path_answer, "/tmp/x.csv");
  EXPECT_TRUE(r->report_timing);
}

}  // namespace
}  // namespace tavrin::shell
