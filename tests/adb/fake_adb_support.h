#pragma once
// Drives the fake adb placed beside a test executable: per-test environment, a rule file and
// the log of every call's arguments.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tavrin::test {

class FakeAdb {
 public:
  FakeAdb() {
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("tavrin_fake_adb_" + std::to_string(getpid()) + "_" + std::to_string(++counter));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    log_ = dir_ / "calls.log";
    for (const char* name : kVars) unsetenv(name);
    setenv("TAVRIN_FAKE_ADB_LOG", log_.c_str(), 1);
  }
  ~FakeAdb() {
    for (const char* name : kVars) unsetenv(name);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void mode(const std::string& m) { setenv("TAVRIN_FAKE_ADB_MODE", m.c_str(), 1); }
  void canned(const std::string& out, const std::string& err = "", int code = 0) {
    mode("canned");
    setenv("TAVRIN_FAKE_ADB_STDOUT", out.c_str(), 1);
    setenv("TAVRIN_FAKE_ADB_STDERR", err.c_str(), 1);
    setenv("TAVRIN_FAKE_ADB_EXIT", std::to_string(code).c_str(), 1);
  }
  // A JSON list of rules (see the fake's own description).
  void rules(const std::string& json) {
    const auto path = dir_ / "rules.json";
    std::ofstream(path) << json;
    mode("rules");
    setenv("TAVRIN_FAKE_ADB_RULES", path.c_str(), 1);
  }
  void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

  // One JSON array of arguments per call, as the fake wrote them.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  static constexpr const char* kVars[] = {"TAVRIN_FAKE_ADB_LOG",    "TAVRIN_FAKE_ADB_MODE",
                                          "TAVRIN_FAKE_ADB_STDOUT", "TAVRIN_FAKE_ADB_STDERR",
                                          "TAVRIN_FAKE_ADB_EXIT",   "TAVRIN_FAKE_ADB_BYTES",
                                          "TAVRIN_FAKE_ADB_RULES"};
  std::filesystem::path dir_;
  std::filesystem::path log_;
};

}  // namespace tavrin::test
