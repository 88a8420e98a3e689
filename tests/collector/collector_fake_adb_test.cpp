// The collector paths' adb calls against the fake adb beside this executable: what adb answers
// that the real one cannot be made to (a failing forward, a port that is no port).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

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

  // A request of the simulated run on the fake phone, collecting every `interval_secs`.
  CollectorRequest request(double interval_secs) {
    CollectorRequest req;
    req.serial = "emulator-5554";
    req.package = "com.example.game";
    req.interval_secs = interval_secs;
    req.guard.cancel = never_cancelled;
    req.guard.generation = state.run_generation->load();
    return req;
  }

  Status deploy() { return prepare_dex_collector(state, request(0.5), StreamCallbacks{}); }

  std::size_t forward_removals() const {
    std::size_t n = 0;
    for (const auto& call : fake.calls()) n += call.find("\"--remove\"") != std::string::npos ? 1 : 0;
    return n;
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
    EXPECT_EQ(forward_removals(), 0u);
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
  CollectorRequest req = request(0.5);
  req.package.reset();  // no target app: the shell collector writes no target file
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

// Stands in for the collector behind the forward: each connection gets the next text of the
// script (the last one repeats) and is then closed.
class ScriptedCollector {
 public:
  explicit ScriptedCollector(std::vector<std::string> replies) : replies_(std::move(replies)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no listening socket";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (std::size_t i = 0;; ++i) {
        const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) return;
        // Counted before the reply goes out: the client may act on the reply at once.
        ++connections_;
        const std::string& text = replies_[std::min(i, replies_.size() - 1)];
        (void)!::write(conn, text.data(), text.size());
        ::close(conn);
      }
    });
  }
  ~ScriptedCollector() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  std::vector<std::string> replies_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST_F(CollectorDeploymentTest, FirstSampleWait) {
  const std::string ok_line =
      R"({"timestamp":1700000000000,"fps":60,"cpu_freqs":[1800000],"cpu_core_usages":[12.5]})";
  struct Case {
    std::vector<std::string> replies;
    std::string want;  // empty: success
  };
  const std::vector<Case> cases = {
      // A blank first line is no failure: the next connection is tried.
      {{"   \r\n", ok_line + "\n" + R"({"timestamp":1700000000200,"fps":61})" + "\n"}, ""},
      {{"not json\n"}, "dex 数据解析失败: "},
      {{R"({"timestamp":1,"cpu_freqs":[],"cpu_core_usages":[1]})" "\n"},
       "dex 首帧缺少 CPU 每核心频率或占用率（可能是残留旧采集器）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    ScriptedCollector collector(c.replies);
    fake.rules(R"([{"match": "forward tcp:0", "stdout": ")" + std::to_string(collector.port()) +
               R"(\n"}, {"match": "app_process", "hang": true}, {"match": ".", "exit": 0}])");
    std::vector<std::uint64_t> filed;
    std::mutex filed_mutex;
    std::promise<std::string> ended;
    StreamCallbacks callbacks;
    callbacks.file_sample = [&](PerformanceMetrics m) {
      std::lock_guard lock(filed_mutex);
      filed.push_back(m.timestamp);
    };
    callbacks.stream_ended = [&](std::string_view text) { ended.set_value(std::string(text)); };
    const CollectorRequest req = request(0.2);
    state.monitoring->store(true);
    const std::size_t removals = forward_removals();
    const Status st = prepare_dex_collector(state, req, std::move(callbacks));
    if (c.want.empty()) {
      ASSERT_TRUE(st.ok()) << st.error();
      EXPECT_EQ(collector.connections(), 2);
      // The line behind the first one in the same read is filed after it; then the collector
      // closed the connection.
      auto text = ended.get_future();
      ASSERT_EQ(text.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      EXPECT_EQ(text.get(), "设备连接已断开，已有数据已保留");
      std::lock_guard lock(filed_mutex);
      EXPECT_EQ(filed, (std::vector<std::uint64_t>{1700000000000, 1700000000200}));
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().rfind(c.want, 0), 0u) << st.error();
      EXPECT_EQ(forward_removals(), removals + 1);  // the failed deployment is undone
      std::lock_guard lock(state.collector_process.mutex);
      EXPECT_FALSE(state.collector_process.value);
    }
    std::optional<Child> child;
    {
      std::lock_guard lock(state.collector_process.mutex);
      child = std::exchange(state.collector_process.value, std::nullopt);
    }
    if (child) child->kill_and_wait();
    {
      std::lock_guard lock(state.collector_forward.mutex);
      state.collector_forward.value.reset();
    }
    EXPECT_TRUE(wait_for_run_threads(std::chrono::seconds(30)));
  }
}

}  // namespace
}  // namespace tavrin
