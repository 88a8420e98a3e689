// The collector paths' adb calls against the fake adb beside this executable: what adb answers
// that the real one cannot be made to (a failing forward, a port that is no port).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "adb/fake_adb_support.h"
#include "collector/collector.h"
#include "platform/resources.h"
#include "platform/utf8.h"
#include "platform/uuid.h"
#include "state/app_state.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using test::FakeAdb;

class DexDeploymentTest : public ::testing::Test {
 protected:
  fs::path resources = fs::temp_directory_path() / ("tavrin_collector_res_" + uuid_v4());
  AppState state;
  FakeAdb fake;

  void SetUp() override {
    fs::create_directories(resources / "collector");
    std::ofstream(resources / "collector" / "tavrin-collector.dex") << "dex";
    set_resources_dir(resources.string());
  }
  void TearDown() override {
    set_resources_dir_resolver({});
    std::error_code ec;
    fs::remove_all(resources, ec);
  }

  // Every call but the forward succeeds at once; the forward answers as given.
  void forward_answers(const std::string& out, const std::string& err, int code) {
    // The texts are JSON string bodies already (escapes as JSON writes them), bar line feeds.
    auto quoted = [](const std::string& s) {
      std::string q = "\"";
      for (char c : s) {
        if (c == '\n') {
          q += "\\n";
        } else {
          q.push_back(c);
        }
      }
      return q + "\"";
    };
    fake.rules(R"([{"match": "forward tcp:0 tcp:28901", "stdout": )" + quoted(out) + R"(, "stderr": )" +
               quoted(err) + R"(, "exit": )" + std::to_string(code) + R"(},
                   {"match": ".", "exit": 0}])");
  }

  Status deploy() {
    CollectorRequest req;
    req.serial = "emulator-5554";
    req.package = "com.example.game";
    req.interval_secs = 0.5;
    req.guard.cancel = never_cancelled;
    return prepare_dex_collector(state, req, StreamCallbacks{});
  }

  bool forward_removed() const {
    for (const auto& call : fake.calls()) {
      if (call.find("\"--remove\"") != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(DexDeploymentTest, ForwardFailuresBeforeAnythingIsRecordedLeaveNoCleanup) {
  struct Case {
    std::string out, err;
    int code;
    std::string want;
  };
  // "\udcff" is written by the fake as the single byte 0xFF: adb's text need not be UTF-8.
  const std::vector<Case> cases = {
      {"", "  error: device offline \n", 1, "adb forward 失败: error: device offline"},
      {"", "error: bad \\udcff byte\n", 1, "adb forward 失败: error: bad \xEF\xBF\xBD byte"},
      {"", "", 0, "ADB 未返回有效的本机转发端口"},
      {"65536\n", "", 0, "ADB 未返回有效的本机转发端口"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    forward_answers(c.out, c.err, c.code);
    const Status st = deploy();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.want);
    // The text goes out in a "diag" event: it must be UTF-8 whatever adb printed.
    EXPECT_TRUE(is_valid_utf8(st.error()));
    EXPECT_FALSE(forward_removed());
    std::lock_guard lock(state.collector_forward.mutex);
    EXPECT_FALSE(state.collector_forward.value);
  }
}

}  // namespace
}  // namespace tavrin
