#pragma once
// The forms of saved test records: the record, its listing entry, its notes and
// the receipt of a deletion.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/device_info.h"
#include "records/perf_summary.h"
#include "records/performance_metrics.h"
#include "records/tag.h"

namespace tavrin {

struct TestSession {
  std::string id;
  std::string name;
  std::uint64_t created_at = 0;
  std::string device_model;
  std::string device_brand;
  std::string target_app;
  double duration_secs = 0.0;
  PerfSummary summary;
  std::vector<PerformanceMetrics> metrics;
  std::vector<Tag> tags;
  std::optional<RunContext> context;
  std::string file_path;

  friend bool operator==(const TestSession&, const TestSession&) = default;
};

template <>
struct RecordTraits<TestSession> {
  static constexpr std::string_view expecting = "struct TestSession";
  static constexpr std::string_view short_array = "struct TestSession with 12 elements";
  static constexpr auto fields = std::make_tuple(
      field("id", &TestSession::id, FieldRule::required),
      field("name", &TestSession::name, FieldRule::required),
      field("created_at", &TestSession::created_at, FieldRule::required),
      field("device_model", &TestSession::device_model, FieldRule::required),
      field("device_brand", &TestSession::device_brand, FieldRule::required),
      field("target_app", &TestSession::target_app, FieldRule::required),
      field("duration_secs", &TestSession::duration_secs, FieldRule::required),
      field("summary", &TestSession::summary, FieldRule::required),
      field("metrics", &TestSession::metrics, FieldRule::required),
      field("tags", &TestSession::tags, FieldRule::required),
      field("context", &TestSession::context),
      field("file_path", &TestSession::file_path));
};

struct SessionMeta {
  std::optional<std::string> note_error;
  std::string note;
  std::string id;
  std::string name;
  std::uint64_t created_at = 0;
  std::string device_model;
  std::string device_brand;
  std::string target_app;
  double duration_secs = 0.0;
  std::uint64_t samples = 0;
  double fps_avg = 0.0;
  std::string file_path;

  friend bool operator==(const SessionMeta&, const SessionMeta&) = default;
};

template <>
struct RecordTraits<SessionMeta> {
  static constexpr std::string_view expecting = "struct SessionMeta";
  static constexpr std::string_view short_array = "struct SessionMeta with 12 elements";
  static constexpr auto fields = std::make_tuple(
      field("note_error", &SessionMeta::note_error),
      field("note", &SessionMeta::note),
      field("id", &SessionMeta::id, FieldRule::required),
      field("name", &SessionMeta::name, FieldRule::required),
      field("created_at", &SessionMeta::created_at, FieldRule::required),
      field("device_model", &SessionMeta::device_model, FieldRule::required),
      field("device_brand", &SessionMeta::device_brand, FieldRule::required),
      field("target_app", &SessionMeta::target_app, FieldRule::required),
      field("duration_secs", &SessionMeta::duration_secs, FieldRule::required),
      field("samples", &SessionMeta::samples, FieldRule::required),
      field("fps_avg", &SessionMeta::fps_avg, FieldRule::required),
      field("file_path", &SessionMeta::file_path, FieldRule::required));
};

struct SessionNotes {
  std::string name;
  std::string note;

  friend bool operator==(const SessionNotes&, const SessionNotes&) = default;
};

template <>
struct RecordTraits<SessionNotes> {
  static constexpr std::string_view expecting = "struct SessionNotes";
  static constexpr std::string_view short_array = "struct SessionNotes with 2 elements";
  static constexpr auto fields = std::make_tuple(field("name", &SessionNotes::name, FieldRule::required),
                                                 field("note", &SessionNotes::note, FieldRule::required));
};

struct DeletedSession {
  std::string token;
  std::string file_name;
  bool cleared_current = false;

  friend bool operator==(const DeletedSession&, const DeletedSession&) = default;
};

template <>
struct RecordTraits<DeletedSession> {
  static constexpr std::string_view expecting = "struct DeletedSession";
  static constexpr std::string_view short_array = "struct DeletedSession with 3 elements";
  static constexpr auto fields =
      std::make_tuple(field("token", &DeletedSession::token, FieldRule::required),
                      field("file_name", &DeletedSession::file_name, FieldRule::required),
                      field("cleared_current", &DeletedSession::cleared_current, FieldRule::required));
};

// Appends the compact record (the load_session reply).
void serialize_test_session(std::string& out, const TestSession& session);

// How a streamed record is written. By default exactly as serialize_test_session does. The
// saved form writes every real of the record's own fields, summary and context as a finite
// number and leaves "file_path" empty (a record's path is where it lies); `prepare_sample`, when
// set, rewrites a copy of each sample before it is written (on several threads at once for a
// long record: it must be safe to call concurrently).
struct TestSessionWriteForm {
  bool saved = false;
  std::function<void(PerformanceMetrics&)> prepare_sample;
};
// The compact record handed to `sink` a bounded piece at a time (no line feed after it); the
// whole text is never built in memory. Stops at the first piece the sink refuses.
void stream_test_session(const TestSession& session,
                         const std::function<bool(std::string_view)>& sink,
                         const TestSessionWriteForm& form = {});
// serialize_test_session's bytes straight into an open file. Error: the system's text. Does not
// sync or close.
Status serialize_test_session(int fd, const TestSession& session);
// Readers of a whole record; file/bounded read from the fd's current offset and do not close it.
Result<TestSession> read_test_session_text(std::string_view text);
Result<TestSession> read_test_session_file(int fd);
Result<TestSession> read_test_session_bounded(int fd, std::uint64_t limit);

void serialize_session_meta(std::string& out, const SessionMeta& meta);
Result<SessionMeta> read_session_meta_text(std::string_view text);

void serialize_session_notes(std::string& out, const SessionNotes& notes);
Result<SessionNotes> read_session_notes_text(std::string_view text);

void serialize_deleted_session(std::string& out, const DeletedSession& receipt);
Result<DeletedSession> read_deleted_session_text(std::string_view text);

}  // namespace tavrin
