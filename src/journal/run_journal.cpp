#include "journal/run_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "journal/file_ops.h"
#include "journal/line_reader.h"
#include "journal/sessions_folder.h"
#include "recording/summary/metric_validity.h"
#include "recording/summary/run_summary.h"
#include "platform/uuid_parse.h"
#include "records/device_info.h"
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

JsonValue tags_value(const std::vector<Tag>& tags) {
  return single_member("tags", tag_list_to_json_value(tags));
}

Failure write_failure(int err) {
  return fail(std::string(JOURNAL_WRITE_FAILED_PREFIX) + system_error_text(err));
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
  if (int err = write_all(fd, line.data(), line.size()); err != 0) return write_failure(err);
  if (flush_now && file_ops().fsync(fd) != 0) return write_failure(errno);
  return ok_status();
}

Status append_tags_line(RunState& run, const std::vector<Tag>& tags) {
  if (!run.journal) return ok_status();
  return append_journal_line(run.journal->get(), tags_value(tags), run.flusher == nullptr);
}

Status append_metric_line(RunState& run, const PerformanceMetrics& sample) {
  if (!run.journal) return ok_status();
  // A real that is not finite would be written as null and make the whole journal unreadable.
  PerformanceMetrics clean = sample;
  sanitize_performance_metrics(clean);
  return append_journal_line(run.journal->get(),
                             single_member("metric", record_to_json_value(clean)),
                             run.flusher == nullptr);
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
  stop_journal_flusher(run.flusher);

  std::unique_ptr<JournalFlusher> flusher;
  const int dup = file_ops().dup_cloexec(file.get());
  if (dup >= 0) flusher = JournalFlusher::start(UniqueFd(dup));

  RunContext clean = clone_run_context(context);
  clean.interval_secs = finite_or_zero(clean.interval_secs);
  clean.refresh_rate = finite_or_zero(clean.refresh_rate);
  Status written = append_journal_line(
      file.get(), single_member("context", run_context_to_json_value(clean)), flusher == nullptr);
  if (!written.ok()) {
    stop_journal_flusher(flusher);
    return written;  // the new file closes here and stays on disk
  }
  run.journal = std::move(file);
  run.flusher = std::move(flusher);
  return ok_status();
}

void close_run_journal(RunState& run, const std::filesystem::path& sessions) {
  stop_journal_flusher(run.flusher);
  run.journal.reset();
  if (run.context) {
    std::error_code ec;
    std::filesystem::remove(journal_path(sessions, run.context->id), ec);
  }
}

Result<JournalContent> read_journal_fd(int fd, const std::filesystem::path& path,
                                       std::optional<std::uint64_t> limit_bytes, bool tolerant) {
  JournalContent content;
  LineReader reader(fd, limit_bytes);
  const std::string corrupt = std::string(JOURNAL_CORRUPT_PREFIX) + path.string();
  for (;;) {
    auto next = reader.next();
    if (!next) return fail(next.error());
    if (!next->has_value()) break;
    JournalLine line = std::move(**next);
    // A last line without its line feed was cut by a crash mid-write, possibly inside a
    // multi-byte character: at start-up it is dropped whatever its bytes.
    const bool torn = !line.terminated;
    if (!is_valid_utf8(line.text)) {
      if (tolerant && torn) break;
      return fail(INVALID_UTF8_LINE_TEXT);
    }
    auto parsed = parse_json_text(line.text);
    if (!parsed) {
      if (!tolerant) return fail(corrupt);
      auto after = reader.next();
      if (after && !after->has_value()) break;  // the bad line was the last one
      return fail(corrupt);
    }
    JsonValue& value = *parsed;
    if (!value.is_object() || value.as_object().empty()) continue;
    if (JsonValue* ctx = value.find("context")) {
      auto read = read_run_context_value(std::move(*ctx));
      if (!read) return fail(read.error());
      content.context = std::move(*read);
    }
    if (JsonValue* metric = value.find("metric")) {
      auto read = read_performance_metrics_value(std::move(*metric));
      if (!read) return fail(read.error());
      content.metrics.push_back(std::move(*read));
    }
    if (JsonValue* tags = value.find("tags")) {
      auto read = read_tag_list_value(std::move(*tags));
      if (!read) return fail(read.error());
      content.tags = std::move(*read);
    }
  }
  return content;
}

Result<RunSnapshot> replay_run_journal(const std::filesystem::path& path, bool tolerant) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return fail(system_error_text(errno));
  auto content = read_journal_fd(file.get(), path, std::nullopt, tolerant);
  if (!content) return fail(content.error());
  RunSnapshot snapshot;
  snapshot.context = std::move(content->context);
  snapshot.metrics = std::move(content->metrics);
  snapshot.tags = std::move(content->tags);
  snapshot.summary = summarize_metrics(snapshot.metrics, false);
  return snapshot;
}

}  // namespace tavrin
