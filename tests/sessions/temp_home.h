/*
 * Gives each test a fresh, empty home folder, so the sessions folder resolved by the code under
 * test lands in a temporary directory. Also supplies small file, sample and context helpers. The
 * record cache is cleared at both SetUp and TearDown so no record cached by another test can leak
 * in.
 */
#pragma once
// A fresh user folder per test: the reports and sessions folders live under a temporary HOME.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "journal/sessions_folder.h"
#include "records/device_info.h"
#include "records/performance_metrics.h"
#include "records/tag.h"
#include "sessions/record_cache.h"

namespace tavrin::testing {

namespace fs = std::filesystem;

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tavrin-data-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // mkdtemp has already replaced the XXXXXX in place, so pattern now names the created folder;
    // HOME is then overwritten with it and USERPROFILE is removed.
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("USERPROFILE");
    clear_record_cache();
  }
  void TearDown() override {
    clear_record_cache();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(home_, ec);
  }
  fs::path sessions() {
    auto dir = sessions_dir();
    EXPECT_TRUE(dir.ok()) << dir.error();
    // canonical resolves links in the temporary path, so paths the tests build compare equal to
    // paths the code reports; on failure the expectation fails and an empty path is returned.
    return dir.ok() ? fs::canonical(*dir) : fs::path();
  }
  fs::path home_;
};

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the whole file in binary; a missing file gives an empty string, not an error.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline PerformanceMetrics make_sample(std::uint64_t timestamp, double fps = 60.0) {
  PerformanceMetrics s;
  s.timestamp = timestamp;
  s.fps = fps;
  s.fps_basis = "presentation";
  s.monitored_app = "com.example.game";
  return s;
}

inline RunContext make_context(std::string id, std::string model = "Pixel 8 测试机") {
  RunContext c;
  c.id = std::move(id);
  c.device.model = std::move(model);
  c.device.brand = "google";
  c.target_app = "com.example.game";
  c.interval_secs = 1.0;
  return c;
}

inline std::vector<fs::path> list_dir(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  return out;
}

}  // namespace tavrin::testing
