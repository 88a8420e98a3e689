// Start-up recovery of a long run and what the live history costs per sample. A journal of
// 100,000 realistic samples (57 keys, 60 histogram entries, 20 entries in each text map) is
// written as a run writes it and left behind as after a crash; each measure then runs in a fresh
// child process, so that its peak resident memory (VmHWM) is its own:
//   - recovery: wall-clock time of the start-up recovery (journal read, record written and
//     forced to disk, history filled), the peak resident memory it adds, and that peak against
//     what the retained history holds once recovery is done;
//   - retained history: resident memory added by 100,000 samples kept in the live history, per
//     sample, for samples as the collector builds them and as the journal reader gives them.
// Prints; asserts nothing.
//
//   recovery_bench [samples] [repeats] [recovery]   (recovery: skip the history measures)
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "../bench_samples.h"
#include "journal/reference_journal_read.h"
#include "recording/summary/metric_validity.h"
#include "journal/run_journal.h"
#include "journal/sessions_folder.h"
#include "platform/parallel.h"
#include "platform/uuid.h"
#include "recording/summary/run_summary.h"
#include "journal/file_ops.h"
#include "sessions/record_store.h"
#include "sessions/recovery.h"
#include "sessions/run_archive.h"
#include "state/app_state.h"

namespace fs = std::filesystem;
using namespace tavrin;

namespace {

constexpr std::size_t DEFAULT_SAMPLES = 100000;
constexpr int DEFAULT_REPEATS = 3;

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long value = -1;
  const std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
      value = std::strtol(line + n + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return value;
}

// Resident memory with the allocator's free pages given back, so a delta counts what is held.
long settled_rss_kib() {
  ::malloc_trim(0);
  return status_kib("VmRSS");
}

// Runs the measure in a child process and waits for it; the child prints its own figures.
void in_child(const std::function<void()>& measure) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    measure();
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("  (measure failed, status %d)\n", status);
}

// The journal a crashed run leaves: written line by line as a run writes it.
std::uint64_t write_journal(std::size_t samples, fs::path& journal) {
  RunState run;
  RunContext context;
  context.id = uuid_v4();
  context.device.model = "SM-S9180";
  context.device.brand = "samsung";
  context.target_app = "com.tencent.tmgp.sgame";
  context.interval_secs = 1.0;
  if (!create_run_journal(run, context).ok()) return 0;
  for (std::size_t i = 0; i < samples; ++i) {
    if (!append_metric_line(run, bench::realistic_sample(i)).ok()) return 0;
  }
  (void)append_tags_line(run, {Tag{uuid_v4(), "开始", 1700000000000}});
  journal = run.journal_growth.path;
  run.reset_to_no_run();
  struct stat st {};
  return ::stat(journal.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void remove_records(const fs::path& sessions) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sessions, ec)) {
    if (entry.path().extension() != ".source") fs::remove(entry.path(), ec);
  }
}

void measure_recovery(const fs::path& source, const fs::path& journal) {
  // A hard link stands for the journal: recovery deletes it, the source stays for the next run.
  fs::create_hard_link(source, journal);
  const long before = settled_rss_kib();
  AppState state;
  const auto t0 = std::chrono::steady_clock::now();
  const auto notices = recover_interrupted_run(state);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long peak = status_kib("VmHWM");
  const long after = settled_rss_kib();
  const std::size_t kept = state.metrics_history->value.samples.size();
  std::printf("  recovery %.3f s wall clock, %zu samples kept, %zu notices; peak +%.0f MB, history +%.0f MB "
              "(peak %.2fx the retained history)\n",
              secs, kept, notices.size(), (peak - before) / 1024.0, (after - before) / 1024.0,
              after > before ? static_cast<double>(peak - before) / static_cast<double>(after - before) : 0.0);
}

// The same steps one by one: reading the journal, writing the record, filling the history.
void measure_recovery_steps(const fs::path& source, const fs::path& journal) {
  fs::create_hard_link(source, journal);
  using clock = std::chrono::steady_clock;
  const auto ms = [](clock::time_point a, clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  const auto t0 = clock::now();
  auto file = open_regular_file(journal);
  if (!file) ::_exit(1);
  auto salvaged = salvage_run_journal(file->get(), journal);
  if (!salvaged) ::_exit(1);
  const auto t1 = clock::now();
  TestSession record = build_test_session(std::move(salvaged->snapshot), RESTORED_RUN_NAME);
  auto sessions = sessions_dir();
  if (!sessions || !write_test_session(*sessions, record)) ::_exit(1);
  const auto t2 = clock::now();
  std::size_t streamed = 0;
  stream_test_session(record, [&](std::string_view piece) {
    streamed += piece.size();
    return true;
  }, saved_record_form());
  const auto t2b = clock::now();
  const PerfSummary again = summarize_metrics(record.metrics, false);
  const auto t2c = clock::now();
  std::printf("  (record text alone: %.0f ms for %.0f MB; summary alone %.0f ms)\n", ms(t2, t2b),
              static_cast<double>(streamed) / 1e6, ms(t2b, t2c));
  MetricsHistory history;
  history.samples.assign(std::make_move_iterator(record.metrics.begin()), std::make_move_iterator(record.metrics.end()));
  const auto t3 = clock::now();
  std::printf("  steps: journal read and summary %.0f ms, record written and forced to disk %.0f ms, history filled %.0f ms\n",
              ms(t0, t1), ms(t1, t2), ms(t2c, t3));
}

// The record recovery writes, against the record the former reader (every line through the
// general JSON value) and the one-piece record writer make of the same journal.
void check_identical(const fs::path& clean_source, const fs::path& journal) {
  // The run's journal with damaged, foreign and hand-made lines after it (repeated and unknown
  // keys, numbers in every form, tag edits) and a torn last line.
  const fs::path source = fs::path(clean_source).replace_extension("edges");
  std::size_t edge_lines = 0;
  fs::copy_file(clean_source, source);
  {
    std::FILE* f = std::fopen(source.c_str(), "ab");
    if (f == nullptr) ::_exit(1);
    const auto edges = testing::fixture_lines();
    // Only the first context line names the run by a UUID: the others would leave nothing to save.
    for (const auto& line : edges) {
      if (&line != &edges[0] && line.find("\"context\"") != std::string::npos) continue;
      std::fprintf(f, "%s\n", line.c_str());
      ++edge_lines;
    }
    std::fprintf(f, "%s", edges[1].substr(0, 200).c_str());
    std::fclose(f);
  }
  using clock = std::chrono::steady_clock;
  const auto ms = [](clock::time_point a, clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  const auto t0 = clock::now();
  auto file = open_regular_file(source);
  if (!file) ::_exit(1);
  std::size_t damaged = 0;
  auto content = testing::reference_journal_read(file->get(), source, true, &damaged);
  if (!content) ::_exit(1);
  const auto t1 = clock::now();
  RunSnapshot snapshot;
  snapshot.context = std::move(content->context);
  snapshot.metrics = std::move(content->metrics);
  snapshot.tags = std::move(content->tags);
  snapshot.summary = summarize_metrics(snapshot.metrics, false);
  TestSession record = build_test_session(std::move(snapshot), RESTORED_RUN_NAME);
  for (auto& m : record.metrics) sanitize_performance_metrics(m);
  const auto t2 = clock::now();
  std::string expected;
  serialize_test_session(expected, record);
  const auto t3 = clock::now();
  std::printf("  the former reading of the same journal (one line at a time through a general JSON value): "
              "%.0f ms; the record's text in one piece on one thread: %.0f ms\n",
              ms(t0, t1), ms(t2, t3));
  const fs::path written = journal.parent_path() / (record.id + ".tvr");
  record = TestSession{};

  fs::create_hard_link(source, journal);
  AppState state;
  (void)recover_interrupted_run(state);
  std::string actual;
  {
    std::FILE* f = std::fopen(written.c_str(), "rb");
    if (f == nullptr) ::_exit(1);
    char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) actual.append(buf, n);
    std::fclose(f);
  }
  fs::remove(source);
  if (actual == expected) {
    std::printf("  recovered record identical to the former reading's (%zu bytes; the journal with %zu damaged "
                "and %zu hand-made lines after its samples)\n",
                actual.size(), damaged, edge_lines);
  } else {
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    std::printf("  recovered record DIFFERS from the former reading's at byte %zu\n", at);
  }
}

void measure_history(std::size_t samples, bool from_journal_line) {
  std::string line;
  if (from_journal_line) serialize_performance_metrics(line, bench::realistic_sample(0));
  const long before = settled_rss_kib();
  MetricsHistory history;
  for (std::size_t i = 0; i < samples; ++i) {
    if (from_journal_line) {
      auto read = read_performance_metrics_text(line);
      if (!read) ::_exit(1);
      history.push(std::move(*read));
    } else {
      history.push(bench::realistic_sample(i));
    }
  }
  const long after = settled_rss_kib();
  std::printf("  retained history, samples %s: %.0f bytes per sample (%zu samples, +%.0f MB resident)\n",
              from_journal_line ? "as read from a journal line" : "as the collector builds them",
              static_cast<double>(after - before) * 1024.0 / static_cast<double>(history.samples.size()),
              history.samples.size(), (after - before) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t samples = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : DEFAULT_SAMPLES;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : DEFAULT_REPEATS;
  std::string home = (fs::temp_directory_path() / "tavrin-bench-XXXXXX").string();
  if (::mkdtemp(home.data()) == nullptr) return 1;
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("USERPROFILE");

  double load[3] = {0, 0, 0};
  (void)::getloadavg(load, 3);
  std::printf("recovery of a %zu-sample journal (realistic samples, %d histogram entries, %d in each text map); "
              "machine load %.1f, %zu processors available:\n",
              samples, bench::REALISTIC_HISTOGRAM_ENTRIES, bench::REALISTIC_TEXT_MAP_ENTRIES, load[0],
              available_processors());
  const auto w0 = std::chrono::steady_clock::now();
  fs::path journal;
  const std::uint64_t bytes = write_journal(samples, journal);
  if (bytes == 0) {
    std::printf("  journal not written\n");
    return 1;
  }
  const fs::path source = fs::path(home) / "journal.source";
  fs::rename(journal, source);
  std::printf("  journal %.0f MB, written in %.1f s\n", static_cast<double>(bytes) / 1e6,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
  for (int r = 0; r < repeats; ++r) {
    in_child([&] { measure_recovery(source, journal); });
    remove_records(journal.parent_path());
  }
  in_child([&] { measure_recovery_steps(source, journal); });
  remove_records(journal.parent_path());
  in_child([&] { check_identical(source, journal); });
  remove_records(journal.parent_path());
  if (argc <= 3 || std::strcmp(argv[3], "recovery") != 0) {
    in_child([&] { measure_history(samples, false); });
    in_child([&] { measure_history(samples, true); });
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
