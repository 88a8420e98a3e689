#pragma once
// A start, stop or tag request from the phone overlay.
#include <string>
#include <string_view>

#include "records/schema.h"

namespace tavrin {

struct MobileCommand {
  std::string id;      // the phone's id of the request
  std::string action;  // "start", "stop" or "tag" (checked by the overlay link)

  friend bool operator==(const MobileCommand&, const MobileCommand&) = default;
};

template <>
struct RecordTraits<MobileCommand> {
  static constexpr std::string_view expecting = "struct MobileCommand";
  static constexpr std::string_view short_array = "struct MobileCommand with 2 elements";
  static constexpr auto fields = std::make_tuple(field("id", &MobileCommand::id, FieldRule::required),
                                                 field("action", &MobileCommand::action, FieldRule::required));
};

void serialize_mobile_command(std::string& out, const MobileCommand& command);
JsonValue mobile_command_to_json_value(const MobileCommand& command);
Result<MobileCommand> read_mobile_command_value(JsonValue value);

}  // namespace tavrin
