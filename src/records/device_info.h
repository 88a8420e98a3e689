/*
 * Declares the phone description and the conditions of one run. It pairs them with RecordTraits
 * tables that tie each JSON member name to its field. It also declares the functions that write
 * these records, read them back from a parsed value, text or a file descriptor, and map a key to a
 * field index. DeviceInfo sits inside RunContext as its "device" member, so the run-context
 * readers and writers carry the device form with them.
 */
#pragma once
// The facts of one phone and the conditions of one run, and their JSON forms.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/schema.h"

namespace tavrin {

// Used only by reference below, so a declaration is enough here.
class JsonCursor;

// Every description is kept as text; only root_status is a flag.
struct DeviceInfo {
  std::string serial;
  std::string model;
  std::string brand;
  std::string android_version;
  std::string sdk_version;
  std::string cpu_type;
  std::string cpu_abi;
  std::string cpu_cores;
  std::string gpu_type;
  std::string ram_size;
  std::string resolution;
  std::string refresh_rate;
  bool root_status = false;

  // Defaulted equality compares every member in declaration order.
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

template <>
struct RecordTraits<DeviceInfo> {
  static constexpr std::string_view expecting = "struct DeviceInfo";
  // The count in this text matches the thirteen fields listed below; adding or removing a field
  // means changing both, and device_info_field_id's range too.
  static constexpr std::string_view short_array = "struct DeviceInfo with 13 elements";
  // Every device member is marked required.
  static constexpr auto fields = std::make_tuple(
      field("serial", &DeviceInfo::serial, FieldRule::required),
      field("model", &DeviceInfo::model, FieldRule::required),
      field("brand", &DeviceInfo::brand, FieldRule::required),
      field("android_version", &DeviceInfo::android_version, FieldRule::required),
      field("sdk_version", &DeviceInfo::sdk_version, FieldRule::required),
      field("cpu_type", &DeviceInfo::cpu_type, FieldRule::required),
      field("cpu_abi", &DeviceInfo::cpu_abi, FieldRule::required),
      field("cpu_cores", &DeviceInfo::cpu_cores, FieldRule::required),
      field("gpu_type", &DeviceInfo::gpu_type, FieldRule::required),
      field("ram_size", &DeviceInfo::ram_size, FieldRule::required),
      field("resolution", &DeviceInfo::resolution, FieldRule::required),
      field("refresh_rate", &DeviceInfo::refresh_rate, FieldRule::required),
      field("root_status", &DeviceInfo::root_status, FieldRule::required));
};

struct RunContext {
  std::string id;
  DeviceInfo device;
  std::string target_app;
  std::string app_version;
  double interval_secs = 0.0;
  std::uint64_t warmup_secs = 0;
  std::uint64_t duration_secs = 0;
  std::string collector;
  std::uint64_t started_at = 0;
  std::int32_t brightness = 0;
  std::int32_t brightness_max = 0;
  // Held as a number here, while the device's refresh_rate is text.
  double refresh_rate = 0.0;
  bool plugged = false;

  friend bool operator==(const RunContext&, const RunContext&) = default;
};

template <>
struct RecordTraits<RunContext> {
  static constexpr std::string_view expecting = "struct RunContext";
  static constexpr std::string_view short_array = "";
  // No FieldRule is given for these members, unlike DeviceInfo's required ones.
  static constexpr auto fields = std::make_tuple(
      field("id", &RunContext::id),
      field("device", &RunContext::device),
      field("target_app", &RunContext::target_app),
      field("app_version", &RunContext::app_version),
      field("interval_secs", &RunContext::interval_secs),
      field("warmup_secs", &RunContext::warmup_secs),
      field("duration_secs", &RunContext::duration_secs),
      field("collector", &RunContext::collector),
      field("started_at", &RunContext::started_at),
      field("brightness", &RunContext::brightness),
      field("brightness_max", &RunContext::brightness_max),
      field("refresh_rate", &RunContext::refresh_rate),
      field("plugged", &RunContext::plugged));
};

void serialize_device_info(std::string& out, const DeviceInfo& device);
void serialize_run_context(std::string& out, const RunContext& context);
// The member "context" of an object being written: the context, or null.
void write_context_entry(JsonObjectWriter& object, const std::optional<RunContext>& context);
// The pointer form: a null pointer plays the part of the empty optional.
void write_context_entry(JsonObjectWriter& object, const RunContext* context);
// The journal's form: keys (the device's too) in ascending byte order.
JsonValue run_context_to_json_value(const RunContext& context);

// 0..12, or 13 for any other key.
std::size_t device_info_field_id(std::string_view key);
std::size_t run_context_field_id(std::string_view key);

RunContext clone_run_context(const RunContext& context);
RunContext default_run_context();

// The readers differ only in source: a parsed value, text, an open file descriptor, or a
// descriptor read under a byte limit.
Result<DeviceInfo> read_device_info_value(JsonValue value);
Result<DeviceInfo> read_device_info_text(std::string_view text);
Result<DeviceInfo> read_device_info_file(int fd);
Result<DeviceInfo> read_device_info_bounded(int fd, std::uint64_t limit);
// The value reader refuses null; the others give no context for a JSON null.
Result<RunContext> read_run_context_value(JsonValue value);
// A context at the cursor (see read_performance_metrics_at).
bool read_run_context_at(JsonCursor& cur, RunContext& out);
// The optional separates a JSON null, which reads as no context, from a read error, which the
// Result carries.
Result<std::optional<RunContext>> read_run_context_text(std::string_view text);
Result<std::optional<RunContext>> read_run_context_file(int fd);
Result<std::optional<RunContext>> read_run_context_bounded(int fd, std::uint64_t limit);

}  // namespace tavrin
