// The collector paths' adb calls against the fake adb beside this executable: what adb answers
// that the real one cannot be made to (a failing forward, a port that is no port).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "adb/fake_adb_support.h"
#include "collector/collector.h"
#include "collector/run_threads.h"
#include "platform/resources.h"
#include "platform/utf8.h"
#include "platform/uuid.h"
#include "state/app_state.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using test::FakeAdb;

class CollectorDeploymentTest : public ::testing::Test {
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

TEST_F(CollectorDeploymentTest, ForwardFailuresBeforeAnythingIsRecordedLeaveNoCleanup) {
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

TEST_F(CollectorDeploymentTest, ShellOutputThatIsNotUtf8EndsTheStreamAfterTheBlocksBefore) {
  fs::create_directories(resources / "scripts");
  std::ofstream(resources / "scripts" / "tavrin_collector.sh") << "#";
  const std::string block =
      "===TAVRIN_DATA_START===\\nTIMESTAMP=1700000000000\\nCPU_STAT=cpu  1 2 3 4|cpu0 1 2 3 4 5\\n"
      "===TAVRIN_DATA_END===\\n";
  // The shell collector's output: a block, a line with the byte 0xFF, then a block never filed.
  fake.rules(R"([{"match": "shell sh /data/local/tmp/tavrin_collector.sh 0.5$", "stdout": ")" + block +
             R"(bad \udcff line\n)" + block + R"("}, {"match": ".", "exit": 0}])");
  std::atomic<int> filed{0};
  std::promise<std::string> ended;
  StreamCallbacks callbacks;
  callbacks.file_sample = [&](PerformanceMetrics m) {
    EXPECT_EQ(m.timestamp, 1700000000000u);
    ++filed;
  };
  callbacks.stream_ended = [&](std::string_view text) { ended.set_value(std::string(text)); };
  CollectorRequest req;
  req.serial = "emulator-5554";
  req.interval_secs = 0.5;
  req.guard.cancel = never_cancelled;
  req.guard.generation = state.run_generation->load();
  state.monitoring->store(true);
  ASSERT_TRUE(prepare_shell_collector(state, req, std::move(callbacks)).ok());
  auto text = ended.get_future();
  ASSERT_EQ(text.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(text.get(), "设备采集已退出，已有数据已保留");
  EXPECT_EQ(filed.load(), 1);
  // Without a package the target file is removed; no awk script or detector was shipped.
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], R"(["-s", "emulator-5554", "shell", "rm -f /data/local/tmp/tavrin_target_pkg.txt"])");
  {
    std::lock_guard lock(state.detector_process->mutex);
    EXPECT_FALSE(state.detector_process->value);
  }
  std::optional<Child> child;
  {
    std::lock_guard lock(state.collector_process.mutex);
    child = std::exchange(state.collector_process.value, std::nullopt);
  }
  ASSERT_TRUE(child);
  child->kill_and_wait();
  EXPECT_TRUE(wait_for_run_threads(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace tavrin
