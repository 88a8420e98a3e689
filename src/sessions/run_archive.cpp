/*
 * Turns a run into test records. build_test_session maps a RunSnapshot onto a TestSession.
 * build_full_archive copies the in-memory history, context, status and tags. When early samples
 * were dropped from memory, it reads the whole run back from the journal or the existing record
 * and requires the id and count to match. finalise_run chains the sessions folder, the full
 * archive and save_run_archive, which writes the record before closing the journal. save_session
 * reads frozen run data and writes a copy under a fresh id.
 */
#include "sessions/run_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "journal/file_ops.h"
#include "platform/fd.h"
#include "journal/run_journal.h"
#include "journal/sessions_folder.h"
#include "platform/uuid.h"
#include "platform/uuid_parse.h"
#include "recording/summary/run_summary.h"
#include "sessions/record_store.h"
#include "sessions/run_data.h"

namespace tavrin {

std::string automatic_record_name(const std::optional<RunContext>& context) {
  return (context ? context->device.model : std::string("测试")) + AUTO_SAVE_SUFFIX;
}

TestSession build_test_session(RunSnapshot snapshot, std::string name) {
  TestSession s;
  // A context id is kept, so finishing a run writes "<run id>.tvr", which is the file recovery
  // checks. Without one, a random UUID is used.
  s.id = snapshot.context && !snapshot.context->id.empty() ? snapshot.context->id : uuid_v4();
  s.name = std::move(name);
  if (!snapshot.metrics.empty()) {
    // The difference is divided by 1000, so timestamps are in milliseconds. For example, first
    // 1000 and last 61000 give 60.0 seconds.
    const std::uint64_t first = snapshot.metrics.front().timestamp;
    const std::uint64_t last = snapshot.metrics.back().timestamp;
    s.created_at = first;
    // One sample, or a last timestamp not after the first, gives 0 instead of wrapping the
    // unsigned difference.
    s.duration_secs = last > first ? static_cast<double>(last - first) / 1000.0 : 0.0;
  }
  if (snapshot.context) {
    s.device_model = snapshot.context->device.model;
    s.device_brand = snapshot.context->device.brand;
    s.target_app = snapshot.context->target_app;
  }
  s.summary = std::move(snapshot.summary);
  s.metrics = std::move(snapshot.metrics);
  s.tags = std::move(snapshot.tags);
  // context is moved last because the device and target fields were copied from it above.
  s.context = std::move(snapshot.context);
  return s;
}

Result<RunSnapshot> build_full_archive(AppState& state, RunState& run,
                                       const std::filesystem::path& sessions) {
  RunSnapshot snapshot;
  std::uint64_t first_index = 0;
  std::uint64_t retained = 0;
  {
    // Only the copy is made under the history lock; the file reading below runs without it.
    std::lock_guard<std::mutex> lock(state.metrics_history->mutex);
    const MetricsHistory& h = state.metrics_history->value;
    snapshot.metrics.assign(h.samples.begin(), h.samples.end());
    first_index = h.first_index;
    retained = h.samples.size();
  }
  // run is read without locking because the caller holds the run lock.
  snapshot.context = run.context;
  snapshot.status = run.status();
  {
    std::lock_guard<std::mutex> lock(state.run_tags.mutex);
    snapshot.tags = state.run_tags.value;
  }
  // A first_index of 0 means no sample was dropped, so the in-memory copy is the whole run.
  if (first_index == 0) {
    snapshot.summary = summarize_metrics(snapshot.metrics, false);
    return snapshot;
  }
  // Samples were dropped from memory: the whole run is read back from its journal or record.
  const std::uint64_t expected = first_index + retained;
  if (!run.context) return fail("无法归档完整数据：跑次信息缺失");
  if (!parse_uuid_text(run.context->id)) return fail("跑次 ID 无效");
  std::optional<std::string> file_id;
  std::vector<PerformanceMetrics> file_samples;
  if (run.journal) {
    if (file_ops().fsync(run.journal->get()) != 0) {
      return fail("同步恢复日志失败：" + system_error_text(errno));
    }
    auto replay = replay_run_journal(journal_path(sessions, run.context->id), false);
    if (!replay) return fail(replay.error());
    if (replay->context) file_id = replay->context->id;
    file_samples = std::move(replay->metrics);
  } else {
    const std::filesystem::path record = sessions / (run.context->id + ".tvr");
    auto file = open_regular_file(record);
    if (!file) return fail("读取完整归档失败：" + file.error());
    auto read = read_test_session_file(file->get());
    if (!read) return fail("读取完整归档失败：" + read.error());
    file_id = read->id;
    file_samples = std::move(read->metrics);
  }
  // A replay without a context leaves file_id empty, which never equals the run id. A count of
  // 1499 against 1500 also fails, and nothing is overwritten.
  if (file_id != run.context->id || file_samples.size() != expected) {
    return fail("完整记录与当前跑次不一致，已保留原文件，未覆盖归档");
  }
  // The file's samples replace the in-memory copy, and the summary is recomputed over the whole
  // run.
  snapshot.metrics = std::move(file_samples);
  snapshot.summary = summarize_metrics(snapshot.metrics, false);
  return snapshot;
}

Status save_run_archive(RunState& run, const std::filesystem::path& sessions, RunSnapshot snapshot) {
  // With no samples, nothing is written and the journal stays open.
  if (snapshot.metrics.empty()) return ok_status();
  std::string name = automatic_record_name(snapshot.context);
  auto written = write_test_session(sessions, build_test_session(std::move(snapshot), std::move(name)));
  if (!written) return fail(written.error());
  // Closed only after a successful write, so a failed write leaves the journal for start-up
  // recovery.
  close_run_journal(run, sessions);
  return ok_status();
}

Status finalise_run(AppState& state, RunState& run) {
  auto sessions = sessions_dir();
  if (!sessions) return fail(sessions.error());
  auto snapshot = build_full_archive(state, run, *sessions);
  if (!snapshot) return fail(snapshot.error());
  return save_run_archive(run, *sessions, std::move(*snapshot));
}

// read_run_data releases its locks on return, so build_run_snapshot reads files without holding
// them.
Result<std::string> save_session(AppState& state, const std::string& name) {
  auto data = read_run_data(state);
  if (!data) return fail(data.error());
  auto sessions = sessions_dir();
  if (!sessions) return fail(sessions.error());
  auto snapshot = build_run_snapshot(std::move(*data));
  if (!snapshot) return fail(snapshot.error());
  if (snapshot->metrics.empty()) return fail("无数据可保存");
  TestSession session = build_test_session(std::move(*snapshot), name);
  // A fresh id keeps the copy from replacing the run's own "<run id>.tvr".
  session.id = uuid_v4();
  auto written = write_test_session(*sessions, session);
  if (!written) return fail(written.error());
  std::string reply;
  write_json_string(reply, *written);
  return reply;
}

}  // namespace tavrin
