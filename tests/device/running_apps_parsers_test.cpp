// The running-app listing built from fixture outputs of the five queries.
#include <gtest/gtest.h>

#include "device/running_apps.h"

namespace tavrin {
namespace {

// The header row lets the parser locate columns by name; the tests below vary it to exercise that.
const char kHeader[] = "USER           PID  %CPU   RSS NAME\n";

// Fills only the ps table, so no launcher, resumed, user or input-method data affects the result.
RunningAppInputs inputs(std::string table) {
  RunningAppInputs in;
  in.process_table = std::move(table);
  return in;
}

TEST(RunningApps, MergesProcessesPerPackage) {
  // Each process's 900 kB counts as 0 MB before the sum.
  auto apps = build_running_apps(inputs(std::string(kHeader) +
                                        "u0_a100  100  1.5  900 com.example.app\n"
                                        "u0_a100  200  2.0  900 com.example.app:push\n"));
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].package_name, "com.example.app");
  EXPECT_EQ(apps[0].pid, 100u);
  EXPECT_EQ(apps[0].process_count, 2u);
  EXPECT_EQ(apps[0].memory_mb, 0u);
  EXPECT_DOUBLE_EQ(apps[0].cpu_usage, 3.5);
  EXPECT_EQ(apps[0].app_name, "example");
  EXPECT_TRUE(apps[0].is_system);  // no user-installed set

  // Only the push process: its pid. Main process listed after it: the main pid.
  apps = build_running_apps(inputs(std::string(kHeader) + "u0_a1 200 0 2048 com.example.app:push\n"));
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].pid, 200u);
  // Three 2048 kB processes give 2 MB each, 6 MB in all.
  apps = build_running_apps(inputs(std::string(kHeader) +
                                   "u0_a1 200 0 2048 com.example.app:push\n"
                                   "u0_a1 100 0 2048 com.example.app\n"
                                   "u0_a1 300 0 2048 com.example.app:other\n"));
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].pid, 100u);
  EXPECT_EQ(apps[0].memory_mb, 6u);
}

TEST(RunningApps, SkipsRowsThatAreNoAppProcess) {
  // Of all rows only u10_a77 qualifies, and its 4096 kB RSS gives 4 MB.
  auto apps = build_running_apps(inputs(
      std::string(kHeader) +
      "root      1  0.0  1000 init\n"
      "system  500  1.0  9000 system_server\n"
      "shell   600  0.0  2000 com.android.shell.like\n"   // not a u*_a user
      "u0_a5   700  0.0  2000 daemonname\n"               // no dot
      "u0_a5   701  0.0  2000 [kworker.1]\n"              // kernel-thread style
      "u0_a5   702  0.0  2000 :only.suffix\n"             // empty package
      "u0_a5   703  0.0\n"                                // too short
      "U0_a5   704  0.0  2000 upper.case.user\n"          // must begin with lower-case u
      "u0_i9   705  0.0  2000 isolated.proc\n"            // no "_a"
      "u10_a77 800  0.5  4096 com.real.app\n"));
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].package_name, "com.real.app");
  EXPECT_EQ(apps[0].memory_mb, 4u);
}

// Columns are found by header name regardless of case, CPU is accepted as the CPU column, a table
// without a PID column lists nothing, and without a NAME column the last column is used.
TEST(RunningApps, HeaderVariants) {
  struct Case {
    const char* name;
    std::string table;
    size_t count;
    double cpu;
    std::string process;
  };
  const Case cases[] = {
      {"no cpu column", "USER PID RSS NAME\nu0_a1 10 2048 com.a.b\n", 1, 0.0, "com.a.b"},
      {"lower case", "user pid %cpu rss name\r\nu0_a1 10 7.5 2048 com.a.b\r\n", 1, 7.5, "com.a.b"},
      {"cpu column named CPU", "USER PID CPU RSS CMDLINE\nu0_a1 10 3 2048 com.a.b\n", 1, 3.0, "com.a.b"},
      {"no pid column", "USER %CPU RSS NAME\nu0_a1 1 2048 com.a.b\n", 0, 0, ""},
      {"no name column: last column", "USER PID RSS ARGS\nu0_a1 10 2048 com.a.b\n", 1, 0.0, "com.a.b"},
      {"unparsable numbers", "USER PID %CPU RSS NAME\nu0_a1 x y z com.a.b\n", 1, 0.0, "com.a.b"},
      {"name with spaces", "USER PID RSS NAME\nu0_a1 10 2048 com.a.b   extra  words\n", 1, 0.0,
       "com.a.b extra words"},
      {"empty output", "", 0, 0, ""},
  };
  for (const auto& c : cases) {
    auto apps = build_running_apps(inputs(c.table));
    ASSERT_EQ(apps.size(), c.count) << c.name;
    // Tables that yield no app leave nothing to compare.
    if (c.count == 0) continue;
    EXPECT_DOUBLE_EQ(apps[0].cpu_usage, c.cpu) << c.name;
    // A process name with spaces: the package is cut from the joined name (no ":" here).
    EXPECT_EQ(apps[0].package_name, c.process) << c.name;
  }
}

TEST(RunningApps, FiltersAndMarks) {
  RunningAppInputs in = inputs(std::string(kHeader) +
                               "u0_a1 10 0 204800 com.launcher.app\n"
                               "u0_a2 20 0 409600 com.background.service\n"
                               "u0_a3 30 0 1024 com.front.game\n"
                               "u0_a4 40 0 1024 com.tavrin.overlay\n"
                               "u0_a5 50 0 1024 com.keyboard.ime\n"
                               "u0_a6 60 0 307200 com.user.app\n");
  // Without a launcher set every app package stays (overlay and keyboards never).
  in.input_method_packages = {"com.keyboard.ime"};
  // With no user set every app counts as system, so order is by memory alone: 409600, 307200,
  // 204800, then 1024 kB.
  auto apps = build_running_apps(in);
  std::vector<std::string> names;
  for (const auto& a : apps) names.push_back(a.package_name);
  EXPECT_EQ(names, (std::vector<std::string>{"com.background.service", "com.user.app",
                                             "com.launcher.app", "com.front.game"}));

  // With a launcher set only launcher apps stay, plus the foreground app.
  in.launcher_packages = {"com.launcher.app", "com.user.app", "com.keyboard.ime"};
  in.resumed_package = "com.front.game";
  in.user_packages = {"com.user.app"};
  apps = build_running_apps(in);
  names.clear();
  for (const auto& a : apps) names.push_back(a.package_name);
  // Foreground first whatever its memory, then user apps, then system apps by memory.
  EXPECT_EQ(names, (std::vector<std::string>{"com.front.game", "com.user.app", "com.launcher.app"}));
  EXPECT_TRUE(apps[0].is_foreground);
  EXPECT_FALSE(apps[1].is_system);
  EXPECT_TRUE(apps[2].is_system);
}

// At equal memory names compare by bytes, so ab precedes abc; more memory overrides that, putting
// b with 1 MB before a with 0.
TEST(RunningApps, OrderTieBreaksOnNameBytes) {
  RunningApp a, b;
  a.app_name = "ab";
  b.app_name = "abc";
  EXPECT_TRUE(running_app_order(a, b));
  EXPECT_FALSE(running_app_order(b, a));
  b.memory_mb = 1;
  EXPECT_TRUE(running_app_order(b, a));
}

TEST(RunningApps, SideQueryReaders) {
  // The package comes from the ActivityRecord's package/activity token; the size-like token
  // without a dot gives nullopt.
  EXPECT_EQ(parse_resumed_package(
                "  topResumedActivity=ActivityRecord{1a2b u0 com.example.game/.MainActivity t12}\n"),
            "com.example.game");
  EXPECT_EQ(parse_resumed_package("mResumedActivity: null 1080/2400x"), std::nullopt);  // no "."
  EXPECT_EQ(parse_resumed_package(""), std::nullopt);

  // Quotes and commas are stripped, and a token is kept only with a well-formed package before its
  // first slash: doubled dots, a leading digit, nothing after the slash or no slash are refused.
  EXPECT_EQ(parse_launcher_packages("priority=0 preferredOrder=0\n"
                                    "  com.android.chrome/com.google.android.apps.chrome.Main\r\n"
                                    "\"com.tencent.mm/.ui.LauncherUI\",\n"
                                    "bad..pkg/.X  1com.x/.Y  com.trailing/  noslash  "
                                    "com.a/b/c\n"),
            (std::set<std::string>{"com.android.chrome", "com.tencent.mm", "com.a"}));

  // Only lines starting with package: after trimming count, and an empty name after the prefix is
  // kept as an empty entry.
  EXPECT_EQ(parse_user_packages("package:com.a\r\n  package:com.b  \nfoo:com.c\npackage:\n"),
            (std::set<std::string>{"com.a", "com.b", ""}));

  // Entries split on colons, each giving the part before its slash when that part holds a dot; the
  // text null gives an empty set.
  EXPECT_EQ(parse_input_method_packages(
                "com.google.android.inputmethod.latin/com.android.inputmethod.latin.LatinIME:"
                "com.sohu.inputmethod.sogou/.SogouIME: noDot/.X\n"),
            (std::set<std::string>{"com.google.android.inputmethod.latin",
                                   "com.sohu.inputmethod.sogou"}));
  EXPECT_TRUE(parse_input_method_packages("null\n").empty());
}

// Keys appear in a fixed order, 12.5 prints as is, the UTF-8 name is emitted unescaped, and an
// empty list serializes to [].
TEST(RunningApps, JsonFormHasEightKeysInOrder) {
  RunningApp a;
  a.package_name = "com.tencent.mm";
  a.pid = 42;
  a.app_name = "微信";
  a.cpu_usage = 12.5;
  a.memory_mb = 300;
  a.is_foreground = true;
  a.process_count = 3;
  EXPECT_EQ(serialize_running_apps({a}),
            "[{\"package_name\":\"com.tencent.mm\",\"pid\":42,\"app_name\":\"微信\",\"cpu_usage\":12.5,"
            "\"memory_mb\":300,\"is_foreground\":true,\"is_system\":false,\"process_count\":3}]");
  EXPECT_EQ(serialize_running_apps({}), "[]");
}

}  // namespace
}  // namespace tavrin
