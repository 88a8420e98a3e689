// Speed of the test-record writer and readers on a generated record of 100,000 realistic
// samples, beside simdjson and nlohmann doing the same work (reference_fill.h), and the memory
// one live-history sample costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "records/test_session.h"

#include "../bench_samples.h"
#include "reference_fill.h"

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
using bench::realistic_sample;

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

// The record file every reader row reads, written once by our writer, and its bytes in memory.
struct RecordBytes {
  std::string path;
  std::string text;
};

RecordBytes* g_record = nullptr;

const RecordBytes& record_bytes() {
  if (!g_record) {
    g_record = new RecordBytes;
    g_record->path = temp_path();
    int fd = ::open(g_record->path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 || !serialize_test_session(fd, big_session()).ok()) std::abort();
    ::close(fd);
    serialize_test_session(g_record->text, big_session());
  }
  return *g_record;
}

// ---- Clocked rows ----
// Every row times each repetition by the wall clock (never CPU seconds): one whole record per
// repetition, and only the work itself (opening files and dropping the result stay outside).
// A row prints its min and median; MB/s is by the clock, from the min and from the median.

using Clock = std::chrono::steady_clock;

struct RowFigures {
  double min_secs = 0;
  double median_secs = 0;
  double bytes = 0;
  int repetitions = 0;
};
std::map<std::string, RowFigures> g_rows;
// Pairs timed in turns: each round's time of ours and of the reference.
struct PairFigures {
  std::vector<double> ours;
  std::vector<double> theirs;
};
std::map<std::string, PairFigures> g_pairs;

template <class Prepare, class Run, class Check>
void clocked(benchmark::State& state, const char* row, double bytes, Prepare prepare, Run run, Check check) {
  std::vector<double> secs;
  for (auto _ : state) {
    prepare();
    const auto t0 = Clock::now();
    auto out = run();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    secs.push_back(s);
    if (!check(out)) {
      state.SkipWithError("the row's work failed or filled different records");
      return;
    }
  }
  std::sort(secs.begin(), secs.end());
  RowFigures f;
  f.min_secs = secs.front();
  f.median_secs = secs.size() % 2 ? secs[secs.size() / 2] : (secs[secs.size() / 2 - 1] + secs[secs.size() / 2]) / 2;
  f.bytes = bytes;
  f.repetitions = static_cast<int>(secs.size());
  g_rows[row] = f;
  state.counters["min_ms"] = f.min_secs * 1e3;
  state.counters["median_ms"] = f.median_secs * 1e3;
  state.counters["MB/s_min"] = bytes / 1e6 / f.min_secs;
  state.counters["MB/s_median"] = bytes / 1e6 / f.median_secs;
}

template <class Run, class Check>
void clocked(benchmark::State& state, const char* row, double bytes, Run run, Check check) {
  clocked(state, row, bytes, [] {}, run, check);
}

constexpr int REPETITIONS = 7;
constexpr int IN_TURNS_ROUNDS = 8;
constexpr std::size_t ONE_THREAD_CHUNK_BYTES = 256 * 1024;
// nlohmann takes seconds per record.
constexpr int SLOW_REFERENCE_REPETITIONS = 2;

#define CLOCKED_ROW(fn, reps) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(reps)

// ---- Writers: the same 100,000 records ----

void BM_WriteRecordFile(benchmark::State& state) {
  const TestSession& s = big_session();
  const std::string path = temp_path();
  int fd = -1;
  clocked(
      state, __func__, static_cast<double>(record_bytes().text.size()),
      [&] {
        // A fresh file each time, as a save writes one; emptying the last one is not writing.
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      },
      [&] { return fd >= 0 && serialize_test_session(fd, s).ok(); },
      [&](bool ok) { return ok && ::lseek(fd, 0, SEEK_CUR) == static_cast<off_t>(record_bytes().text.size()); });
  if (fd >= 0) ::close(fd);
  ::unlink(path.c_str());
}

void BM_WriteRecordText(benchmark::State& state) {
  const TestSession& s = big_session();
  clocked(
      state, __func__, static_cast<double>(record_bytes().text.size()),
      [&] {
        std::string out;
        serialize_test_session(out, s);
        return out;
      },
      [&](const std::string& out) { return out == record_bytes().text; });
}

// The writer on one thread: every sample into one reused buffer handed on a chunk at a time, as a
// save does on each of its threads, without the file.
void BM_WriteSamplesOneThread(benchmark::State& state) {
  const TestSession& s = big_session();
  std::size_t written = 0;
  clocked(
      state, __func__, static_cast<double>(record_bytes().text.size()),
      [&] {
        std::string buf;
        buf.reserve(ONE_THREAD_CHUNK_BYTES + 8192);
        written = 0;
        for (const auto& m : s.metrics) {
          buf += ',';
          serialize_performance_metrics(buf, m);
          if (buf.size() >= ONE_THREAD_CHUNK_BYTES) {
            written += buf.size();
            buf.clear();
          }
        }
        return written + buf.size();
      },
      [](std::size_t bytes) { return bytes + 2000 > record_bytes().text.size(); });
}

// ---- Readers: the same record bytes into the same records ----

void BM_ReadRecordFile(benchmark::State& state) {
  const RecordBytes& rec = record_bytes();
  clocked(
      state, __func__, static_cast<double>(rec.text.size()),
      [&] {
        int fd = ::open(rec.path.c_str(), O_RDONLY | O_CLOEXEC);
        auto r = read_test_session_file(fd);
        ::close(fd);
        return r;
      },
      [](const Result<TestSession>& r) { return r.ok() && *r == big_session(); });
}

void BM_ReadRecordText(benchmark::State& state) {
  const RecordBytes& rec = record_bytes();
  clocked(
      state, __func__, static_cast<double>(rec.text.size()), [&] { return read_test_session_text(rec.text); },
      [](const Result<TestSession>& r) { return r.ok() && *r == big_session(); });
}

#if TAVRIN_REFERENCE_SIMDJSON
const simdjson::padded_string& padded_record() {
  static const simdjson::padded_string text(record_bytes().text);
  return text;
}

struct Filled {
  bool ok = false;
  TestSession session;
};
bool same_records(const Filled& f) { return f.ok && f.session == big_session(); }

void BM_ReferenceSimdjsonOnDemandFillText(benchmark::State& state) {
  const auto& text = padded_record();
  simdjson::ondemand::parser parser;
  clocked(
      state, __func__, static_cast<double>(text.size()),
      [&] {
        Filled f;
        f.ok = reference::fill_from_simdjson_on_demand(parser, text, f.session);
        return f;
      },
      same_records);
}

void BM_ReferenceSimdjsonDomFillText(benchmark::State& state) {
  const auto& text = padded_record();
  simdjson::dom::parser parser;
  clocked(
      state, __func__, static_cast<double>(text.size()),
      [&] {
        Filled f;
        f.ok = reference::fill_from_simdjson_dom(parser, text, f.session);
        return f;
      },
      same_records);
}

// The file read into memory, then filled: the pair of our file reader.
void BM_ReferenceSimdjsonOnDemandFillFile(benchmark::State& state) {
  const RecordBytes& rec = record_bytes();
  simdjson::ondemand::parser parser;
  clocked(
      state, __func__, static_cast<double>(rec.text.size()),
      [&] {
        Filled f;
        simdjson::padded_string text;
        f.ok = !simdjson::padded_string::load(rec.path).get(text) &&
               reference::fill_from_simdjson_on_demand(parser, text, f.session);
        return f;
      },
      same_records);
}

// Ours and simdjson On-Demand in turns (which goes first alternates), the same bytes into the same
// records each round: a busy machine slows both alike, so this pair's ratio is the one to quote.
template <class Ours, class Theirs>
void in_turns(benchmark::State& state, const char* pair, Ours ours, Theirs theirs) {
  PairFigures f;
  int round = 0;
  for (auto _ : state) {
    double a = 0, b = 0;
    auto time_ours = [&] {
      const auto t0 = Clock::now();
      auto r = ours();
      a = std::chrono::duration<double>(Clock::now() - t0).count();
      return r.ok() && *r == big_session();
    };
    auto time_theirs = [&] {
      const auto t0 = Clock::now();
      Filled filled = theirs();
      b = std::chrono::duration<double>(Clock::now() - t0).count();
      return same_records(filled);
    };
    const bool ok = round++ % 2 ? time_theirs() && time_ours() : time_ours() && time_theirs();
    if (!ok) {
      state.SkipWithError("a reader of the pair failed or filled different records");
      return;
    }
    state.SetIterationTime(a + b);
    f.ours.push_back(a);
    f.theirs.push_back(b);
  }
  g_pairs[pair] = f;
}

void BM_InTurnsReadTextOursAndSimdjsonOnDemand(benchmark::State& state) {
  const RecordBytes& rec = record_bytes();
  const auto& text = padded_record();
  simdjson::ondemand::parser parser;
  in_turns(
      state, "reader, text -> records vs simdjson On-Demand", [&] { return read_test_session_text(rec.text); },
      [&] {
        Filled f;
        f.ok = reference::fill_from_simdjson_on_demand(parser, text, f.session);
        return f;
      });
}

void BM_InTurnsReadFileOursAndSimdjsonOnDemand(benchmark::State& state) {
  const RecordBytes& rec = record_bytes();
  simdjson::ondemand::parser parser;
  in_turns(
      state, "reader, file -> records vs simdjson On-Demand",
      [&] {
        int fd = ::open(rec.path.c_str(), O_RDONLY | O_CLOEXEC);
        auto r = read_test_session_file(fd);
        ::close(fd);
        return r;
      },
      [&] {
        Filled f;
        simdjson::padded_string text;
        f.ok = !simdjson::padded_string::load(rec.path).get(text) &&
               reference::fill_from_simdjson_on_demand(parser, text, f.session);
        return f;
      });
}

// Not the same work: the document only, no records (simdjson's parse speed on this input).
void BM_ReferenceSimdjsonDomParseOnly(benchmark::State& state) {
  const auto& text = padded_record();
  simdjson::dom::parser parser;
  clocked(
      state, __func__, static_cast<double>(text.size()),
      [&] {
        simdjson::dom::element doc;
        simdjson::dom::array metrics;
        return parser.parse(text).get(doc) || doc["metrics"].get(metrics) ? std::size_t{0} : metrics.size();
      },
      [](std::size_t n) { return n == SAMPLE_COUNT; });
}
#endif

#if TAVRIN_REFERENCE_NLOHMANN
void BM_ReferenceNlohmannFillText(benchmark::State& state) {
  const RecordBytes& rec = record_bytes();
  clocked(
      state, __func__, static_cast<double>(rec.text.size()),
      [&] {
        std::pair<bool, TestSession> out;
        const nlohmann::json doc = nlohmann::json::parse(rec.text, nullptr, false);
        out.first = !doc.is_discarded() && reference::NlohmannFill<TestSession>::fill(doc, out.second);
        return out;
      },
      [](const std::pair<bool, TestSession>& out) { return out.first && out.second == big_session(); });
}

// nlohmann's writer on the same records: its document built from them, then dumped.
void BM_ReferenceNlohmannBuildAndDump(benchmark::State& state) {
  const TestSession& s = big_session();
  std::size_t out_bytes = 0;
  clocked(
      state, __func__, static_cast<double>(reference::NlohmannFill<TestSession>::make(s).dump().size()),
      [&] {
        std::string text = reference::NlohmannFill<TestSession>::make(s).dump();
        out_bytes = text.size();
        return text;
      },
      [](const std::string& text) { return !text.empty(); });
  state.counters["out_MB"] = static_cast<double>(out_bytes) / 1e6;
}

// Its dump alone, from a document built beforehand.
void BM_ReferenceNlohmannDumpOnly(benchmark::State& state) {
  const nlohmann::json doc = reference::NlohmannFill<TestSession>::make(big_session());
  clocked(
      state, __func__, static_cast<double>(doc.dump().size()), [&] { return doc.dump(); },
      [](const std::string& text) { return !text.empty(); });
}
#endif

CLOCKED_ROW(BM_WriteRecordFile, REPETITIONS);
CLOCKED_ROW(BM_WriteRecordText, REPETITIONS);
CLOCKED_ROW(BM_WriteSamplesOneThread, REPETITIONS);
#if TAVRIN_REFERENCE_NLOHMANN
CLOCKED_ROW(BM_ReferenceNlohmannBuildAndDump, SLOW_REFERENCE_REPETITIONS);
CLOCKED_ROW(BM_ReferenceNlohmannDumpOnly, SLOW_REFERENCE_REPETITIONS);
#endif
CLOCKED_ROW(BM_ReadRecordFile, REPETITIONS);
CLOCKED_ROW(BM_ReadRecordText, REPETITIONS);
#if TAVRIN_REFERENCE_SIMDJSON
CLOCKED_ROW(BM_ReferenceSimdjsonOnDemandFillFile, REPETITIONS);
CLOCKED_ROW(BM_ReferenceSimdjsonOnDemandFillText, REPETITIONS);
CLOCKED_ROW(BM_ReferenceSimdjsonDomFillText, REPETITIONS);
CLOCKED_ROW(BM_ReferenceSimdjsonDomParseOnly, REPETITIONS);
CLOCKED_ROW(BM_InTurnsReadTextOursAndSimdjsonOnDemand, IN_TURNS_ROUNDS);
CLOCKED_ROW(BM_InTurnsReadFileOursAndSimdjsonOnDemand, IN_TURNS_ROUNDS);
#endif
#if TAVRIN_REFERENCE_NLOHMANN
CLOCKED_ROW(BM_ReferenceNlohmannFillText, SLOW_REFERENCE_REPETITIONS);
#endif

void BM_ReadSampleLine(benchmark::State& state) {
  std::string line;
  serialize_performance_metrics(line, realistic_sample(42));
  for (auto _ : state) {
    auto r = read_performance_metrics_text(line);
    benchmark::DoNotOptimize(r);
  }
  // A rate counter divides by the row's time, which UseRealTime makes the wall clock.
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(line.size()) / 1e6 * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
  state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_ReadSampleLine)->UseRealTime();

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

const RowFigures* find_row(const std::string& function) {
  auto it = g_rows.find(function);
  return it == g_rows.end() ? nullptr : &it->second;
}

// The pairs that do the same work, side by side: how many times faster ours is (below 1: slower).
void print_summary() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) < 0) load[0] = load[1] = load[2] = -1;
  std::printf("\nRecord file of %zu samples, %.1f MB. Wall-clock figures, one whole record per repetition; "
              "load average %.2f %.2f %.2f.\n",
              SAMPLE_COUNT, static_cast<double>(record_bytes().text.size()) / 1e6, load[0], load[1], load[2]);
  std::printf("%-44s %5s %10s %10s %10s %10s\n", "row", "reps", "min ms", "median ms", "MB/s min", "MB/s med");
  for (const auto& [name, f] : g_rows)
    std::printf("%-44s %5d %10.1f %10.1f %10.0f %10.0f\n", name.c_str(), f.repetitions, f.min_secs * 1e3,
                f.median_secs * 1e3, f.bytes / 1e6 / f.min_secs, f.bytes / 1e6 / f.median_secs);
  struct Pair {
    const char* what;
    const char* ours;
    const char* theirs;
  };
  static const Pair pairs[] = {
      {"reader, text -> records vs simdjson On-Demand", "BM_ReadRecordText", "BM_ReferenceSimdjsonOnDemandFillText"},
      {"reader, text -> records vs simdjson DOM", "BM_ReadRecordText", "BM_ReferenceSimdjsonDomFillText"},
      {"reader, file -> records vs simdjson On-Demand", "BM_ReadRecordFile", "BM_ReferenceSimdjsonOnDemandFillFile"},
      {"reader, text -> records vs nlohmann", "BM_ReadRecordText", "BM_ReferenceNlohmannFillText"},
      {"writer, records -> text vs nlohmann build+dump", "BM_WriteRecordText", "BM_ReferenceNlohmannBuildAndDump"},
  };
  std::printf(
      "WriteRecordFile is the save path (the record streamed into a new file, on the threads the writer uses);\n"
      "WriteSamplesOneThread the same samples on one thread into a reused buffer; WriteRecordText grows one\n"
      "string to the record's size, as nlohmann's dump does. Readers: Text from the bytes in memory, File\n"
      "through the file (ours: its 8192-byte buffer; simdjson: the whole file loaded first).\n");
  std::printf("\n%-48s %10s %10s\n", "same work (ours x faster)", "by min", "by median");
  for (const Pair& p : pairs) {
    const RowFigures* a = find_row(p.ours);
    const RowFigures* b = find_row(p.theirs);
    if (!a || !b) continue;
    std::printf("%-48s %9.2fx %9.2fx\n", p.what, b->min_secs / a->min_secs, b->median_secs / a->median_secs);
  }
  if (g_pairs.empty()) return;
  std::printf("\nIn turns, round by round (the figures to quote on a busy machine):\n");
  std::printf("%-48s %6s %9s %9s %9s %9s %10s\n", "pair", "rounds", "ours min", "ours med", "ref min", "ref med",
              "x by min");
  for (auto& [what, f] : g_pairs) {
    const auto med = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const double ours_min = *std::min_element(f.ours.begin(), f.ours.end());
    const double theirs_min = *std::min_element(f.theirs.begin(), f.theirs.end());
    std::vector<double> ratios;
    for (std::size_t i = 0; i < f.ours.size(); ++i) ratios.push_back(f.theirs[i] / f.ours[i]);
    std::printf("%-48s %6zu %7.1fms %7.1fms %7.1fms %7.1fms %9.2fx\n", what.c_str(), f.ours.size(), ours_min * 1e3,
                med(f.ours) * 1e3, theirs_min * 1e3, med(f.theirs) * 1e3, theirs_min / ours_min);
    std::printf("%-48s %s %.2fx (lowest round %.2fx)\n", "", "median of the rounds' ratios", med(ratios),
                *std::min_element(ratios.begin(), ratios.end()));
  }
}

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!tavrin::g_rows.empty() || !tavrin::g_pairs.empty()) tavrin::print_summary();
  if (tavrin::g_record) ::unlink(tavrin::g_record->path.c_str());
  return 0;
}
