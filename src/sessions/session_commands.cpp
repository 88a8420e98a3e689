/*
 * Serves two record commands from the shared record cache. Each checks the path, loads the cached
 * record and returns serialized text: either the whole record, with its name taken from the notes
 * file and its canonical path, or a summary of the samples inside an optional time window.
 */
#include "sessions/session_commands.h"

#include "recording/summary/run_summary.h"
#include "sessions/record_cache.h"
#include "sessions/record_store.h"
#include "sessions/session_notes.h"

namespace tavrin {

Result<std::string> load_session(std::string_view file_path) {
  auto path = check_run_file_path(file_path);
  if (!path) return fail(path.error());
  auto record = load_record_cached(*path);
  if (!record) return fail(record.error());
  TestSession copy = **record;  // the cached record is shared and never changed
  // A notes file that is missing, or that fails to read, leaves the record's own name in place.
  if (auto notes = read_session_notes(*path); notes && notes->has_value()) {
    copy.name = (*notes)->name;
  }
  copy.file_path = path_text(*path);
  std::string out;
  serialize_test_session(out, copy);
  return out;
}

Result<std::string> summarize_session_file(std::string_view file_path,
                                           std::optional<std::uint64_t> start,
                                           std::optional<std::uint64_t> end) {
  auto path = check_run_file_path(file_path);
  if (!path) return fail(path.error());
  auto record = load_record_cached(*path);
  if (!record) return fail(record.error());
  std::string out;
  write_record(out, samples_in_window((*record)->metrics, start, end));
  return out;
}

}  // namespace tavrin
