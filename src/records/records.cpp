// The named writers and readers of every record, each a thin use of the
// generic machinery of schema.h and record_reader.h.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "platform/parallel.h"
#include "records/device_info.h"
#include "records/mobile_command.h"
#include "records/perf_summary.h"
#include "records/performance_metrics.h"
#include "records/record_reader.h"
#include "records/render_resolution.h"
#include "records/run_snapshot.h"
#include "records/tag.h"
#include "records/test_session.h"

namespace tavrin {

// Each check fails the build when record_field_count for a record differs from the number written
// here. Adding or removing a field in a record's traits therefore also means updating the number
// here. For example, the 38 asserted for RenderResolution equals the entries listed in its traits
// tuple.
static_assert(record_field_count<PerformanceMetrics> == PERFORMANCE_METRICS_FIELD_COUNT);
static_assert(record_field_count<PerfSummary> == 32);
static_assert(record_field_count<DeviceInfo> == 13 && record_field_count<RunContext> == 13);
static_assert(record_field_count<TestSession> == 12 && record_field_count<SessionMeta> == 12);
static_assert(record_field_count<RenderResolution> == 38 && record_field_count<ObservationResult> == 13);

// ---- PerformanceMetrics ----

void serialize_performance_metrics(std::string& out, const PerformanceMetrics& sample) { write_record(out, sample); }
void write_performance_metrics_list(std::string& out, const std::vector<PerformanceMetrics>& samples) {
  write_record_list(out, samples);
}
JsonValue performance_metrics_to_json_value(const PerformanceMetrics& sample) { return record_to_json_value(sample); }
// Looks the key up in the field table that schema.h builds for PerformanceMetrics and returns the
// index found there.
std::size_t performance_metrics_field_id(std::string_view key) {
  return record_detail::Table<PerformanceMetrics>::lookup(key);
}
// Returns by value, so the caller gets its own copy of every string and vector in the sample.
PerformanceMetrics clone_performance_metrics(const PerformanceMetrics& sample) { return sample; }
// Asks each string and vector member to give up spare capacity, so a sample kept for a long time
// holds only what it uses. The standard library may ignore the request.
void shrink_performance_metrics_to_fit(PerformanceMetrics& s) {
  for (std::string* text : {&s.monitored_app, &s.monitor_mode, &s.run_id, &s.fps_basis, &s.resolution}) {
    text->shrink_to_fit();
  }
  s.metric_updated_at.shrink_to_fit();
  s.metric_validity.shrink_to_fit();
  s.frame_time_counts.shrink_to_fit();
  s.frame_times.shrink_to_fit();
  s.cpu_freqs.shrink_to_fit();
  s.cpu_max_freqs.shrink_to_fit();
  s.cpu_cluster_freqs.shrink_to_fit();
  s.cpu_core_usages.shrink_to_fit();
}

// The value is taken by value and moved on, so a caller passing a temporary tree avoids a copy.
Result<PerformanceMetrics> read_performance_metrics_value(JsonValue value) {
  return read_json_value_as<PerformanceMetrics>(std::move(value));
}
Result<PerformanceMetrics> read_performance_metrics_text(std::string_view text) {
  return read_json_text_as<PerformanceMetrics>(text);
}
Result<PerformanceMetrics> read_performance_metrics_file(int fd) { return read_json_file_as<PerformanceMetrics>(fd); }
// Same as the file form, with limit handed unchanged to read_json_bounded_as together with the
// descriptor.
Result<PerformanceMetrics> read_performance_metrics_bounded(int fd, std::uint64_t limit) {
  return read_json_bounded_as<PerformanceMetrics>(fd, limit);
}
Result<std::vector<PerformanceMetrics>> read_performance_metrics_list_value(JsonValue value) {
  return read_json_value_as<std::vector<PerformanceMetrics>>(std::move(value));
}
Result<std::vector<PerformanceMetrics>> read_performance_metrics_list_text(std::string_view text) {
  return read_json_text_as<std::vector<PerformanceMetrics>>(text);
}
Result<std::vector<PerformanceMetrics>> read_performance_metrics_list_file(int fd) {
  return read_json_file_as<std::vector<PerformanceMetrics>>(fd);
}
Result<std::vector<PerformanceMetrics>> read_performance_metrics_list_bounded(int fd, std::uint64_t limit) {
  return read_json_bounded_as<std::vector<PerformanceMetrics>>(fd, limit);
}
// Reads one record from where the cursor stands into out, for callers that walk a larger document
// themselves. It returns only read_record's bool.
bool read_performance_metrics_at(JsonCursor& cur, PerformanceMetrics& out) { return read_record(cur, out); }

// ---- PerfSummary ----

void make_perf_summary_finite(PerfSummary& p) {
  // Replaces each of these 24 doubles in place with finite_or_zero of itself. Any field of the 32
  // that is not listed here is left as it is.
  for (double* v : {&p.fps_avg, &p.fps_min, &p.fps_1pct_low, &p.render_fps_avg,
                    &p.display_fps_avg, &p.source_fps_avg, &p.interpolation_ratio_avg,
                    &p.interpolation_confidence_avg, &p.wasted_render_rate_avg,
                    &p.wasted_render_rate_max, &p.source_frame_time_avg, &p.frame_time_avg,
                    &p.stutter, &p.cpu_avg, &p.cpu_max, &p.app_cpu_avg, &p.app_mem_avg,
                    &p.app_mem_max, &p.cpu_temp_max, &p.bat_temp_max, &p.power_coverage,
                    &p.power_avg, &p.net_rx_avg, &p.net_tx_avg}) {
    *v = finite_or_zero(*v);
  }
}

void serialize_perf_summary(std::string& out, const PerfSummary& summary) { write_record(out, summary); }
// key() returns the buffer where the member's value goes, so the summary is written as the value
// of "summary".
void write_summary_entry(JsonObjectWriter& object, const PerfSummary& summary) {
  write_record(object.key("summary"), summary);
}
std::size_t perf_summary_field_id(std::string_view key) { return record_detail::Table<PerfSummary>::lookup(key); }
Result<PerfSummary> read_perf_summary_value(JsonValue value) { return read_json_value_as<PerfSummary>(std::move(value)); }
Result<PerfSummary> read_perf_summary_text(std::string_view text) { return read_json_text_as<PerfSummary>(text); }
Result<PerfSummary> read_perf_summary_file(int fd) { return read_json_file_as<PerfSummary>(fd); }
Result<PerfSummary> read_perf_summary_bounded(int fd, std::uint64_t limit) {
  return read_json_bounded_as<PerfSummary>(fd, limit);
}

// ---- DeviceInfo and RunContext ----

void serialize_device_info(std::string& out, const DeviceInfo& device) { write_record(out, device); }
void serialize_run_context(std::string& out, const RunContext& context) { write_record(out, context); }
// Forwards a pointer to the held value, or nullptr when the optional is empty, so both overloads
// produce the same output.
void write_context_entry(JsonObjectWriter& object, const std::optional<RunContext>& context) {
  write_context_entry(object, context ? &*context : nullptr);
}
// The "context" key is always written. A null pointer gives a JSON null rather than leaving the
// key out.
void write_context_entry(JsonObjectWriter& object, const RunContext* context) {
  std::string& out = object.key("context");
  if (context) {
    write_record(out, *context);
  } else {
    write_json_null(out);
  }
}
JsonValue run_context_to_json_value(const RunContext& context) { return record_to_json_value(context); }
std::size_t device_info_field_id(std::string_view key) { return record_detail::Table<DeviceInfo>::lookup(key); }
std::size_t run_context_field_id(std::string_view key) { return record_detail::Table<RunContext>::lookup(key); }
RunContext clone_run_context(const RunContext& context) { return context; }
RunContext default_run_context() { return RunContext{}; }

Result<DeviceInfo> read_device_info_value(JsonValue value) { return read_json_value_as<DeviceInfo>(std::move(value)); }
Result<DeviceInfo> read_device_info_text(std::string_view text) { return read_json_text_as<DeviceInfo>(text); }
Result<DeviceInfo> read_device_info_file(int fd) { return read_json_file_as<DeviceInfo>(fd); }
Result<DeviceInfo> read_device_info_bounded(int fd, std::uint64_t limit) {
  return read_json_bounded_as<DeviceInfo>(fd, limit);
}
Result<RunContext> read_run_context_value(JsonValue value) { return read_json_value_as<RunContext>(std::move(value)); }
bool read_run_context_at(JsonCursor& cur, RunContext& out) { return read_record(cur, out); }
// The text, file and bounded readers decode into std::optional<RunContext>, unlike the value
// reader. This matches write_context_entry, which can write null in place of a context.
Result<std::optional<RunContext>> read_run_context_text(std::string_view text) {
  return read_json_text_as<std::optional<RunContext>>(text);
}
Result<std::optional<RunContext>> read_run_context_file(int fd) {
  return read_json_file_as<std::optional<RunContext>>(fd);
}
Result<std::optional<RunContext>> read_run_context_bounded(int fd, std::uint64_t limit) {
  return read_json_bounded_as<std::optional<RunContext>>(fd, limit);
}

// ---- Tag and RecordingStatus ----

void serialize_tag(std::string& out, const Tag& tag) { write_record(out, tag); }
void write_tag_list(std::string& out, const std::vector<Tag>& tags) { write_record_list(out, tags); }
void write_tags_entry(JsonObjectWriter& object, const std::vector<Tag>& tags) {
  write_record_list(object.key("tags"), tags);
}
JsonValue tag_list_to_json_value(const std::vector<Tag>& tags) {
  // Goes through JsonFieldType for the vector type, because the list is not itself a record that
  // record_to_json_value takes.
  return JsonFieldType<std::vector<Tag>>::to_value(tags);
}
Result<std::vector<Tag>> read_tag_list_value(JsonValue value) {
  return read_json_value_as<std::vector<Tag>>(std::move(value));
}
// Uses the vector's FieldReader, the list counterpart of read_record, reading at the cursor's
// current position.
bool read_tag_list_at(JsonCursor& cur, std::vector<Tag>& out) { return FieldReader<std::vector<Tag>>::read(cur, out); }
Result<std::vector<Tag>> read_tag_list_text(std::string_view text) { return read_json_text_as<std::vector<Tag>>(text); }
Result<std::vector<Tag>> read_tag_list_file(int fd) { return read_json_file_as<std::vector<Tag>>(fd); }
Result<std::vector<Tag>> read_tag_list_bounded(int fd, std::uint64_t limit) {
  return read_json_bounded_as<std::vector<Tag>>(fd, limit);
}
void serialize_recording_status(std::string& out, const RecordingStatus& status) { write_record(out, status); }

// ---- Test records ----

void serialize_test_session(std::string& out, const TestSession& session) { write_record(out, session); }

namespace {

// Hands the text to the file whenever this much has gathered.
constexpr std::size_t FILE_WRITE_CHUNK_BYTES = 256 * 1024;
// Long records are written a block of samples per thread (about 3 MB for realistic samples).
constexpr std::size_t RECORD_WRITE_BLOCK_SAMPLES = 1024;
// With 1024 samples per block, a group covers at most 4 blocks, that is 4096 samples.
constexpr std::size_t RECORD_WRITE_MAX_THREADS = 4;

// write may accept fewer bytes than asked, so the loop goes on from where the last call stopped. A
// call interrupted by a signal (EINTR) is retried. Any other error returns the strerror text, and
// bytes already written stay in the file.
Status write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(::strerror(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return ok_status();
}

}  // namespace

void stream_test_session(const TestSession& s, const std::function<bool(std::string_view)>& sink,
                         const TestSessionWriteForm& form) {
  std::string buf;
  // Gives room for one chunk plus some headroom, so the header fields and the blocks gathered
  // below the chunk threshold rarely make the buffer grow.
  buf.reserve(FILE_WRITE_CHUNK_BYTES + 8192);
  // Every key, the hand-written array and finish() all append to buf. Each sink call passes buf or
  // a block as one piece.
  JsonObjectWriter w(buf);
  write_json_string(w.key("id"), s.id);
  write_json_string(w.key("name"), s.name);
  write_json_u64(w.key("created_at"), s.created_at);
  write_json_string(w.key("device_model"), s.device_model);
  write_json_string(w.key("device_brand"), s.device_brand);
  write_json_string(w.key("target_app"), s.target_app);
  // Only the saved form passes the duration through finite_or_zero. Otherwise the stored value is
  // written unchanged.
  write_json_real(w.key("duration_secs"), form.saved ? finite_or_zero(s.duration_secs) : s.duration_secs);
  if (form.saved) {
    // A local copy is cleaned because s is const, and the unsaved form must still see the raw
    // summary.
    PerfSummary summary = s.summary;
    make_perf_summary_finite(summary);
    write_summary_entry(w, summary);
  } else {
    write_summary_entry(w, s.summary);
  }
  // The array is opened by hand because the samples arrive as pre-rendered blocks rather than
  // through write_record_list.
  w.key("metrics") += '[';
  // Blocks of samples are written on a few threads at once, a group of blocks while the group
  // before it is handed on in order.
  const std::size_t count = s.metrics.size();
  const std::size_t group = RECORD_WRITE_BLOCK_SAMPLES * RECORD_WRITE_MAX_THREADS;
  const auto blocks_from = [&](std::size_t start) {
    // This is the ceiling of the samples left in the group divided by the block size. For example,
    // with 5000 samples blocks_from(0) = (4096+1023)/1024 = 4 and blocks_from(4096) =
    // (904+1023)/1024 = 1.
    return (std::min(count, start + group) - start + RECORD_WRITE_BLOCK_SAMPLES - 1) / RECORD_WRITE_BLOCK_SAMPLES;
  };
  const auto write_blocks = [&](std::size_t start, std::vector<std::string>& blocks, std::size_t b0, std::size_t b1) {
    // Each call keeps one scratch copy, so prepare_sample edits a copy and never the session. The
    // copy's vectors can also reuse their storage from sample to sample.
    PerformanceMetrics copy;
    for (std::size_t b = b0; b < b1; ++b) {
      // Written through a local string: the blocks' own headers share cache lines.
      std::string out = std::move(blocks[b]);
      // clear() keeps the capacity left over from the group before, so later groups usually
      // serialise without reallocating.
      out.clear();
      // Converts a block number within the group to sample indices. For example, start 4096 and b
      // 1 give samples 5120 up to 6143, cut at count.
      const std::size_t first = start + b * RECORD_WRITE_BLOCK_SAMPLES;
      const std::size_t last = std::min(count, first + RECORD_WRITE_BLOCK_SAMPLES);
      for (std::size_t i = first; i < last; ++i) {
        // The test uses the global index, so every block except the very first begins with its own
        // comma. Plain concatenation of the blocks then yields "s0,s1,...,sN".
        if (i > 0) out += ',';
        if (form.prepare_sample) {
          copy = s.metrics[i];
          form.prepare_sample(copy);
          serialize_performance_metrics(out, copy);
        } else {
          serialize_performance_metrics(out, s.metrics[i]);
        }
      }
      blocks[b] = std::move(out);
    }
  };
  // ready holds the blocks of the group now being handed to the sink, and making holds those of
  // the next group. Each needs at most RECORD_WRITE_MAX_THREADS entries because a group has at
  // most that many blocks.
  std::vector<std::string> ready(RECORD_WRITE_MAX_THREADS);
  std::vector<std::string> making(RECORD_WRITE_MAX_THREADS);
  // It is reset before ready and making are swapped. So the next group's blocks are read only
  // after that reset.
  std::optional<ParallelRanges> next_group;  // written while the group before it goes out
  if (count > 0) {
    // The first group is written before the loop, so ready is filled when the first iteration
    // hands it out. With no samples nothing is started and the loop body never runs.
    for_each_range_in_parallel(blocks_from(0), RECORD_WRITE_MAX_THREADS, 1,
                               [&](std::size_t b0, std::size_t b1) { write_blocks(0, ready, b0, b1); });
  }
  for (std::size_t start = 0; start < count; start += group) {
    const std::size_t next = start + group;
    // No further work is started for the last group.
    if (next < count) {
      next_group.emplace(blocks_from(next), RECORD_WRITE_MAX_THREADS, 1,
                         [&, next](std::size_t b0, std::size_t b1) { write_blocks(next, making, b0, b1); });
    }
    for (std::size_t b = 0; b < blocks_from(start); ++b) {
      // Small blocks gather in buf until adding one would reach the chunk size. For example, with
      // buf at 200 KB and a 100 KB block, 300 KB is not below 256 KB. Then buf goes out first and
      // the block is passed on by itself without being copied into buf.
      if (buf.size() + ready[b].size() < FILE_WRITE_CHUNK_BYTES) {
        buf += ready[b];
        continue;
      }
      // A false from the sink ends the stream at once. Nothing more is sent, not even the closing
      // bracket.
      if (!buf.empty() && !sink(buf)) return;
      buf.clear();
      if (!sink(ready[b])) return;
    }
    if (next_group) next_group.reset();
    // The swap moves the finished next group into ready and gives its old strings, with their
    // capacity, to making for reuse.
    std::swap(ready, making);
  }
  // buf may be empty here if the last block was sent on its own.
  buf += ']';
  write_tags_entry(w, s.tags);
  if (form.saved && s.context) {
    // In the saved form only interval_secs and refresh_rate are cleaned, on a copy.
    RunContext context = *s.context;
    context.interval_secs = finite_or_zero(context.interval_secs);
    context.refresh_rate = finite_or_zero(context.refresh_rate);
    write_context_entry(w, &context);
  } else {
    write_context_entry(w, s.context);
  }
  // The saved form writes an empty file_path instead of the session's own.
  write_json_string(w.key("file_path"), form.saved ? std::string_view() : std::string_view(s.file_path));
  // finish() closes the object in buf. Whatever buf now holds goes out in one last sink call,
  // whose answer is not needed because nothing follows.
  w.finish();
  (void)sink(buf);
}

// Calls stream_test_session without a form, so it runs with that parameter's default argument.
// Each piece goes to write_all, and the sink's false after a failed write stops the stream. The
// first error is therefore the one returned.
Status serialize_test_session(int fd, const TestSession& s) {
  Status written = ok_status();
  stream_test_session(s, [&](std::string_view piece) {
    written = write_all(fd, piece);
    return written.ok();
  });
  return written;
}

Result<TestSession> read_test_session_text(std::string_view text) { return read_json_text_as<TestSession>(text); }
Result<TestSession> read_test_session_file(int fd) { return read_json_file_as<TestSession>(fd); }
Result<TestSession> read_test_session_bounded(int fd, std::uint64_t limit) {
  return read_json_bounded_as<TestSession>(fd, limit);
}

// Each of these record types has only a text writer through write_record and a text reader.
void serialize_session_meta(std::string& out, const SessionMeta& meta) { write_record(out, meta); }
Result<SessionMeta> read_session_meta_text(std::string_view text) { return read_json_text_as<SessionMeta>(text); }
void serialize_session_notes(std::string& out, const SessionNotes& notes) { write_record(out, notes); }
Result<SessionNotes> read_session_notes_text(std::string_view text) { return read_json_text_as<SessionNotes>(text); }
void serialize_deleted_session(std::string& out, const DeletedSession& receipt) { write_record(out, receipt); }
Result<DeletedSession> read_deleted_session_text(std::string_view text) {
  return read_json_text_as<DeletedSession>(text);
}

// ---- Replies of the current run ----

void serialize_run_snapshot(std::string& out, const RunSnapshot& snapshot) { write_record(out, snapshot); }
void serialize_history_update(std::string& out, const HistoryUpdate& update) { write_record(out, update); }

// ---- Overlay and detection records ----

void serialize_mobile_command(std::string& out, const MobileCommand& command) { write_record(out, command); }
JsonValue mobile_command_to_json_value(const MobileCommand& command) { return record_to_json_value(command); }
Result<MobileCommand> read_mobile_command_value(JsonValue value) {
  return read_json_value_as<MobileCommand>(std::move(value));
}

void serialize_render_resolution(std::string& out, const RenderResolution& r) { write_record(out, r); }
JsonValue render_resolution_to_json_value(const RenderResolution& r) { return record_to_json_value(r); }
// Rect's traits mark every field required, so this read relies on the rule handling in the generic
// reader.
Result<Rect> read_rect_value(JsonValue value) { return read_json_value_as<Rect>(std::move(value)); }
Result<ObservationResult> read_observation_result_value(JsonValue value) {
  return read_json_value_as<ObservationResult>(std::move(value));
}
Result<RenderResolution> read_render_resolution_value(JsonValue value) {
  return read_json_value_as<RenderResolution>(std::move(value));
}

}  // namespace tavrin
