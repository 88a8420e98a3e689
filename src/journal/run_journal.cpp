#include "journal/run_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <variant>

#include "journal/file_ops.h"
#include "journal/line_reader.h"
#include "journal/sessions_folder.h"
#include "recording/summary/metric_validity.h"
#include "recording/summary/run_summary.h"
#include "platform/parallel.h"
#include "platform/uuid.h"
#include "platform/uuid_parse.h"
#include "records/device_info.h"
#include "records/json_cursor.h"
#include "records/performance_metrics.h"
#include "records/tag.h"

namespace tavrin {
namespace {

constexpr std::size_t LINE_BUFFER_INITIAL_BYTES = 128;

JsonValue single_member(std::string_view key, JsonValue value) {
  JsonValue line = JsonValue::object();
  line.set(key, std::move(value));
  return line;
}

Failure write_failure(int err) {
  return fail(std::string(JOURNAL_WRITE_FAILED_PREFIX) + system_error_text(err));
}

Status write_journal_text(int fd, const std::string& line, bool flush_now) {
  if (int err = write_all(fd, line.data(), line.size()); err != 0) return write_failure(err);
  if (flush_now && file_ops().fsync(fd) != 0) return write_failure(errno);
  return ok_status();
}

}  // namespace

std::filesystem::path journal_path(const std::filesystem::path& sessions,
                                   const std::string& run_id) {
  return sessions / (run_id + ".jsonl");
}

Status append_journal_line(int fd, const JsonValue& value, bool flush_now) {
  std::string line;
  line.reserve(LINE_BUFFER_INITIAL_BYTES);
  write_json_value(line, value);
  line.push_back('\n');
  return write_journal_text(fd, line, flush_now);
}

namespace {

Status append_counted(RunState& run, const std::string& line) {
  Status written = write_journal_text(run.journal->get(), line, run.flusher == nullptr);
  // A failed write may still have put part of the line in the file; count it as written.
  run.journal_growth.written_bytes += line.size();
  return written;
}

Status sync_parent_folder(const std::filesystem::path& file) {
  UniqueFd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid() || file_ops().fsync(dir.get()) != 0) return fail(system_error_text(errno));
  return ok_status();
}

// Rewrites the journal as its context and metric lines in file order followed by one tags line
// with the current list, into a locked temporary file that is renamed over the journal. The run
// then writes to the new file. On failure the old journal stays as it was.
Status compact_journal(RunState& run, const std::string& tags_line) {
  const std::filesystem::path path = run.journal_growth.path;
  const std::filesystem::path temp = path.parent_path() / (path.stem().string() + "." + uuid_v4() + ".tmp");
  UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!out.valid()) return fail(system_error_text(errno));
  (void)try_lock_file(out.get());
  auto discard = [&](int err) -> Status {
    out.reset();
    (void)file_ops().unlink(temp.c_str());
    return fail(system_error_text(err));
  };
  auto in = open_regular_file(path);
  if (!in) return discard(errno != 0 ? errno : EIO);
  LineReader reader(in->get(), std::nullopt);
  std::string buffer;
  std::uint64_t written = 0;
  auto flush = [&]() -> int {
    const int err = write_all(out.get(), buffer.data(), buffer.size());
    written += buffer.size();
    buffer.clear();
    return err;
  };
  for (;;) {
    auto next = reader.next();
    if (!next) return discard(EIO);
    if (!next->has_value()) break;
    const JournalLine& line = **next;
    // Only complete lines of other kinds are kept; a torn or over-long one carried nothing.
    if (!line.terminated || line.overlong || line.text.rfind(JOURNAL_TAGS_LINE_START, 0) == 0) continue;
    buffer.append(line.text);
    buffer.push_back('\n');
    if (buffer.size() >= JOURNAL_COMPACT_BUFFER_BYTES) {
      if (int err = flush(); err != 0) return discard(err);
    }
  }
  buffer.append(tags_line);
  if (int err = flush(); err != 0) return discard(err);
  if (file_ops().fsync(out.get()) != 0) return discard(errno);
  if (file_ops().rename(temp.c_str(), path.c_str()) != 0) return discard(errno);
  (void)sync_parent_folder(path);

  stop_journal_flusher(run.flusher);
  std::unique_ptr<JournalFlusher> flusher;
  const int dup = file_ops().dup_cloexec(out.get());
  if (dup >= 0) flusher = JournalFlusher::start(UniqueFd(dup));
  run.journal = std::move(out);
  run.flusher = std::move(flusher);
  run.journal_growth.written_bytes = written;
  run.journal_growth.replaced_tag_bytes = 0;
  run.journal_growth.last_tags_line_bytes = tags_line.size();
  return ok_status();
}

}  // namespace

Status append_tags_line(RunState& run, const std::vector<Tag>& tags) {
  if (!run.journal) return ok_status();
  // Streamed, not built as a value: at every tag edit the whole list is written again. The keys
  // of a tag are already in ascending order, so the bytes are those of the value form.
  std::string line = JOURNAL_TAGS_LINE_START;
  write_tag_list(line, tags);
  line += "}\n";
  JournalGrowth& growth = run.journal_growth;
  const std::uint64_t replaced = growth.replaced_tag_bytes + growth.last_tags_line_bytes;
  const std::uint64_t live = growth.written_bytes + line.size() - replaced;
  if (!growth.path.empty() && replaced > std::max<std::uint64_t>(JOURNAL_COMPACT_MIN_BYTES, live)) {
    if (compact_journal(run, line).ok()) return ok_status();
    // Not compacted (no room for the copy, say): the journal grows for now, as it always could.
  }
  Status written = append_counted(run, line);
  growth.replaced_tag_bytes = replaced;
  growth.last_tags_line_bytes = line.size();
  return written;
}

Status append_metric_line(RunState& run, const PerformanceMetrics& sample) {
  if (!run.journal) return ok_status();
  // A real that is not finite would be written as null and make the whole journal unreadable.
  PerformanceMetrics clean = sample;
  sanitize_performance_metrics(clean);
  std::string line;
  line.reserve(LINE_BUFFER_INITIAL_BYTES);
  write_json_value(line, single_member("metric", record_to_json_value(clean)));
  line.push_back('\n');
  return append_counted(run, line);
}

Status create_run_journal(RunState& run, const RunContext& context) {
  auto sessions = sessions_dir();
  if (!sessions) return fail(sessions.error());
  // The id names a file: only a UUID may do that.
  if (!parse_uuid_text(context.id)) {
    return fail(std::string(JOURNAL_CREATE_FAILED_PREFIX) + "跑次 ID 无效");
  }
  const std::filesystem::path path = journal_path(*sessions, context.id);
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!file.valid()) {
    return fail(std::string(JOURNAL_CREATE_FAILED_PREFIX) + system_error_text(errno));
  }
  // Held as long as the run writes it: another process's start-up never recovers a live journal.
  (void)try_lock_file(file.get());
  stop_journal_flusher(run.flusher);

  std::unique_ptr<JournalFlusher> flusher;
  const int dup = file_ops().dup_cloexec(file.get());
  if (dup >= 0) flusher = JournalFlusher::start(UniqueFd(dup));

  RunContext clean = clone_run_context(context);
  clean.interval_secs = finite_or_zero(clean.interval_secs);
  clean.refresh_rate = finite_or_zero(clean.refresh_rate);
  std::string line;
  write_json_value(line, single_member("context", run_context_to_json_value(clean)));
  line.push_back('\n');
  Status written = write_journal_text(file.get(), line, flusher == nullptr);
  if (!written.ok()) {
    stop_journal_flusher(flusher);
    return written;  // the new file closes here and stays on disk
  }
  run.journal = std::move(file);
  run.flusher = std::move(flusher);
  run.journal_growth = JournalGrowth{path.string(), line.size(), 0, 0};
  return ok_status();
}

void close_run_journal(RunState& run, const std::filesystem::path& sessions) {
  stop_journal_flusher(run.flusher);
  run.journal.reset();
  run.journal_growth = JournalGrowth{};
  if (run.context) (void)file_ops().unlink(journal_path(sessions, run.context->id).c_str());
}

namespace {

// A journal line decoded off the reading thread: a sample, the tag list or the run's context.
using TypedLine = std::variant<std::monostate, PerformanceMetrics, std::vector<Tag>, RunContext>;

// A line as the run writes it, one member, read straight into its record. Any other line, and
// any line this read refuses (monostate), is left to the general read below, which then decides
// as it always did: the typed read accepts only what that read accepts and gives the same
// records, so a journal reads the same either way, only faster.
TypedLine read_line_typed(std::string_view text) {
  JsonCursor cur(text);
  cur.set_strict_skip(true);  // an unknown member must fail here as it fails there
  if (cur.skip_ws() != '{' || !cur.enter()) return {};
  bool first = true;
  if (cur.map_next(first) != 1) return {};
  std::string_view key;
  if (!cur.parse_key(key)) return {};
  const bool is_metric = key == "metric";
  const bool is_tags = key == "tags";
  const bool is_context = key == "context";
  if ((!is_metric && !is_tags && !is_context) || !cur.colon()) return {};
  TypedLine typed;
  bool read = false;
  if (is_metric) {
    read = read_performance_metrics_at(cur, typed.emplace<PerformanceMetrics>());
  } else if (is_tags) {
    read = read_tag_list_at(cur, typed.emplace<std::vector<Tag>>());
  } else {
    read = read_run_context_at(cur, typed.emplace<RunContext>());
  }
  // A second member (a repeated key, say) is the general read's to settle.
  if (!read || cur.map_next(first) != 0) return {};
  cur.bump();
  cur.leave();
  if (!cur.finish()) return {};
  return typed;
}

// What the threads make of one line before the lines are taken in order.
struct PreparedLine {
  JournalLine line;
  bool valid_utf8 = false;
  TypedLine typed;
};

void prepare_line(PreparedLine& p) {
  if (p.line.overlong) return;
  p.valid_utf8 = is_valid_utf8(p.line.text);
  if (p.valid_utf8) p.typed = read_line_typed(p.line.text);
}

}  // namespace

Result<JournalContent> read_journal_fd(int fd, const std::filesystem::path& path,
                                       std::optional<std::uint64_t> limit_bytes, bool tolerant,
                                       std::size_t* damaged_lines) {
  JournalContent content;
  LineReader reader(fd, limit_bytes);
  const std::string corrupt = std::string(JOURNAL_CORRUPT_PREFIX) + path.string();
  // Salvaging: a damaged line is counted and skipped, the rest of the run is kept.
  auto damaged = [&](std::string error) -> std::optional<Failure> {
    if (damaged_lines == nullptr) return fail(std::move(error));
    ++*damaged_lines;
    return std::nullopt;
  };
  // Lines are read in batches and decoded on a few threads while the next batch is read, then
  // taken in file order one by one. One line is read ahead, so that the journal's last line is
  // known as such; a read error is reported once the lines before it are taken.
  std::vector<PreparedLine> batch;
  std::vector<PreparedLine> next_batch;
  std::optional<JournalLine> ahead;
  bool ended = false;
  std::optional<std::string> read_error;
  // Reads the next batch; true when it holds the journal's last line.
  auto fill = [&](std::vector<PreparedLine>& into) -> bool {
    into.clear();
    std::size_t bytes = 0;
    auto take = [&](JournalLine line) {
      bytes += line.text.size();
      into.emplace_back().line = std::move(line);
    };
    if (ahead) {
      take(std::move(*ahead));
      ahead.reset();
    }
    // The limits hold for the batch before the line read ahead.
    for (bool more = true; more && !ended;) {
      more = into.size() < JOURNAL_BATCH_MAX_LINES && bytes < JOURNAL_BATCH_MAX_BYTES;
      auto next = reader.next();
      if (!next) {
        read_error = next.error();
        ended = true;
      } else if (!next->has_value()) {
        ended = true;
      } else if (more) {
        take(std::move(**next));
      } else {
        ahead = std::move(**next);
      }
    }
    return ended;
  };
  bool last_batch = fill(batch);
  while (!batch.empty()) {
    bool next_is_last = true;
    {
      auto decode = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) prepare_line(batch[i]);
      };
      std::optional<ParallelRanges> decoding;
      if (batch.size() >= JOURNAL_LINES_PER_THREAD_MIN) {
        decoding.emplace(batch.size(), JOURNAL_READ_MAX_THREADS, JOURNAL_LINES_PER_THREAD_MIN, decode);
      } else {
        decode(0, batch.size());
      }
      if (!last_batch) next_is_last = fill(next_batch);
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      PreparedLine& prepared = batch[i];
      JournalLine& line = prepared.line;
      // A last line without its line feed was cut by a crash mid-write, possibly inside a
      // multi-byte character: at start-up it is dropped whatever its bytes.
      const bool torn = !line.terminated;
      if (line.overlong) {
        // Never a line this program wrote, not even torn: salvaging reports it.
        if (tolerant && torn && damaged_lines == nullptr) return content;
        if (auto f = damaged(corrupt)) return std::move(*f);
        continue;
      }
      if (!prepared.valid_utf8) {
        if (tolerant && torn) return content;
        if (auto f = damaged(INVALID_UTF8_LINE_TEXT)) return std::move(*f);
        continue;
      }
      if (auto* metric = std::get_if<PerformanceMetrics>(&prepared.typed)) {
        content.metrics.push_back(std::move(*metric));
        continue;
      }
      if (auto* tags = std::get_if<std::vector<Tag>>(&prepared.typed)) {
        content.tags = std::move(*tags);
        continue;
      }
      if (auto* context = std::get_if<RunContext>(&prepared.typed)) {
        content.context = std::move(*context);
        continue;
      }
      auto parsed = parse_json_text(line.text);
      if (!parsed) {
        if (!tolerant) return fail(corrupt);
        if (torn) return content;
        // The bad line was the last one: dropped as torn.
        if (damaged_lines == nullptr && i + 1 == batch.size() && last_batch && !read_error) return content;
        if (auto f = damaged(corrupt)) return std::move(*f);
        continue;
      }
      JsonValue& value = *parsed;
      if (!value.is_object() || value.as_object().empty()) continue;
      if (JsonValue* ctx = value.find("context")) {
        auto read = read_run_context_value(std::move(*ctx));
        if (!read) {
          if (auto f = damaged(read.error())) return std::move(*f);
        } else {
          content.context = std::move(*read);
        }
      }
      if (JsonValue* metric = value.find("metric")) {
        auto read = read_performance_metrics_value(std::move(*metric));
        if (!read) {
          if (auto f = damaged(read.error())) return std::move(*f);
        } else {
          content.metrics.push_back(std::move(*read));
        }
      }
      if (JsonValue* tags = value.find("tags")) {
        auto read = read_tag_list_value(std::move(*tags));
        if (!read) {
          if (auto f = damaged(read.error())) return std::move(*f);
        } else {
          content.tags = std::move(*read);
        }
      }
    }
    if (last_batch) break;
    std::swap(batch, next_batch);
    last_batch = next_is_last;
  }
  if (read_error) return fail(std::move(*read_error));
  return content;
}

namespace {

RunSnapshot snapshot_of(JournalContent content) {
  RunSnapshot snapshot;
  snapshot.context = std::move(content.context);
  snapshot.metrics = std::move(content.metrics);
  snapshot.tags = std::move(content.tags);
  snapshot.summary = summarize_metrics(snapshot.metrics, false);
  return snapshot;
}

}  // namespace

Result<SalvagedJournal> salvage_run_journal(int fd, const std::filesystem::path& path) {
  SalvagedJournal out;
  auto content = read_journal_fd(fd, path, std::nullopt, true, &out.damaged_lines);
  if (!content) return fail(content.error());
  out.snapshot = snapshot_of(std::move(*content));
  return out;
}

Result<RunSnapshot> replay_run_journal(const std::filesystem::path& path, bool tolerant) {
  auto file = open_regular_file(path);
  if (!file) return fail(file.error());
  auto content = read_journal_fd(file->get(), path, std::nullopt, tolerant);
  if (!content) return fail(content.error());
  return snapshot_of(std::move(*content));
}

}  // namespace tavrin
