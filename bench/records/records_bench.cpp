// Speed of the test-record file writer and readers on a generated record of
// 100,000 realistic samples, and the memory one live-history sample costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <string>

#include "records/test_session.h"

#if TAVRIN_REFERENCE_SIMDJSON
#include <simdjson.h>
#endif
#if TAVRIN_REFERENCE_NLOHMANN
#include <fstream>
#include <nlohmann/json.hpp>
#endif

// g++ sees malloc/free inside the replaced operators as a mismatched pair; they are the pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Live heap bytes of this process, counted at the allocator (usable sizes, so
// rounding is included).
static std::atomic<long long> g_live_heap_bytes{0};
static std::atomic<bool> g_counting{false};

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  if (g_counting.load(std::memory_order_relaxed)) g_live_heap_bytes += static_cast<long long>(malloc_usable_size(p));
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  if (g_counting.load(std::memory_order_relaxed)) g_live_heap_bytes -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace tavrin {
namespace {

constexpr std::size_t SAMPLE_COUNT = 100000;
constexpr int CORE_COUNT = 8;
constexpr int HISTOGRAM_ENTRIES = 60;
constexpr int TEXT_MAP_ENTRIES = 20;

// A sample as the on-device collector and the per-sample step fill it.
PerformanceMetrics realistic_sample(std::size_t i) {
  PerformanceMetrics m;
  m.monitored_app = "com.tencent.tmgp.sgame";
  m.monitor_mode = "locked";
  m.app_foreground = true;
  m.actual_interval_secs = 1.0 + static_cast<double>(i % 7) * 0.001;
  m.run_id = "5d3f2c1a-0b6e-4c7d-8e9f-a0b1c2d3e4f5";
  m.fps_basis = "presentation";
  m.resolution = "1440x3168";
  static const char* const keys[TEXT_MAP_ENTRIES] = {
      "fps", "render_fps", "display_fps", "source_fps", "source_frame_time", "frame_time", "jank",
      "wasted_render_rate", "app_cpu_usage", "app_mem", "gpu_usage", "gpu_clock", "power_mw", "cpu_usage",
      "cpu_temp", "gpu_temp", "bat_temp", "net_rx_speed", "net_tx_speed", "current_refresh_rate"};
  for (int k = 0; k < TEXT_MAP_ENTRIES; ++k) {
    m.metric_updated_at.set(keys[k], 1700000000000 + i * 1000 + static_cast<std::uint64_t>(k));
    m.metric_validity.set(keys[k], (i + static_cast<std::size_t>(k)) % 5 != 0);
  }
  for (int k = 0; k < HISTOGRAM_ENTRIES; ++k)
    m.frame_time_counts.set(8000 + static_cast<std::uint64_t>(k) * 211 + i % 13, 1 + static_cast<std::uint64_t>(k % 4));
  m.fps = 59.87 + static_cast<double>(i % 10) * 0.01;
  m.render_fps = 61.2;
  m.display_fps = 59.9;
  m.source_fps = 59.9;
  m.frame_interpolation_ratio = 1.0;
  m.frame_interpolation_confidence = 0.125;
  m.target_fps = 60.0;
  m.wasted_render_rate = 2.34;
  m.fps_1pct_low = 48.73;
  m.source_frame_time = 16.69;
  m.frame_time = 16.71;
  m.jank = static_cast<std::uint32_t>(i % 3);
  m.cpu_usage = 43.21;
  m.app_cpu_usage = 21.37;
  m.cpu_clock = 1804800.0;
  for (int c = 0; c < CORE_COUNT; ++c) {
    m.cpu_freqs.push_back(1804800 + static_cast<std::uint64_t>(c) * 115200);
    m.cpu_max_freqs.push_back(2016000 + static_cast<std::uint64_t>(c) * 172800);
    m.cpu_core_usages.push_back(12.5 + c * 7.25);
  }
  m.cpu_cluster_freqs = {1804800, 2419200, 3187200};
  m.gpu_usage = 57.3;
  m.gpu_clock = 680.0;
  m.board_temp = 36.4;
  m.cpu_temp = 48.9;
  m.gpu_temp = 45.2;
  m.mem_used = 7123456;
  m.mem_total = 11771234;
  m.app_mem = 1612345 + i % 1000;
  m.swap_used = 512000;
  m.swap_total = 4194300;
  m.bat_level = 87;
  m.bat_temp = 33.4;
  m.bat_current = -412000;
  m.bat_voltage = 4321;
  m.power_mw = 1780.53;
  m.net_rx_speed = 12.5;
  m.net_tx_speed = 0.75;
  m.brightness = 1023;
  m.brightness_max = 4095;
  m.max_refresh_rate = 120.0;
  m.current_refresh_rate = 60.0;
  m.timestamp = 1700000000000 + i * 1000;
  return m;
}

const TestSession& big_session() {
  static const TestSession s = [] {
    TestSession t;
    t.id = "5d3f2c1a-0b6e-4c7d-8e9f-a0b1c2d3e4f5";
    t.name = "基准记录";
    t.created_at = 1700000000000;
    t.device_model = "SM-S9180";
    t.device_brand = "samsung";
    t.target_app = "com.tencent.tmgp.sgame";
    t.duration_secs = 99999.0;
    t.metrics.reserve(SAMPLE_COUNT);
    for (std::size_t i = 0; i < SAMPLE_COUNT; ++i) t.metrics.push_back(realistic_sample(i));
    t.tags = {{"t", "开始", 1700000000000}};
    t.context = RunContext{};
    return t;
  }();
  return s;
}

std::string temp_path() {
  char path[] = "/tmp/tavrin-records-bench-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd >= 0) ::close(fd);
  return path;
}

std::string g_record_path;  // the record file the read benchmark uses, once written

const std::string& record_file() {
  if (g_record_path.empty()) {
    g_record_path = temp_path();
    int fd = ::open(g_record_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (!serialize_test_session(fd, big_session()).ok()) std::abort();
    ::close(fd);
  }
  return g_record_path;
}

off_t file_size(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  off_t n = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return n;
}

void BM_WriteTestSessionFile(benchmark::State& state) {
  const TestSession& s = big_session();
  std::string path = temp_path();
  off_t bytes = 0;
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (!serialize_test_session(fd, s).ok()) state.SkipWithError("write failed");
    bytes = ::lseek(fd, 0, SEEK_CUR);
    ::close(fd);
  }
  ::unlink(path.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6 * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["bytes_per_sample"] = static_cast<double>(bytes) / SAMPLE_COUNT;
}
BENCHMARK(BM_WriteTestSessionFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadTestSessionFile(benchmark::State& state) {
  const std::string& path = record_file();
  off_t bytes = file_size(path);
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto r = read_test_session_file(fd);
    ::close(fd);
    if (!r.ok() || r->metrics.size() != SAMPLE_COUNT) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
    state.PauseTiming();  // dropping the record is not part of reading it
    { auto drop = std::move(r); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6 * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadTestSessionFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Reference rows, built when the parsers are installed: each reads the same file into a document
// of its own and counts the samples, next to our reader that builds the records themselves.
template <typename Parse>
void run_reference_read(benchmark::State& state, Parse parse) {
  const std::string& path = record_file();
  const off_t bytes = file_size(path);
  for (auto _ : state) {
    if (parse(path) != SAMPLE_COUNT) state.SkipWithError("reference read failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6 * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}

#if TAVRIN_REFERENCE_SIMDJSON
void BM_ReferenceSimdjsonDom(benchmark::State& state) {
  simdjson::dom::parser parser;
  run_reference_read(state, [&](const std::string& path) -> std::size_t {
    simdjson::dom::element doc;
    if (parser.load(path).get(doc)) return 0;
    simdjson::dom::array metrics;
    if (doc["metrics"].get(metrics)) return 0;
    return metrics.size();
  });
}
BENCHMARK(BM_ReferenceSimdjsonDom)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif

#if TAVRIN_REFERENCE_NLOHMANN
void BM_ReferenceNlohmannDom(benchmark::State& state) {
  run_reference_read(state, [](const std::string& path) -> std::size_t {
    std::ifstream in(path, std::ios::binary);
    const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.contains("metrics")) return 0;
    return doc["metrics"].size();
  });
}
BENCHMARK(BM_ReferenceNlohmannDom)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif

void BM_ReadSampleLine(benchmark::State& state) {
  std::string line;
  serialize_performance_metrics(line, realistic_sample(42));
  for (auto _ : state) {
    auto r = read_performance_metrics_text(line);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(line.size()) / 1e6 * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
  state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_ReadSampleLine);

// What one sample costs in the live history: the record itself plus every heap
// block it owns, for a sample as the collector line reader produces it.
void BM_SampleMemory(benchmark::State& state) {
  constexpr std::size_t N = 1000;
  std::string line;
  serialize_performance_metrics(line, realistic_sample(7));
  double per_sample = 0;
  for (auto _ : state) {
    std::vector<PerformanceMetrics> history;
    history.reserve(N);
    // Count only the blocks the kept samples own: each is read, then moved in.
    long long heap = 0;
    for (std::size_t i = 0; i < N; ++i) {
      auto sample = read_performance_metrics_text(line);
      g_live_heap_bytes = 0;
      g_counting = true;
      history.push_back(clone_performance_metrics(*sample));
      g_counting = false;
      heap += g_live_heap_bytes.load();
    }
    per_sample = static_cast<double>(heap) / N + static_cast<double>(sizeof(PerformanceMetrics));
    benchmark::DoNotOptimize(history);
  }
  state.counters["bytes_per_sample"] = per_sample;
  state.counters["sizeof_record"] = static_cast<double>(sizeof(PerformanceMetrics));
}
BENCHMARK(BM_SampleMemory)->Iterations(3);

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!tavrin::g_record_path.empty()) ::unlink(tavrin::g_record_path.c_str());
  return 0;
}
