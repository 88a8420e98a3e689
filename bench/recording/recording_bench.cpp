// The per-sample step with a full live history (100,000 samples) and the run summary over
// 100,000 samples. Targets: the step well under 1 ms per sample; the summary under 100 ms
// (aimed at under 40 ms on a Release build).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "collector/run_threads.h"
#include "platform/uuid.h"
#include "recording/sample_step.h"
#include "recording/summary/run_summary.h"
#include "state/app_state.h"

namespace tavrin {
namespace {

constexpr std::size_t HISTORY_SAMPLES = 100000;
constexpr std::uint64_t T0 = 1'700'000'000'000;

// Discards every event, so the step's emitting costs no more than the call itself.
class NullSink : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

// display_fps cycles 58 to 62, and frame_times holds 60 entries of 16.667 with a single 50 at
// index i % 60. For example, i = 61 puts the 50 at index 1.
PerformanceMetrics make_sample(std::uint64_t i) {
  PerformanceMetrics m;
  m.timestamp = T0 + i * 1000;
  m.monitored_app = "com.example.game";
  m.monitor_mode = "locked";
  m.fps_basis = "presentation";
  m.display_fps = 58 + static_cast<double>(i % 5);
  m.fps = m.display_fps;
  m.render_fps = m.display_fps;
  m.current_refresh_rate = 120;
  m.max_refresh_rate = 120;
  m.cpu_usage = 35;
  m.cpu_freqs = {1804800, 1804800, 1804800, 1804800, 2400000, 2400000, 2400000, 3105600};
  m.cpu_core_usages = {20, 30, 40, 50, 25, 35, 45, 55};
  m.metric_validity.set("fps", true);
  m.metric_validity.set("power_mw", true);
  m.power_mw = 3200;
  m.bat_voltage = 4000;
  m.frame_times.assign(60, 16.667);
  m.frame_times[i % 60] = 50;
  return m;
}

struct Setup {
  // A UUID in the folder name keeps each Setup's folder separate from any other.
  std::filesystem::path home = std::filesystem::temp_directory_path() / ("tavrin_bench_" + uuid_v4());
  std::unique_ptr<AppState> state = std::make_unique<AppState>();
  // ctx is declared after state and takes its pointer, so the member order must stay as it is.
  ReaderContext ctx{state.get(), "dex", 1};

  // HOME is pointed at the temporary folder, so files the run writes land there.
  Setup() {
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    state->set_event_sink(std::make_shared<NullSink>());
    {
      // Generation 1 is stored in both the run state and run_generation, so the two agree when the
      // first step runs.
      std::lock_guard lock(state->run_state->mutex);
      RunContext pending = default_run_context();
      pending.id = uuid_v4();
      pending.interval_secs = 1;
      state->run_state->value.pending_context = pending;
      state->run_state->value.generation = 1;
      state->run_generation->store(1);
      state->monitoring->store(true);
    }
    run_sample_step(ctx, make_sample(0));  // opens the run and its journal
    // The other 99,999 samples go straight into the history, skipping the step. Their frame_times
    // are cleared first.
    std::lock_guard lock(state->metrics_history->mutex);
    for (std::uint64_t i = 1; i < HISTORY_SAMPLES; ++i) {
      PerformanceMetrics m = make_sample(i);
      m.frame_times.clear();
      state->metrics_history->value.push(std::move(m));
    }
  }
  // The state is destroyed before its folder is deleted.
  ~Setup() {
    state.reset();
    std::filesystem::remove_all(home);
  }
};

void BM_SampleStepFullHistory(benchmark::State& bench) {
  Setup setup;
  // Numbering continues after the filled history, so the measured samples keep later timestamps.
  std::uint64_t i = HISTORY_SAMPLES;
  for (auto _ : bench) {
    run_sample_step(setup.ctx, make_sample(i++));
  }
  std::lock_guard lock(setup.state->metrics_history->mutex);
  bench.counters["history"] = static_cast<double>(setup.state->metrics_history->value.samples.size());
  // This is a fixed figure matching the 60 frame times that make_sample sets.
  bench.counters["frames_per_sample"] = 60;
}
BENCHMARK(BM_SampleStepFullHistory)->Unit(benchmark::kMicrosecond);

void BM_SummaryOf100kSamples(benchmark::State& bench) {
  std::vector<PerformanceMetrics> samples;
  samples.reserve(HISTORY_SAMPLES);
  for (std::uint64_t i = 0; i < HISTORY_SAMPLES; ++i) {
    PerformanceMetrics m = make_sample(i);
    m.frame_times.clear();
    // The histogram stands in for frame_times: 59 frames of 16667 and one of 50000, the same 60
    // frames per sample.
    m.frame_time_counts.add(16667, 59);
    m.frame_time_counts.add(50000, 1);
    m.fps_1pct_low = 40;
    samples.push_back(std::move(m));
  }
  for (auto _ : bench) {
    // The result is passed to DoNotOptimize so the summary call cannot be dropped.
    benchmark::DoNotOptimize(summarize_metrics(samples, false));
  }
  bench.counters["samples"] = static_cast<double>(samples.size());
}
BENCHMARK(BM_SummaryOf100kSamples)->Unit(benchmark::kMillisecond);

// The same with a histogram as a phone at 60 Hz gives: 60 frame-time buckets a sample,
// spread over some thousand distinct frame times across the run.
void BM_SummaryOf100kSamplesFullHistograms(benchmark::State& bench) {
  constexpr std::uint64_t BUCKETS_PER_SAMPLE = 60;
  std::vector<PerformanceMetrics> samples;
  samples.reserve(HISTORY_SAMPLES);
  for (std::uint64_t i = 0; i < HISTORY_SAMPLES; ++i) {
    PerformanceMetrics m = make_sample(i);
    m.frame_times.clear();
    for (std::uint64_t k = 0; k < BUCKETS_PER_SAMPLE; ++k)
      m.frame_time_counts.set(8000 + k * 211 + i % 17, 1 + k % 4);
    m.fps_1pct_low = 40;
    samples.push_back(std::move(m));
  }
  for (auto _ : bench) {
    benchmark::DoNotOptimize(summarize_metrics(samples, false));
  }
  bench.counters["samples"] = static_cast<double>(samples.size());
  // This records the per-sample bucket count beside the result, next to the sample count.
  bench.counters["buckets_per_sample"] = BUCKETS_PER_SAMPLE;
}
BENCHMARK(BM_SummaryOf100kSamplesFullHistograms)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrin

BENCHMARK_MAIN();
