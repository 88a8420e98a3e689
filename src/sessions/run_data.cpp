/*
 * Reads the current run in two stages so that file reading happens outside the locks.
 * read_run_data locks the run, the history and then the tags, and freezes what it needs. That is
 * either a copy of the in-memory samples, or an open descriptor to the run's journal or record
 * together with its current length and the sample count it must hold. load_run_samples later reads
 * that descriptor only up to the frozen length and checks the id and count. build_run_snapshot
 * combines the samples with the frozen status into a RunSnapshot.
 */
#include "sessions/run_data.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "journal/file_ops.h"
#include "platform/fd.h"
#include "journal/run_journal.h"
#include "journal/sessions_folder.h"
#include "platform/uuid_parse.h"
#include "recording/summary/run_summary.h"
#include "records/test_session.h"

namespace tavrin {
namespace {

// Returned whenever the file does not match what was frozen, rather than returning partial data.
constexpr const char* FROZEN_MISMATCH = "完整记录与冻结的跑次快照不一致，未返回不完整数据";

}  // namespace

Result<RunData> read_run_data(AppState& state) {
  auto sessions = sessions_dir();
  if (!sessions) return fail(sessions.error());

  RunData data;
  // Locks are taken in the order run, history, tags, and all are released when the function
  // returns.
  std::lock_guard<std::mutex> run_lock(state.run_state->mutex);
  RunState& run = state.run_state->value;
  std::lock_guard<std::mutex> history_lock(state.metrics_history->mutex);
  const MetricsHistory& history = state.metrics_history->value;
  if (history.first_index == 0) {
    data.source.source = std::vector<PerformanceMetrics>(history.samples.begin(), history.samples.end());
  } else {
    if (!run.context) return fail("无法读取完整数据：跑次信息缺失");
    if (!parse_uuid_text(run.context->id)) return fail("跑次 ID 无效");
    RunFileSource file;
    file.record_id = run.context->id;
    // An open journal means the run is still journaling; otherwise its samples live in the record.
    // The extension follows from that.
    file.is_journal = run.journal.has_value();
    file.path = *sessions / (run.context->id + (file.is_journal ? ".jsonl" : ".tvr"));
    // The descriptor stays open, so a later rename over the path does not change which file is
    // read.
    auto opened = open_regular_file(file.path);
    if (!opened) return fail("打开完整记录失败：" + opened.error());
    file.file = std::move(*opened);
    struct stat st;
    if (::fstat(file.file.get(), &st) != 0) {
      return fail("读取记录长度失败：" + system_error_text(errno));
    }
    // The size at this moment; lines appended after the locks are released lie beyond it and are
    // not read.
    file.frozen_len = static_cast<std::uint64_t>(st.st_size);
    file.expected_count = history.total();
    data.source.source = std::move(file);
  }
  data.context = run.context;
  data.run_id = run.run_id;
  data.phase = run.phase;
  data.message = run.message;
  data.last_sample_at = run.last_sample_at;
  {
    std::lock_guard<std::mutex> tag_lock(state.run_tags.mutex);
    data.tags = state.run_tags.value;
  }
  return data;
}

// A memory source is handed back unchanged.
Result<std::vector<PerformanceMetrics>> load_run_samples(RunDataSource source) {
  if (auto* memory = std::get_if<std::vector<PerformanceMetrics>>(&source.source)) {
    return std::move(*memory);
  }
  RunFileSource& file = std::get<RunFileSource>(source.source);
  std::vector<PerformanceMetrics> samples;
  if (file.is_journal) {
    auto content = read_journal_fd(file.file.get(), file.path, file.frozen_len, false);
    if (!content) return fail(content.error());
    // A journal without a context line, or with another run's id, does not match.
    if (!content->context || content->context->id != file.record_id) return fail(FROZEN_MISMATCH);
    samples = std::move(content->metrics);
  } else {
    auto record = read_test_session_bounded(file.file.get(), file.frozen_len);
    if (!record) return fail("读取完整归档失败：" + record.error());
    if (record->id != file.record_id) return fail(FROZEN_MISMATCH);
    samples = std::move(record->metrics);
  }
  // The descriptor is closed as soon as it has been read, before the count check.
  file.file.reset();
  // For example, an expected 1500 with only 1499 samples within the frozen length fails instead of
  // returning the shorter list.
  if (samples.size() != file.expected_count) return fail(FROZEN_MISMATCH);
  return samples;
}

Result<RunSnapshot> build_run_snapshot(RunData data) {
  auto samples = load_run_samples(std::move(data.source));
  if (!samples) return fail(samples.error());
  RunSnapshot snapshot;
  // The summary is computed before the samples are moved out of the result.
  snapshot.summary = summarize_metrics(*samples, false);
  snapshot.metrics = std::move(*samples);
  snapshot.context = std::move(data.context);
  snapshot.status.run_id = std::move(data.run_id);
  snapshot.status.phase = std::move(data.phase);
  snapshot.status.message = std::move(data.message);
  snapshot.status.last_sample_at = data.last_sample_at;
  snapshot.tags = std::move(data.tags);
  return snapshot;
}

}  // namespace tavrin
