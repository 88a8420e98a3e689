// The fake adb answers as its environment variables say; other areas' fake-adb tests rely on it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Runs the fake adb through the shell with stderr folded into stdout, so each test compares one
// combined text. *code gets the exit status that the shell reports.
std::string run(const std::string& args, int* code) {
    std::string cmd = std::string(TAVRIN_FAKE_ADB_PATH) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    *code = WEXITSTATUS(status);
    return out;
}

TEST(FakeAdb, SitsInPlatformToolsBesideTheExecutable) {
    EXPECT_TRUE(std::filesystem::exists(TAVRIN_FAKE_ADB_PATH));
    EXPECT_EQ(std::filesystem::path(TAVRIN_FAKE_ADB_PATH).parent_path().filename(), "platform-tools");
}

TEST(FakeAdb, RulesAnswerInOrderAndCountCalls) {
    // The process id in the folder name keeps parallel test binaries from sharing rules and log
    // files.
    auto dir = std::filesystem::temp_directory_path() / ("fake-adb-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto rules = dir / "rules.json";
    // The first rule fails the first push and then succeeds. The second rule matches any getprop
    // shell call.
    std::ofstream(rules) << R"([
      {"match": "^-s \\S+ push ", "responses": [
         {"stderr": "adb: error: failed to copy\n", "exit": 1},
         {"stdout": "1 file pushed\n"}]},
      {"match": "shell getprop", "stdout": "[ro.product.model]: [X]\r\n"}
    ])";
    setenv("TAVRIN_FAKE_ADB_MODE", "rules", 1);
    setenv("TAVRIN_FAKE_ADB_RULES", rules.c_str(), 1);
    setenv("TAVRIN_FAKE_ADB_LOG", (dir / "log").c_str(), 1);
    int code = 0;
    EXPECT_EQ(run("-s ser push a /data/b", &code), "adb: error: failed to copy\n");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(run("-s ser push a /data/b", &code), "1 file pushed\n");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(run("-s ser push a /data/b", &code), "1 file pushed\n"); // the last answer repeats
    EXPECT_EQ(run("-s ser shell getprop", &code), "[ro.product.model]: [X]\r\n");
    // No rule matches `devices`, and the check below expects the fake adb to exit with 1 for it.
    run("devices", &code);
    EXPECT_EQ(code, 1);
    std::ifstream log(dir / "log");
    std::string first;
    std::getline(log, first);
    // The log holds one JSON array of arguments per call, oldest first.
    EXPECT_EQ(first, R"(["-s", "ser", "push", "a", "/data/b"])");
    // The environment is process-wide. Clearing it keeps later tests in this binary out of rules
    // mode.
    unsetenv("TAVRIN_FAKE_ADB_MODE");
    unsetenv("TAVRIN_FAKE_ADB_RULES");
    unsetenv("TAVRIN_FAKE_ADB_LOG");
    std::filesystem::remove_all(dir);
}

TEST(FakeAdb, UsbModeListsSerialsInEveryState) {
    // Unset right after the call, before any EXPECT can fail, so the other tests never inherit usb
    // mode.
    setenv("TAVRIN_FAKE_ADB_MODE", "usb", 1);
    int code = 0;
    std::string out = run("devices", &code);
    unsetenv("TAVRIN_FAKE_ADB_MODE");
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("R5CT40ABCDE\tdevice\n"), std::string::npos);
    EXPECT_NE(out.find("\tunauthorized\n"), std::string::npos);
}

} // namespace
