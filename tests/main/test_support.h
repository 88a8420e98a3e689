#pragma once
// Shared by the tests of the program core: an event sink that records, and a private home
// folder so that the sessions folder of a test never touches the real one.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "state/recording_sink.h"

namespace tavrin::testing_support {

using RecordingSink = ::tavrin::testing::RecordingSink;

// A fresh HOME for the life of the object (USERPROFILE cleared, it would win).
class TempHome {
 public:
  TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavrin-main-XXXXXX").string();
    char* dir = mkdtemp(tmpl.data());
    path_ = dir != nullptr ? dir : "";
    old_home_ = getenv("HOME") != nullptr ? getenv("HOME") : "";
    setenv("HOME", path_.c_str(), 1);
    unsetenv("USERPROFILE");
  }
  ~TempHome() {
    setenv("HOME", old_home_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path sessions() const { return path_ / "TAVRIN_Reports" / "sessions"; }

 private:
  std::filesystem::path path_;
  std::string old_home_;
};

}  // namespace tavrin::testing_support
