#pragma once
// The run journal: one file per run ("<run id>.jsonl" in the sessions folder), one compact JSON
// object per line, keys in ascending byte order. A context line first, one metric line per filed
// sample, and a tags line (the whole list) at each tag change. Each line is built in memory and
// written with one unbuffered write, so a crash tears at most the last line.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"
#include "records/json.h"
#include "records/run_snapshot.h"
#include "state/app_state.h"

namespace tavrin {

// Serialises the value compactly, appends a line feed and writes it whole; with flush_now the
// file is then forced to disk. Failure: "写入跑次恢复日志失败：" + the system's text.
Status append_journal_line(int fd, const JsonValue& value, bool flush_now);

// A tags line with the whole list; does nothing when the run has no open journal. Flushes at
// once when the run has no flusher. The caller holds the run lock.
// Once the replaced tags lines outweigh the rest of the journal (and JOURNAL_COMPACT_MIN_BYTES),
// the journal is rewritten instead: its other lines, then this tags line (same line forms), so its
// size stays within about twice what the run holds.
Status append_tags_line(RunState& run, const std::vector<Tag>& tags);

// A metric line for one filed sample (when a journal is open). The caller holds the run lock.
Status append_metric_line(RunState& run, const PerformanceMetrics& sample);

// Creates the run's journal as a new file in the sessions folder and writes the context line;
// stores the file and its flusher in the run state. The caller holds the run lock.
// Failures: the text of sessions_dir, "创建跑次恢复日志失败：" + system text, or the append's.
Status create_run_journal(RunState& run, const RunContext& context);

// After the run's record was written: stops the flusher, closes the journal and deletes
// "<context id>.jsonl" (a failed deletion is ignored; start-up recovery finds the file).
void close_run_journal(RunState& run, const std::filesystem::path& sessions);

// The journal's path for a run id (the id must already be checked as a UUID).
std::filesystem::path journal_path(const std::filesystem::path& sessions, const std::string& run_id);

// Reads a journal back. tolerant (start-up): a torn last line is dropped. strict (finishing a
// run): any unparsable line fails with "恢复日志损坏，已保留原文件：" + path. Never changes the
// file. The snapshot's summary covers every sample; its status is empty.
Result<RunSnapshot> replay_run_journal(const std::filesystem::path& path, bool tolerant);

// Reading the lines of an open journal up to a byte limit, strictly (the run-data reader).
struct JournalContent {
  std::optional<RunContext> context;
  std::vector<PerformanceMetrics> metrics;
  std::vector<Tag> tags;
};
// With damaged_lines, every damaged line (undecodable, over-long, a refused value) is skipped and
// counted instead of failing the read; a torn last line is dropped as in tolerant mode.
Result<JournalContent> read_journal_fd(int fd, const std::filesystem::path& path,
                                       std::optional<std::uint64_t> limit_bytes, bool tolerant,
                                       std::size_t* damaged_lines = nullptr);

// Start-up recovery's read: everything intact in the journal, and how many lines were damaged.
struct SalvagedJournal {
  RunSnapshot snapshot;
  std::size_t damaged_lines = 0;
};
Result<SalvagedJournal> salvage_run_journal(int fd, const std::filesystem::path& path);

// Reading: lines are decoded in batches on up to JOURNAL_READ_MAX_THREADS threads.
inline constexpr std::size_t JOURNAL_BATCH_MAX_LINES = 4096;
inline constexpr std::size_t JOURNAL_BATCH_MAX_BYTES = 8u * 1024u * 1024u;
inline constexpr std::size_t JOURNAL_READ_MAX_THREADS = 4;
inline constexpr std::size_t JOURNAL_LINES_PER_THREAD_MIN = 256;
inline constexpr std::uint64_t JOURNAL_COMPACT_MIN_BYTES = 1024u * 1024u;
inline constexpr std::size_t JOURNAL_COMPACT_BUFFER_BYTES = 1024u * 1024u;
inline constexpr const char* JOURNAL_TAGS_LINE_START = "{\"tags\":";
inline constexpr const char* JOURNAL_WRITE_FAILED_PREFIX = "写入跑次恢复日志失败：";
inline constexpr const char* JOURNAL_CREATE_FAILED_PREFIX = "创建跑次恢复日志失败：";
inline constexpr const char* JOURNAL_CORRUPT_PREFIX = "恢复日志损坏，已保留原文件：";

}  // namespace tavrin
