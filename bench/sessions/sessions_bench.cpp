// Record library figures: listing 1,000 records of 3,600 samples each, loading and summarising a
// 100,000-sample record (cold and cached), and deleting and restoring that record (~100 MB).
// The 1,000 records are hard links of one written record with their own listing companions, so
// the set-up stays small on disk; the listing reads only companions and notes, as it does in use.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "../bench_samples.h"
#include "journal/sessions_folder.h"
#include "platform/uuid.h"
#include "records/test_session.h"
#include "session_delete/session_delete.h"
#include "sessions/record_cache.h"
#include "sessions/record_store.h"
#include "sessions/session_commands.h"
#include "sessions/session_list.h"

namespace fs = std::filesystem;
using namespace tavrin;

namespace {

// One listed record holds 3,600 samples, which the cache comment below calls an hour-long record.
constexpr int LISTED_RECORDS = 1000;
constexpr int SAMPLES_PER_LISTED_RECORD = 3600;
constexpr int LONG_RECORD_SAMPLES = 100000;

// Samples come from bench_sample(0) upward, and created_at is taken from the first sample, so
// samples must be at least 1 or front() has no element to read.
TestSession bench_record(const std::string& id, int samples) {
  TestSession s;
  s.id = id;
  s.name = "基准记录";
  for (int i = 0; i < samples; ++i) s.metrics.push_back(bench::bench_sample(static_cast<std::uint64_t>(i)));
  s.created_at = s.metrics.front().timestamp;
  s.duration_secs = samples - 1;
  return s;
}

// Writes the listing companion beside the record, holding the id, sample count and path that the
// listing reads instead of the record itself.
void write_companion(const fs::path& record, const std::string& id, std::uint64_t created_at,
                     std::uint64_t samples) {
  SessionMeta meta;
  meta.id = id;
  meta.name = "基准记录";
  meta.created_at = created_at;
  meta.samples = samples;
  meta.fps_avg = 59.5;
  meta.file_path = record.string();
  std::string text;
  serialize_session_meta(text, meta);
  std::FILE* f = std::fopen(with_extension(record, "meta.json").c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Owns a temporary home directory holding every record the benchmarks use, and removes that
// directory when it is destroyed.
struct Library {
  fs::path home;
  fs::path sessions;
  fs::path long_record;
  fs::path hour_record;
  std::uint64_t long_record_bytes = 0;

  Library() {
    std::string pattern = (fs::temp_directory_path() / "tavrin-bench-XXXXXX").string();
    // mkdtemp fills in the XXXXXX part of pattern in place, which is why pattern's buffer is
    // passed and then used as the home path.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("USERPROFILE");
    // sessions_dir is resolved only after HOME has been pointed at the temporary home and
    // USERPROFILE has been cleared, so all records land inside it.
    sessions = *sessions_dir();

    const auto started = std::chrono::steady_clock::now();
    const std::string first_id = uuid_v4();
    const fs::path first = *write_test_session(sessions, bench_record(first_id, SAMPLES_PER_LISTED_RECORD));
    for (int i = 0; i < LISTED_RECORDS; ++i) {
      // The first pass reuses the id of the record that was actually written, so that record gets
      // a companion of its own too.
      const std::string id = i == 0 ? first_id : uuid_v4();
      const fs::path record = sessions / (id + ".tvr");
      if (i > 0) fs::create_hard_link(first, record);
      // Because 7919 and 1000 share no factor, the offsets i×7919 mod 1000 cover 0 to 999 once
      // each in scattered order: i=1 gives 919 and i=2 gives 838.
      write_companion(record, id, 1'700'000'000'000ull + static_cast<std::uint64_t>(i) * 7919 % 1000,
                      SAMPLES_PER_LISTED_RECORD);
    }
    hour_record = first;
    const std::string long_id = uuid_v4();
    long_record = *write_test_session(sessions, bench_record(long_id, LONG_RECORD_SAMPLES));
    write_companion(long_record, long_id, 1'700'000'000'000ull, LONG_RECORD_SAMPLES);
    long_record_bytes = fs::file_size(long_record);
    std::printf("set-up: %d records of %d samples (%ju bytes each), one of %d samples (%ju bytes), %.1f s\n",
                LISTED_RECORDS, SAMPLES_PER_LISTED_RECORD, static_cast<std::uintmax_t>(fs::file_size(first)),
                LONG_RECORD_SAMPLES, static_cast<std::uintmax_t>(long_record_bytes),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Library() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

// The function-local static builds the library on first use and only once, and every benchmark
// calls this before its timed loop.
Library& library() {
  static Library lib;
  return lib;
}

void BM_ListSessions_FirstCall(benchmark::State& state) {
  library();
  for (auto _ : state) {
    state.PauseTiming();
    // The cache is cleared with the timer paused, so only the listing itself is measured;
    // Iterations(1) keeps it to a single cold run.
    clear_record_cache();
    state.ResumeTiming();
    auto listed = list_sessions();
    if (!listed.ok()) state.SkipWithError(listed.error().c_str());
    benchmark::DoNotOptimize(listed);
  }
  state.counters["records"] = LISTED_RECORDS;
}
BENCHMARK(BM_ListSessions_FirstCall)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ListSessions_Repeated(benchmark::State& state) {
  library();
  for (auto _ : state) {
    // No clearing here, so each call after the first can be served from whatever the earlier
    // listings cached.
    auto listed = list_sessions();
    if (!listed.ok()) state.SkipWithError(listed.error().c_str());
    benchmark::DoNotOptimize(listed);
  }
  state.counters["records"] = LISTED_RECORDS;
}
BENCHMARK(BM_ListSessions_Repeated)->Unit(benchmark::kMillisecond);

void BM_LoadAndSummarize_Cold(benchmark::State& state) {
  Library& lib = library();
  for (auto _ : state) {
    state.PauseTiming();
    clear_record_cache();
    state.ResumeTiming();
    auto loaded = load_session(lib.long_record.string());
    // The window runs from 10,000,000 to 40,000,000 past the base timestamp that the companions
    // use.
    auto window = summarize_session_file(lib.long_record.string(), 1'700'000'000'000ull + 10'000'000,
                                         1'700'000'000'000ull + 40'000'000);
    if (!loaded.ok() || !window.ok()) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(window);
  }
  state.counters["samples"] = LONG_RECORD_SAMPLES;
  state.counters["file_MB"] = static_cast<double>(lib.long_record_bytes) / 1e6;
}
BENCHMARK(BM_LoadAndSummarize_Cold)->Unit(benchmark::kMillisecond)->Iterations(3);

// The long record weighs far more than the cache's 64 MiB limit (file size x 8 + samples x 664),
// so each request parses it again; an hour-long record (3,600 samples) fits and is served from
// the cache after its first load.
void BM_SummarizeWindow_LongRecordAgain(benchmark::State& state) {
  Library& lib = library();
  (void)load_record_cached(lib.long_record);
  for (auto _ : state) {
    auto window = summarize_session_file(lib.long_record.string(), 1'700'000'000'000ull + 10'000'000,
                                         1'700'000'000'000ull + 40'000'000);
    if (!window.ok()) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(window);
  }
  // Reports the weight record_cache_weight gives the long record, which is compared against the
  // cache limit mentioned above.
  state.counters["cache_weight_MiB"] =
      static_cast<double>(record_cache_weight(lib.long_record_bytes, LONG_RECORD_SAMPLES)) / 1048576.0;
}
BENCHMARK(BM_SummarizeWindow_LongRecordAgain)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SummarizeWindow_HourRecord(benchmark::State& state) {
  Library& lib = library();
  // Arg 0 clears the cache before every timed call, and Arg 1 preloads the record once so that
  // each call can hit the cache.
  const bool cold = state.range(0) == 0;
  if (!cold) (void)load_record_cached(lib.hour_record);
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      clear_record_cache();
      state.ResumeTiming();
    }
    // A window 600,000 to 1,800,000 past the base timestamp, which falls inside the hour record.
    auto window = summarize_session_file(lib.hour_record.string(), 1'700'000'000'000ull + 600'000,
                                         1'700'000'000'000ull + 1'800'000);
    if (!window.ok()) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(window);
  }
  state.SetLabel(cold ? "cache empty" : "cached");
}
BENCHMARK(BM_SummarizeWindow_HourRecord)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DeleteAndRestoreLongRecord(benchmark::State& state) {
  Library& lib = library();
  AppState app;
  for (auto _ : state) {
    // Each iteration deletes the record and restores it through the token from the deletion
    // receipt, so the record is back in place for the next iteration and for the other benchmarks.
    auto deleted = delete_session(app, lib.long_record.string());
    if (!deleted.ok()) {
      state.SkipWithError(deleted.error().c_str());
      // Breaking out after a failure can leave the record deleted.
      break;
    }
    auto receipt = read_deleted_session_text(*deleted);
    auto restored = restore_session(receipt->token);
    if (!restored.ok()) {
      state.SkipWithError(restored.error().c_str());
      break;
    }
  }
  state.counters["file_MB"] = static_cast<double>(lib.long_record_bytes) / 1e6;
}
BENCHMARK(BM_DeleteAndRestoreLongRecord)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
