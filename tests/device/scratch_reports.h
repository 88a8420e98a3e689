#pragma once
// Points the reports folder at a scratch profile folder for one test (HOME may belong to a
// fixture, so the profile variable, which comes first, is the one set).
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tavrin::test {

struct ScratchReports {
  std::filesystem::path profile;
  ScratchReports() {
    profile = std::filesystem::temp_directory_path() /
              ("tavrin_reports_" + std::to_string(getpid()));
    std::filesystem::remove_all(profile);
    std::filesystem::create_directories(profile);
    setenv("USERPROFILE", profile.c_str(), 1);
  }
  ~ScratchReports() {
    unsetenv("USERPROFILE");
    std::filesystem::remove_all(profile);
  }
  std::filesystem::path reports() const { return profile / "TAVRIN_Reports"; }
  // What the reports folder holds; nothing while it does not exist.
  std::vector<std::filesystem::path> files() const {
    std::vector<std::filesystem::path> out;
    if (std::filesystem::exists(reports())) {
      for (const auto& e : std::filesystem::directory_iterator(reports())) out.push_back(e.path());
    }
    return out;
  }
};

}  // namespace tavrin::test
