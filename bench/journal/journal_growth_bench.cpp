// Journal growth under a flapping alert: a one-hour run (3,600 samples at one per second) with
// 10,000 alert events, each of which appends the run's whole tag list as the journal does. Prints
// the journal's final and peak size, what the same lines would take without compaction, the time
// spent appending, and the start-up recovery time of the journal left behind.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "../bench_samples.h"
#include "journal/run_journal.h"
#include "journal/sessions_folder.h"
#include "platform/uuid.h"
#include "sessions/recovery.h"
#include "state/app_state.h"

namespace fs = std::filesystem;
using namespace tavrin;

namespace {

constexpr int RUN_SAMPLES = 3600;
constexpr int ALERT_EVENTS = 10000;

std::uint64_t file_size(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void BM_FlappingAlertOneHourRun(benchmark::State& state) {
  std::string home = (fs::temp_directory_path() / "tavrin-bench-XXXXXX").string();
  if (::mkdtemp(home.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("USERPROFILE");
  std::uint64_t final_bytes = 0, peak_bytes = 0, uncompacted_bytes = 0;
  double append_secs = 0, recovery_ms = 0;
  std::size_t recovered_tags = 0, recovered_samples = 0;
  for (auto _ : state) {
    RunState run;
    RunContext context;
    context.id = uuid_v4();
    context.device.model = "Bench";
    if (!create_run_journal(run, context).ok()) {
      state.SkipWithError("journal not created");
      return;
    }
    uncompacted_bytes = run.journal_growth.written_bytes;
    std::vector<Tag> tags;
    int events = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < RUN_SAMPLES; ++i) {
      const PerformanceMetrics sample = bench::bench_sample(static_cast<std::uint64_t>(i), 30);
      const std::uint64_t before = run.journal_growth.written_bytes;
      (void)append_metric_line(run, sample);
      uncompacted_bytes += run.journal_growth.written_bytes - before;
      // The events spread evenly over the run.
      const int due = static_cast<int>(static_cast<long long>(ALERT_EVENTS) * (i + 1) / RUN_SAMPLES);
      for (; events < due; ++events) {
        tags.push_back(Tag{uuid_v4(), std::string(events % 2 == 0 ? "告警开始：" : "告警恢复：") + "帧率低于 30",
                           sample.timestamp});
        (void)append_tags_line(run, tags);
        uncompacted_bytes += run.journal_growth.last_tags_line_bytes;
        peak_bytes = std::max(peak_bytes, file_size(run.journal->get()));
      }
    }
    append_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    final_bytes = file_size(run.journal->get());
    run.reset_to_no_run();  // as a crash leaves it: the journal stays

    AppState fresh;
    const auto r0 = std::chrono::steady_clock::now();
    (void)recover_interrupted_run(fresh);
    recovery_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - r0).count();
    recovered_tags = fresh.run_tags.value.size();
    recovered_samples = fresh.metrics_history->value.samples.size();
  }
  state.counters["journal_MB"] = static_cast<double>(final_bytes) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak_bytes) / 1e6;
  state.counters["uncompacted_MB"] = static_cast<double>(uncompacted_bytes) / 1e6;
  state.counters["append_s"] = append_secs;
  state.counters["recovery_ms"] = recovery_ms;
  state.counters["recovered_tags"] = static_cast<double>(recovered_tags);
  state.counters["recovered_samples"] = static_cast<double>(recovered_samples);
  state.SetLabel("3600 samples, 10000 alert events, whole tag list per event");
  std::error_code ec;
  fs::remove_all(home, ec);
}
BENCHMARK(BM_FlappingAlertOneHourRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
