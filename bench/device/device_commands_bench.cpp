// How long the two parallel device commands take against the simulated phone through the
// real adb. Device facts run seven queries at once and running apps five, so each should take
// about as long as its slowest query: well under a second here.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "device/device_info.h"
#include "device/running_apps.h"
#include "phone_sim/phone_sim.h"

namespace {

using tavrin::testing::PhoneSim;

// One simulator for every benchmark; nothing (and the benchmark skipped) when it did not start.
PhoneSim* shared_sim(benchmark::State& state) {
  static std::unique_ptr<PhoneSim> sim = [] {
    std::string error;
    auto s = PhoneSim::start({}, &error);
    if (!s) std::fprintf(stderr, "phone simulator did not start: %s\n", error.c_str());
    return s;
  }();
  if (!sim) state.SkipWithError("phone simulator did not start");
  return sim.get();
}

void BM_GetDeviceInfo(benchmark::State& state) {
  PhoneSim* sim = shared_sim(state);
  if (sim == nullptr) return;
  for (auto _ : state) {
    auto json = tavrin::get_device_info(sim->serial());
    benchmark::DoNotOptimize(json);
  }
  state.SetLabel("pixel8_android14 simulator, 7 parallel adb shell queries");
}
BENCHMARK(BM_GetDeviceInfo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_GetRunningApps(benchmark::State& state) {
  PhoneSim* sim = shared_sim(state);
  if (sim == nullptr) return;
  for (auto _ : state) {
    auto json = tavrin::get_running_apps(sim->serial());
    if (!json.ok()) state.SkipWithError(json.error().c_str());
    benchmark::DoNotOptimize(json);
  }
  state.SetLabel("pixel8_android14 simulator, 5 parallel adb shell queries");
}
BENCHMARK(BM_GetRunningApps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
