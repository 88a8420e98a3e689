#include "sessions/recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "journal/file_ops.h"
#include "journal/run_journal.h"
#include "journal/sessions_folder.h"
#include "platform/uuid_parse.h"
#include "sessions/record_store.h"
#include "sessions/run_archive.h"
#include "state/diag.h"

namespace tavrin {
namespace {

// Collects what the tester reads: each line at once on standard error, and later in the window.
struct Report {
  std::vector<std::string> notices;
  void line(const std::string& text) {
    const std::string out = text + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
    notices.push_back(text);
  }
};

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

// "<id>.<uuid>.tmp": the temporary files of the record and notes writers and of journal
// compaction. A live writer holds its file's lock; anything else is left over from a crash.
void remove_stale_temporary(const std::filesystem::path& path, Report& report) {
  const std::string stem = path.stem().string();
  const auto dot = stem.rfind('.');
  if (dot == std::string::npos || !parse_uuid_text(stem.substr(dot + 1))) return;
  auto file = open_regular_file(path);
  if (!file) return;  // gone meanwhile, or not a file of ours
  if (try_lock_file(file->get()) != 0) return;
  if (file_ops().unlink(path.c_str()) != 0) {
    report.line("未能清理临时文件 " + path_text(path) + "：" + system_error_text(errno));
  }
}

// The record "<id>.tvr" when it already holds this journal's run whole: the run was recovered
// (or finished) before and only the journal's deletion failed. Saving it again would revert the
// tag edits made since; the record as it is stands for the run.
std::optional<TestSession> already_recorded(const std::filesystem::path& sessions, const TestSession& record) {
  auto file = open_regular_file(sessions / (record.id + ".tvr"));
  if (!file) return std::nullopt;
  auto saved = read_test_session_file(file->get());
  if (!saved || saved->id != record.id || saved->metrics.size() != record.metrics.size()) return std::nullopt;
  return std::move(*saved);
}

void choose(std::optional<TestSession>& chosen, TestSession record) {
  if (!chosen || record.created_at > chosen->created_at) chosen = std::move(record);
}

// Nothing is deleted: a damaged journal goes where recovery no longer looks. errno on failure.
std::optional<std::filesystem::path> set_aside(const std::filesystem::path& journal) {
  std::filesystem::path aside = journal;
  aside += std::string(".") + DAMAGED_JOURNAL_EXTENSION;
  if (file_ops().rename(journal.c_str(), aside.c_str()) != 0) return std::nullopt;
  return aside;
}

void recover_journal(const std::filesystem::path& sessions,
                     const std::filesystem::path& journal, std::optional<TestSession>& chosen,
                     Report& report) {
  auto file = open_regular_file(journal);
  if (!file) {
    report.line("恢复日志失败，已保留 " + path_text(journal) + "：" + file.error());
    return;
  }
  // Held until this journal is done with; a running program holds the lock of its own journal.
  const int locked = try_lock_file(file->get());
  if (locked == EWOULDBLOCK) return;

  auto salvaged = salvage_run_journal(file->get(), journal);
  if (!salvaged) {
    report.line("恢复日志失败，已保留 " + path_text(journal) + "：" + salvaged.error());
    return;
  }
  const std::size_t damaged = salvaged->damaged_lines;
  RunSnapshot& snapshot = salvaged->snapshot;
  if (snapshot.metrics.empty()) {
    // Nothing to recover, but read again at every start: kept aside instead.
    if (damaged > 0) {
      const auto aside = set_aside(journal);
      report.line("恢复日志有 " + std::to_string(damaged) + " 行损坏且没有完好的采样" +
                  (aside ? "；原日志保留为 " + path_text(*aside)
                         : "，已保留 " + path_text(journal) + "：" + system_error_text(errno)));
    }
    return;
  }
  const bool had_context = snapshot.context.has_value();
  TestSession record = build_test_session(std::move(snapshot), RESTORED_RUN_NAME);
  // Without a context line the journal's own name keeps the record's id stable across starts.
  const std::string stem = journal.stem().string();
  if (!had_context && parse_uuid_text(stem)) record.id = stem;

  if (auto saved = already_recorded(sessions, record)) {
    choose(chosen, std::move(*saved));
    if (file_ops().unlink(journal.c_str()) != 0) {
      report.line("记录已恢复，但未能清理 " + path_text(journal) + "：" + system_error_text(errno));
    }
    return;
  }
  auto written = write_test_session(sessions, record);
  if (!written) {
    report.line("恢复归档失败，已保留 " + path_text(journal) + "：" + written.error());
    return;
  }
  const std::size_t kept = record.metrics.size();
  choose(chosen, std::move(record));
  if (damaged > 0) {
    const auto aside = set_aside(journal);
    if (!aside) {
      report.line("恢复日志有 " + std::to_string(damaged) + " 行损坏，已恢复其余 " + std::to_string(kept) +
                  " 个采样，但未能移开原日志 " + path_text(journal) + "：" + system_error_text(errno));
      return;
    }
    report.line("恢复日志有 " + std::to_string(damaged) + " 行损坏，已恢复其余 " + std::to_string(kept) +
                " 个采样；原日志保留为 " + path_text(*aside));
    return;
  }
  if (file_ops().unlink(journal.c_str()) != 0) {
    report.line("记录已恢复，但未能清理 " + path_text(journal) + "：" + system_error_text(errno));
  }
}

}  // namespace

std::vector<std::string> recover_interrupted_run(AppState& state) {
  Report report;
  auto sessions = sessions_dir();
  if (!sessions) {
    emit_diag(state, "跑次恢复失败：" + sessions.error());
    return {};
  }
  DIR* dir = ::opendir(sessions->c_str());
  if (dir == nullptr) {
    emit_diag(state, "跑次恢复失败：" + system_error_text(errno));
    return {};
  }
  std::optional<TestSession> chosen;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        const int err = errno;
        ::closedir(dir);
        emit_diag(state, "跑次恢复失败：" + system_error_text(err));
        return report.notices;  // records already written stay; no current run is set
      }
      break;
    }
    const std::filesystem::path path = *sessions / entry->d_name;
    const auto extension = extension_of(path);
    if (extension == std::optional<std::string>("tmp")) {
      remove_stale_temporary(path, report);
    } else if (extension == std::optional<std::string>("jsonl")) {
      recover_journal(*sessions, path, chosen, report);
    }
  }
  ::closedir(dir);
  if (chosen) apply_run(state, std::move(*chosen));
  return report.notices;
}

}  // namespace tavrin
