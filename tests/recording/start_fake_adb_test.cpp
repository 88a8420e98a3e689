// Starting a run against the fake adb beside this executable: what the start makes of its
// arguments and what it leaves behind when no collector can be deployed.
#include "adb/fake_adb_support.h"
#include "platform/resources.h"
#include "recording/monitoring.h"
#include "recording/sample_step.h"
#include "run_fixture.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::T0;

class StartFakeAdbTest : public testing::RunTest {
 protected:
  test::FakeAdb fake;
  std::filesystem::path resources = home.root() / "resources";  // shipped empty: no collector

  void SetUp() override {
    std::filesystem::create_directories(resources);
    set_resources_dir(resources.string());
    fake.rules(R"([{"match": "dumpsys package com.example.game", "stdout": "    versionCode=45 minSdk=24\n    versionName=1.2.3\n"},
                   {"match": ".", "exit": 0}])");
  }
  void TearDown() override { set_resources_dir_resolver({}); }

  RunState run_copy() { return testing::run_state_copy(*state); }
};

TEST_F(StartFakeAdbTest, ArgumentsAreCheckedOnlyAfterThePreviousRunWasSaved) {
  const std::string previous = uuid_v4();
  RunContext pending = default_run_context();
  pending.id = previous;
  put_preparing(std::move(pending), 1);
  PerformanceMetrics m;
  m.timestamp = T0;
  run_sample_step(ReaderContext{state.get(), "dex", 1}, m);

  auto started = start_monitoring(*state, "emulator-5554", std::string(""), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "应用包名无效");
  EXPECT_TRUE(std::filesystem::exists(home.sessions() / (previous + ".tvr")));
  const RunState run = run_copy();
  EXPECT_EQ(run.phase, "stopped");
  EXPECT_EQ(run.run_id, previous);
  EXPECT_FALSE(state->monitoring->load());
}

TEST_F(StartFakeAdbTest, StartWhoseCollectorsBothFailIsInterruptedByItsWatchdog) {
  auto started = start_monitoring(*state, "emulator-5554", std::string("com.example.game"), 30.0,
                                  std::uint64_t{5000}, std::uint64_t{100000});
  ASSERT_FALSE(started.ok());
  // The shell path's text is the answer; the on-device path's went out as a diagnostic line.
  EXPECT_EQ(started.error().rfind("缺少应用资源: ", 0), 0u) << started.error();
  bool dex_diag = false;
  for (const auto& p : sink->payloads("diag")) dex_diag |= p.find("dex 采集不可用，回退 shell：缺少应用资源: ") != std::string::npos;
  EXPECT_TRUE(dex_diag);

  RunState run = run_copy();
  EXPECT_EQ(run.phase, "preparing");
  EXPECT_EQ(run.message, "等待设备首个有效采样，上一轮数据已保留");
  EXPECT_FALSE(state->monitoring->load());
  ASSERT_TRUE(run.pending_context);
  const RunContext& c = *run.pending_context;
  EXPECT_EQ(c.interval_secs, 10.0);
  EXPECT_EQ(c.warmup_secs, 3600u);
  EXPECT_EQ(c.duration_secs, 86400u);
  EXPECT_EQ(c.target_app, "com.example.game");
  EXPECT_EQ(c.app_version, "v1.2.3 (45)");
  EXPECT_EQ(c.device.serial, "emulator-5554");

  // About a second later the watchdog finds the flag clear and ends the run.
  ASSERT_TRUE(sink->wait_for_payload("recording-status", "采集已中断，请检查设备连接；已有数据已保留", 30s));
  run = run_copy();
  EXPECT_EQ(run.phase, "interrupted");
  EXPECT_FALSE(run.pending_context);
  EXPECT_EQ(testing::count_files(home.sessions(), ".tvr"), 0u);
}

}  // namespace
}  // namespace tavrin
