#pragma once
// Tags on a run's time axis and the run status, and their JSON forms.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/schema.h"

namespace tavrin {

class JsonCursor;

struct Tag {
  std::string id;
  std::string name;
  std::uint64_t timestamp = 0;  // ms since 1970-01-01 UTC

  friend bool operator==(const Tag&, const Tag&) = default;
};

template <>
struct RecordTraits<Tag> {
  static constexpr std::string_view expecting = "struct Tag";
  static constexpr std::string_view short_array = "struct Tag with 3 elements";
  static constexpr auto fields = std::make_tuple(field("id", &Tag::id, FieldRule::required),
                                                 field("name", &Tag::name, FieldRule::required),
                                                 field("timestamp", &Tag::timestamp, FieldRule::required));
};

struct RecordingStatus {
  std::string run_id;
  std::string phase;  // "preparing", "running", "stopped", "interrupted", or empty
  std::string message;
  std::uint64_t last_sample_at = 0;  // wall-clock ms when the latest sample was filed

  friend bool operator==(const RecordingStatus&, const RecordingStatus&) = default;
};

template <>
struct RecordTraits<RecordingStatus> {
  static constexpr std::string_view expecting = "struct RecordingStatus";
  static constexpr std::string_view short_array = "";
  static constexpr auto fields = std::make_tuple(field("run_id", &RecordingStatus::run_id),
                                                 field("phase", &RecordingStatus::phase),
                                                 field("message", &RecordingStatus::message),
                                                 field("last_sample_at", &RecordingStatus::last_sample_at));
};

void serialize_tag(std::string& out, const Tag& tag);
void write_tag_list(std::string& out, const std::vector<Tag>& tags);
// The member "tags" of an object being written.
void write_tags_entry(JsonObjectWriter& object, const std::vector<Tag>& tags);
JsonValue tag_list_to_json_value(const std::vector<Tag>& tags);

Result<std::vector<Tag>> read_tag_list_value(JsonValue value);
// A tag list at the cursor (see read_performance_metrics_at).
bool read_tag_list_at(JsonCursor& cur, std::vector<Tag>& out);
Result<std::vector<Tag>> read_tag_list_text(std::string_view text);
Result<std::vector<Tag>> read_tag_list_file(int fd);
Result<std::vector<Tag>> read_tag_list_bounded(int fd, std::uint64_t limit);

void serialize_recording_status(std::string& out, const RecordingStatus& status);

}  // namespace tavrin
