// The program's test switches: remote debugging port, dialog answer, and what the toolkit sees.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shell/shell_options.h"

namespace tavrin::shell {
namespace {

// Copies the map into the lambda, so the lookup stays valid after the caller's map is gone.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The switch is taken out of the arguments handed to the toolkit, and all others, the program name
// included, pass through in their order.
TEST(ShellOptions, PortFromOptionOrVariableAndStrippedFromToolkitArguments) {
  auto a = parse_shell_options({"tavrin", "--remote-debugging-port=9333", "-platform", "offscreen"}, env_of({}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->remote_debugging_port, 9333);
  EXPECT_EQ(a->toolkit_args, (std::vector<std::string>{"tavrin", "-platform", "offscreen"}));

  auto b = parse_shell_options({"tavrin"}, env_of({{"TAVRIN_TEST_REMOTE_DEBUGGING", "9444"}}));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->remote_debugging_port, 9444);

  // When both are given, the command-line switch wins over the variable.
  auto c = parse_shell_options({"tavrin", "--remote-debugging-port=9555"},
                               env_of({{"TAVRIN_TEST_REMOTE_DEBUGGING", "9444"}}));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->remote_debugging_port, 9555);

  // An empty variable means no port rather than an error, unlike a value that is not a number.
  auto none = parse_shell_options({"tavrin"}, env_of({{"TAVRIN_TEST_REMOTE_DEBUGGING", ""}}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->remote_debugging_port);
  EXPECT_FALSE(none->save_path_answer);
  EXPECT_FALSE(none->report_timing);
}

// Only the switch and the variable open the port: the other debugging switches are dropped before
// and after --webEngineArgs, in one-dash and mixed-case forms, and the port among them is not
// taken up.
TEST(ShellOptions, NoOtherWayToOpenTheDebugger) {
  // The engine reads switches after --webEngineArgs with one dash as well as two.
  auto r = parse_shell_options({"tavrin", "--remote-debugging-address=0.0.0.0", "--remote-debugging-pipe",
                                "--webEngineArgs", "-remote-debugging-port=9222", "-Remote-Debugging-Address=0.0.0.0",
                                "--lang=zh-CN"},
                               env_of({}));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->remote_debugging_port);
  EXPECT_EQ(r->toolkit_args, (std::vector<std::string>{"tavrin", "--webEngineArgs", "--lang=zh-CN"}));
  // Works on one space-separated string; the gaps the removed switches leave collapse to single
  // spaces, so the double space before them disappears as well.
  EXPECT_EQ(strip_remote_debugging_flags("--disable-gpu  --remote-debugging-port=9222 -remote-debugging-address=0.0.0.0 --lang=zh"),
            "--disable-gpu --lang=zh");
  EXPECT_EQ(strip_remote_debugging_flags(""), "");
}

// The result is the variable's flags with debugging switches removed, then the flags after
// --webEngineArgs, then ENGINE_NETWORK_FLAGS, and then the no-loopback-bypass flag unless bypass
// is set.
TEST(ShellOptions, EngineFlagsEndWithTheNetworkLockAndKeepTheTestersOwn) {
  const std::string lock = std::string(ENGINE_NETWORK_FLAGS) + " " + ENGINE_NO_LOOPBACK_BYPASS_FLAG;
  struct Case {
    std::optional<std::string> variable;
    std::vector<std::string> args;
    bool bypass;
    std::string flags;
  };
  const Case cases[] = {
      {std::nullopt, {"tavrin"}, false, lock},
      {std::nullopt, {"tavrin"}, true, ENGINE_NETWORK_FLAGS},
      {"--disable-gpu -remote-debugging-port=9222", {"tavrin"}, false, "--disable-gpu " + lock},
      // The engine reads the variable instead of the command line: the command line's flags move in.
      {std::nullopt, {"tavrin", "-platform", "offscreen", "--webEngineArgs", "--lang=zh-CN"}, false, "--lang=zh-CN " + lock},
      {"--disable-gpu", {"tavrin", "--webEngineArgs", "--lang=zh-CN"}, false, "--disable-gpu --lang=zh-CN " + lock},
  };
  // Failures are labelled with the expected flag string.
  for (const Case& c : cases) EXPECT_EQ(engine_flags(c.variable, c.args, c.bypass), c.flags) << c.flags;
}

TEST(ShellOptions, TheDebuggingPortAnswersLoopbackOriginsOnly) {
  const std::string request = "GET /devtools/page/1 HTTP/1.1\r\nHost: 127.0.0.1:9222\r\nUpgrade: websocket\r\n";
  EXPECT_TRUE(debugging_request_allowed(request + "\r\n"));
  for (const char* ok : {"http://127.0.0.1:9222", "http://localhost", "HTTPS://LOCALHOST:1", "ws://[::1]:80",
                         "devtools://devtools", " http://127.0.0.1 "}) {
    EXPECT_TRUE(debugging_request_allowed(request + "Origin: " + ok + "\r\n\r\n")) << ok;
  }
  for (const char* bad : {"http://evil.example", "http://127.0.0.1.evil.example", "http://localhost.evil.example:80",
                          "null", "file://", "http://127.0.0.1:80/x", "http://127.0.0.1:9x", "http://user@127.0.0.1",
                          "chrome-extension://abc", "http://[::1].evil"}) {
    // The header name is matched without regard to case, and a value with no space after the colon
    // is read the same way.
    EXPECT_FALSE(debugging_request_allowed(request + "origin:" + bad + "\r\n\r\n")) << bad;
  }
  // A second Origin header cannot hide a foreign one.
  EXPECT_FALSE(debugging_request_allowed(request + "Origin: http://localhost\r\nOrigin: http://evil.example\r\n\r\n"));
}

// A port is 1 to 65535 in plain decimal digits: no sign, space, hex prefix or trailing letters,
// and no value too large to fit. The error repeats the raw text as given.
TEST(ShellOptions, BadPortsRefuseToStart) {
  for (const char* bad : {"0", "65536", "-1", "12ab", "", " 80", "0x50", "99999999999"}) {
    auto r = parse_shell_options({"tavrin", std::string("--remote-debugging-port=") + bad}, env_of({}));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("远程调试端口无效：") + bad);
  }
  // The variable follows the same rule, so a bad value refuses to start instead of being ignored.
  EXPECT_FALSE(parse_shell_options({"tavrin"}, env_of({{"TAVRIN_TEST_REMOTE_DEBUGGING", "abc"}})));
}

// The dialog answer is taken as written; "1" turns timing reports on.
TEST(ShellOptions, DialogAnswerAndTimingFromTheEnvironment) {
  auto r = parse_shell_options({"tavrin"}, env_of({{"TAVRIN_TEST_SAVE_PATH", "/tmp/x.csv"}, {"TAVRIN_TEST_TIMING", "1"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->save_path_answer, "/tmp/x.csv");
  EXPECT_TRUE(r->report_timing);
}

}  // namespace
}  // namespace tavrin::shell
