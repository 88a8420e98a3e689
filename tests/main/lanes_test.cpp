// Long device work must not hold up the quick reads of the current run: the front end polls the
// history every two seconds while a start may wait 25 s and a trace runs for minutes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "main/application.h"
#include "main/test_support.h"
#include "phone_sim/phone_sim.h"

namespace tavrin {
namespace {

using testing_support::RecordingSink;

TEST(CommandLanes, HistoryPollAnswersWhileManyDeviceCommandsHang) {
  std::string error;
  auto sim = tavrin::testing::PhoneSim::start({}, &error);
  ASSERT_NE(sim, nullptr) << error;
  // Every shell command on the phone now hangs: device commands block until their time-outs.
  std::string reply = sim->control(R"({"op":"fault","kind":"hang","command":"."})");
  ASSERT_NE(reply.find("true"), std::string::npos) << reply;

  RecordingSink sink;
  Application app(sink);
  app.start();

  std::mutex mu;
  std::condition_variable cv;
  int device_done = 0;
  bool poll_done = false;
  int device_done_before_poll = -1;
  bool poll_ok = false;
  std::string poll_text;

  constexpr int DEVICE_CALLS = 12;
  const std::string args = "{\"serial\":\"" + sim->serial() + "\"}";
  for (int i = 0; i < DEVICE_CALLS; ++i) {
    app.invoke(i % 2 == 0 ? "get_device_info" : "get_running_apps", args,
               [&](bool, std::string) {
                 std::lock_guard<std::mutex> lock(mu);
                 ++device_done;
                 cv.notify_all();
               });
  }
  app.invoke("get_history_update", R"({"runId":"","from":0})", [&](bool ok, std::string text) {
    std::lock_guard<std::mutex> lock(mu);
    poll_done = true;
    poll_ok = ok;
    poll_text = std::move(text);
    device_done_before_poll = device_done;
    cv.notify_all();
  });

  std::unique_lock<std::mutex> lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return poll_done; }));
  EXPECT_TRUE(poll_ok) << poll_text;
  // The hung queries take seconds to time out; the poll must not have waited for any of them.
  EXPECT_EQ(device_done_before_poll, 0);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(120),
                          [&] { return device_done == DEVICE_CALLS; }));
}

}  // namespace
}  // namespace tavrin
