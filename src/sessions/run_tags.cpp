/*
 * Makes a tag edit durable before it becomes visible. While monitoring is on, the new list is
 * appended to the run's journal, and a missing journal refuses the edit. Otherwise a full archive
 * is rebuilt with the new tags and saved. Only after either step succeeds is state.run_tags
 * replaced under its own mutex.
 */
#include "sessions/run_tags.h"

#include "journal/run_journal.h"
#include "journal/sessions_folder.h"
#include "sessions/run_archive.h"

namespace tavrin {

Status apply_tag_command(AppState& state, RunState& run, std::vector<Tag> tags) {
  auto sessions = sessions_dir();
  if (!sessions) return fail(sessions.error());
  return update_run_tags(state, run, std::move(tags), *sessions);
}

Status update_run_tags(AppState& state, RunState& run, std::vector<Tag> tags,
                       const std::filesystem::path& sessions) {
  // A run whose context is still pending is refused before anything is written, so neither the
  // journal nor the archive changes.
  if (run.pending_context) return fail("采集准备中，暂不能修改标签");
  if (state.monitoring->load()) {
    if (!run.journal) return fail("当前跑次的恢复日志不可用，未修改标签");
    if (Status appended = append_tags_line(run, tags); !appended.ok()) return appended;
  } else {
    auto snapshot = build_full_archive(state, run, sessions);
    if (!snapshot) return fail(snapshot.error());
    snapshot->tags = tags;
    if (Status saved = save_run_archive(run, sessions, std::move(*snapshot)); !saved.ok()) {
      return saved;
    }
  }
  std::lock_guard<std::mutex> lock(state.run_tags.mutex);
  state.run_tags.value = std::move(tags);
  return ok_status();
}

}  // namespace tavrin
