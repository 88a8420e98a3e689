// How long the two parallel device commands take against the simulated phone through the
// real adb. Device facts run seven queries at once and running apps five, so each should take
// about as long as its slowest query: well under a second here. Beside each, the baseline: a
// plain program that runs the same adb queries in parallel (spawn, read to the end, reap).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>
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

// One `adb -s SERIAL shell LINE` per query, all at once; each read to its end and reaped.
void run_plain_parallel(const std::string& serial, const std::vector<const char*>& lines) {
  std::vector<std::thread> threads;
  for (const char* line : lines) {
    threads.emplace_back([&serial, line] {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return;
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      const char* argv[] = {"adb", "-s", serial.c_str(), "shell", line, nullptr};
      pid_t pid = -1;
      const int rc = posix_spawnp(&pid, "adb", &actions, nullptr, const_cast<char* const*>(argv), environ);
      posix_spawn_file_actions_destroy(&actions);
      ::close(fds[1]);
      char buf[16384];
      while (rc == 0 && ::read(fds[0], buf, sizeof buf) > 0) {
      }
      ::close(fds[0]);
      int status = 0;
      if (rc == 0) ::waitpid(pid, &status, 0);
    });
  }
  for (auto& t : threads) t.join();
}

void BM_PlainParallelDeviceInfoQueries(benchmark::State& state) {
  PhoneSim* sim = shared_sim(state);
  if (sim == nullptr) return;
  const std::vector<const char*> lines = {
      "getprop", "ls /sys/devices/system/cpu/ | grep -c 'cpu[0-9]'", "dumpsys SurfaceFlinger | grep 'GLES:'",
      "cat /proc/meminfo | head -1", "wm size", "dumpsys display | grep renderFrameRate", "su -c id"};
  for (auto _ : state) run_plain_parallel(sim->serial(), lines);
  state.SetLabel("baseline: the same 7 adb shell queries, spawned in parallel and reaped");
}
BENCHMARK(BM_PlainParallelDeviceInfoQueries)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_PlainParallelRunningAppsQueries(benchmark::State& state) {
  PhoneSim* sim = shared_sim(state);
  if (sim == nullptr) return;
  const std::vector<const char*> lines = {
      "ps -A -o USER,PID,%CPU,RSS,NAME",
      "dumpsys activity activities | grep -E 'mResumedActivity|topResumedActivity|ResumedActivity:' | head -1",
      "cmd package query-activities --brief -a android.intent.action.MAIN -c android.intent.category.LAUNCHER",
      "pm list packages -3", "settings get secure enabled_input_methods"};
  for (auto _ : state) run_plain_parallel(sim->serial(), lines);
  state.SetLabel("baseline: the same 5 adb shell queries, spawned in parallel and reaped");
}
BENCHMARK(BM_PlainParallelRunningAppsQueries)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
