// Costs of the command path: a window-thread command through the table, argument reading of a
// large argument text, and how long a quick data-lane task waits while the device lane is full
// of blocked work (as during a run start and a trace).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "main/application.h"
#include "main/command_table.h"
#include "main/task_pool.h"
#include "state/event_sink.h"

namespace {

class NullSink : public tavrin::EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

void BM_WindowCommand_get_recording_status(benchmark::State& st) {
  NullSink sink;
  tavrin::Application app(sink);
  for (auto _ : st) {
    auto r = app.dispatch_command("get_recording_status", "{}");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_WindowCommand_get_recording_status);

// set_overlay_config with a selection list of N texts (argument text of about 10*N bytes).
void BM_SetOverlayConfigArguments(benchmark::State& st) {
  NullSink sink;
  tavrin::Application app(sink);
  std::string args = R"({"selectedMetrics":[)";
  for (int i = 0; i < st.range(0); ++i) args += (i ? ",\"" : "\"") + std::to_string(i) + "cpu\"";
  args += "]}";
  for (auto _ : st) {
    auto r = app.dispatch_command("set_overlay_config", args);
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(args.size()));
}
BENCHMARK(BM_SetOverlayConfigArguments)->Arg(100)->Arg(100000)->UseRealTime();

// Submit-to-finish time of a quick task on the data lane while every device-lane worker the
// application allows is blocked.
void BM_DataLaneLatencyWithDeviceLaneBlocked(benchmark::State& st) {
  using namespace std::chrono;
  tavrin::TaskPool data("data", tavrin::DATA_LANE_MIN_THREADS, tavrin::DATA_LANE_MAX_THREADS,
                        milliseconds(tavrin::IDLE_WORKER_TIMEOUT_MS));
  tavrin::TaskPool device("device", tavrin::DEVICE_LANE_MIN_THREADS,
                          tavrin::DEVICE_LANE_MAX_THREADS,
                          milliseconds(tavrin::IDLE_WORKER_TIMEOUT_MS));
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  for (std::size_t i = 0; i < tavrin::DEVICE_LANE_MAX_THREADS * 2; ++i) {
    device.submit([&] {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return release; });
    });
  }
  for (auto _ : st) {
    std::promise<void> done;
    data.submit([&] { done.set_value(); });
    done.get_future().wait();
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
}
BENCHMARK(BM_DataLaneLatencyWithDeviceLaneBlocked)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
