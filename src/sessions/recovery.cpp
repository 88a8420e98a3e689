#include "sessions/recovery.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "journal/file_ops.h"
#include "journal/run_journal.h"
#include "journal/sessions_folder.h"
#include "sessions/record_store.h"
#include "sessions/run_archive.h"
#include "state/diag.h"

namespace tavrin {
namespace {

void log_line(const std::string& text) {
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void apply_run(AppState& state, TestSession record) {
  std::lock_guard<std::mutex> run_lock(state.run_state->mutex);
  RunState& run = state.run_state->value;
  run.context = std::move(record.context);
  run.run_id = record.id;
  run.phase = "interrupted";
  run.message = RESTORED_RUN_MESSAGE;
  run.last_sample_at = 0;
  std::vector<PerformanceMetrics>& samples = record.metrics;
  const std::size_t dropped = samples.size() > HISTORY_CAPACITY ? samples.size() - HISTORY_CAPACITY : 0;
  {
    std::lock_guard<std::mutex> lock(state.metrics_history->mutex);
    MetricsHistory& history = state.metrics_history->value;
    history.samples.assign(std::make_move_iterator(samples.begin() + static_cast<std::ptrdiff_t>(dropped)),
                           std::make_move_iterator(samples.end()));
    history.first_index = dropped;
  }
  std::lock_guard<std::mutex> lock(state.run_tags.mutex);
  state.run_tags.value = std::move(record.tags);
}

}  // namespace

void recover_interrupted_run(AppState& state) {
  auto sessions = sessions_dir();
  if (!sessions) {
    emit_diag(state, "跑次恢复失败：" + sessions.error());
    return;
  }
  DIR* dir = ::opendir(sessions->c_str());
  if (dir == nullptr) {
    emit_diag(state, "跑次恢复失败：" + system_error_text(errno));
    return;
  }
  std::optional<TestSession> chosen;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        ::closedir(dir);
        emit_diag(state, "跑次恢复失败：" + system_error_text(errno));
        return;  // records already written stay; no current run is set
      }
      break;
    }
    const std::filesystem::path journal = *sessions / entry->d_name;
    if (extension_of(journal) != std::optional<std::string>("jsonl")) continue;
    auto snapshot = replay_run_journal(journal, true);
    if (!snapshot) {
      log_line("恢复日志失败，已保留 " + path_text(journal) + "：" + snapshot.error());
      continue;
    }
    if (snapshot->metrics.empty()) continue;
    TestSession record = build_test_session(std::move(*snapshot), RESTORED_RUN_NAME);
    auto written = write_test_session(*sessions, record);
    if (!written) {
      log_line("恢复归档失败，已保留 " + path_text(journal) + "：" + written.error());
      continue;
    }
    if (!chosen || record.created_at > chosen->created_at) chosen = std::move(record);
    std::error_code ec;
    if (!std::filesystem::remove(journal, ec) || ec) {
      log_line("记录已恢复，但未能清理 " + path_text(journal) + "：" +
               system_error_text(ec ? ec.value() : ENOENT));
    }
  }
  ::closedir(dir);
  if (chosen) apply_run(state, std::move(*chosen));
}

}  // namespace tavrin
