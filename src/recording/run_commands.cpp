// The commands through which the front end reads and tags the current run.
#include <chrono>
#include <limits>
#include <mutex>
#include <utility>

#include "platform/clock.h"
#include "platform/uuid.h"
#include "recording/monitoring.h"
#include "recording/summary/run_summary.h"
#include "records/perf_summary.h"
#include "records/run_snapshot.h"
#include "sessions/run_data.h"
#include "sessions/run_tags.h"
#include "state/app_state.h"

namespace tavrin {

namespace {

// Every sample of the current run, read from where it lives now.
Result<std::vector<PerformanceMetrics>> current_run_samples(AppState& state) {
  // Any failure to read the run data is passed on as it stands; otherwise the samples are loaded
  // from the source read_run_data answers, moved out of the data.
  auto data = read_run_data(state);
  if (!data.ok()) return fail(data.error());
  return load_run_samples(std::move(data->source));
}

}  // namespace

// Counts characters by their lead bytes and cuts just before the first character past
// TAG_NAME_MAX_CHARS, so a multi-byte character is never split: 161 ASCII letters give the first
// 160, while 160 three-byte characters (480 bytes) come back whole.
std::string cap_tag_name(const std::string& name) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if ((c & 0xC0) != 0x80) {
      if (chars == TAG_NAME_MAX_CHARS) return name.substr(0, i);
      ++chars;
    }
  }
  return name;
}

Result<std::string> get_metrics_history(AppState& state) {
  auto samples = current_run_samples(state);
  if (!samples.ok()) return fail(samples.error());
  std::string out;
  write_performance_metrics_list(out, samples.value());
  return out;
}

Result<std::string> get_perf_summary(AppState& state, std::optional<std::uint64_t> start,
                                     std::optional<std::uint64_t> end) {
  auto samples = current_run_samples(state);
  if (!samples.ok()) return fail(samples.error());
  std::string out;
  serialize_perf_summary(out, samples_in_window(samples.value(), start, end));
  return out;
}

Result<std::string> get_run_snapshot(AppState& state) {
  auto data = read_run_data(state);
  if (!data.ok()) return fail(data.error());
  auto snapshot = build_run_snapshot(std::move(data).value());
  if (!snapshot.ok()) return fail(snapshot.error());
  std::string out;
  serialize_run_snapshot(out, snapshot.value());
  return out;
}

// Answers the samples a poller has not yet seen. With first 100 and total 250 retained, from 240
// on the same run sends samples 240 to 249 with reset false. From 50, from 260 or another run id
// sends 100 to 249 with reset true, so the poller replaces what it holds.
Result<std::string> get_history_update(AppState& state, const std::string& run_id, std::uint64_t from) {
  // Written straight from the retained history, in the record's own field order: a first poll
  // after a long recovery would otherwise hold a copy of every sample beside its text.
  std::string out;
  bool reset = false;
  std::uint64_t total = 0;
  {
    // Run, history, then tag lock, the documented order, so context, status, tags and samples all
    // come from one moment.
    std::lock_guard run_lock(state.run_state->mutex);
    const RunState& run = state.run_state->value;
    std::lock_guard history_lock(state.metrics_history->mutex);
    const MetricsHistory& history = state.metrics_history->value;
    const std::uint64_t first = history.first_index;
    total = history.total();
    reset = !(run_id == run.run_id && first <= from && from <= total);
    std::vector<Tag> tags;
    {
      std::lock_guard tag_lock(state.run_tags.mutex);
      tags = state.run_tags.value;
    }
    const std::uint64_t begin = reset ? first : from;
    const auto at = [&](std::uint64_t i) -> const PerformanceMetrics& {
      return history.samples[static_cast<std::size_t>(i - first)];
    };
    if (begin < total) {
      // One allocation for the whole text: growing it by doubling would briefly hold it 2.5 times.
      std::string probe;
      serialize_performance_metrics(probe, at(begin));
      serialize_performance_metrics(probe, at(total - 1));
      // The probe holds two samples, so probe.size() / 2 is their mean and probe.size() / 16 adds
      // an eighth of it. Two samples of 800 bytes together with 1000 to send reserve 1000 * 450 +
      // 4096 bytes, the 4096 covering the surrounding fields.
      out.reserve(static_cast<std::size_t>(total - begin) * (probe.size() / 2 + probe.size() / 16) + 4096);
    }
    out += "{\"context\":";
    JsonFieldType<std::optional<RunContext>>::write(out, run.context);
    out += ",\"status\":";
    JsonFieldType<RecordingStatus>::write(out, run.status());
    out += ",\"tags\":";
    JsonFieldType<std::vector<Tag>>::write(out, tags);
    out += ",\"metrics\":[";
    for (std::uint64_t i = begin; i < total; ++i) {
      if (i != begin) out += ',';
      serialize_performance_metrics(out, at(i));
    }
    out += ']';
  }
  // reset and total were copied under the locks, so the tail is written with them released.
  out += ",\"reset\":";
  JsonFieldType<bool>::write(out, reset);
  out += ",\"total\":";
  JsonFieldType<std::uint64_t>::write(out, total);
  out += '}';
  return out;
}

// The tag sits at the newest sample's time, moved on by the time since that sample arrived while
// collection runs, so it lands at the present rather than at the last reading.
Result<std::string> add_tag(AppState& state, const std::string& name) {
  std::lock_guard run_lock(state.run_state->mutex);
  RunState& run = state.run_state->value;
  std::uint64_t last = 0;
  {
    std::lock_guard history_lock(state.metrics_history->mutex);
    if (!state.metrics_history->value.samples.empty()) last = state.metrics_history->value.samples.back().timestamp;
  }
  Tag tag{uuid_v4(), cap_tag_name(name), 0};
  const MonotonicTime now = monotonic_now();
  const bool collecting = state.monitoring->load();
  // Fails while the run waits for its first sample, when no sample exists (last stays 0 on an
  // empty history), or when the context is not the current run's.
  if (run.pending_context) return fail("请等待首个有效采样后再添加标签");
  if (last == 0 || !run.context || run.context->id != run.run_id) return fail("没有可添加标签的采样数据");
  std::uint64_t timestamp = last;
  if (collecting && run.last_sample_instant) {
    const std::uint64_t elapsed_ms =
        now > *run.last_sample_instant
            ? static_cast<std::uint64_t>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(now - *run.last_sample_instant).count())
            : 0;
    // Saturates rather than wraps: with last 10000 and 350 ms elapsed the tag sits at 10350, and a
    // sum past the 64-bit maximum stays at the maximum.
    timestamp = last > std::numeric_limits<std::uint64_t>::max() - elapsed_ms ? std::numeric_limits<std::uint64_t>::max()
                                                                             : last + elapsed_ms;
  }
  tag.timestamp = timestamp;
  std::vector<Tag> tags;
  {
    std::lock_guard tag_lock(state.run_tags.mutex);
    tags = state.run_tags.value;
  }
  tags.push_back(tag);
  // The copied list with the new tag goes to apply_tag_command whole; when that fails, its error
  // is answered and the tag is not returned.
  if (auto applied = apply_tag_command(state, run, std::move(tags)); !applied.ok()) return fail(applied.error());
  std::string out;
  serialize_tag(out, tag);
  return out;
}

Result<std::string> clear_tags(AppState& state) {
  std::lock_guard run_lock(state.run_state->mutex);
  if (auto applied = apply_tag_command(state, state.run_state->value, {}); !applied.ok()) {
    return fail(applied.error());
  }
  return std::string("null");
}

Result<std::string> record_monitor_event(AppState& state, const std::string& run_id, const std::string& name,
                                         std::uint64_t timestamp) {
  std::lock_guard run_lock(state.run_state->mutex);
  RunState& run = state.run_state->value;
  // Refused when the run changed since the caller read its id; unlike add_tag, the timestamp is
  // kept as given and a pending run is not refused here.
  if (run_id != run.run_id) return fail("跑次已经变化");
  std::vector<Tag> tags;
  {
    std::lock_guard tag_lock(state.run_tags.mutex);
    tags = state.run_tags.value;
  }
  tags.push_back(Tag{uuid_v4(), cap_tag_name(name), timestamp});
  if (auto applied = apply_tag_command(state, run, std::move(tags)); !applied.ok()) return fail(applied.error());
  return std::string("null");
}

}  // namespace tavrin
