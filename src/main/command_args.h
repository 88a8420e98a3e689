#pragma once
// Reading a command's arguments: one JSON object whose keys are read in the order the command
// table gives. The first key that is missing or of the wrong kind ends the call with the
// invalid-arguments message (naming the key and the command, with the JSON reader's reason);
// keys a command does not read are ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "records/json.h"

namespace tavrin {

class CommandArgs {
 public:
  // Parses the argument text. An empty text counts as {}; anything but an object is refused.
  static Result<CommandArgs> parse(std::string_view command, std::string_view args_json);

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // Any JSON number, read as a real.
  Result<std::optional<double>> optional_number(std::string_view key) const;
  // A JSON integer from 0 up; a negative or fractional number is refused.
  Result<std::uint64_t> unsigned_int(std::string_view key) const;
  Result<std::optional<std::uint64_t>> optional_unsigned(std::string_view key) const;
  Result<std::optional<std::uint16_t>> optional_port(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  Result<std::optional<std::vector<std::string>>> optional_text_list(std::string_view key) const;
  // The raw value (null when absent), for records that have readers of their own.
  const JsonValue* raw(std::string_view key) const;

  // The parse into a JSON value keeps the last of two equal keys; records read from an
  // argument (the detection result) must refuse them instead. The first key that occurs twice
  // in one object anywhere inside the value of `key`, or nothing.
  std::optional<std::string> repeated_key_inside(std::string_view key) const;

  // The invalid-arguments message for `key` with `reason`.
  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  CommandArgs(std::string command, JsonValue object, std::string text)
      : command_(std::move(command)), object_(std::move(object)), text_(std::move(text)) {}
  Result<std::optional<std::uint64_t>> unsigned_in_range(std::string_view key, std::uint64_t max,
                                                         std::string_view type_name,
                                                         bool required) const;

  std::string command_;
  JsonValue object_;
  std::string text_;  // the argument text, known to be valid JSON
};

}  // namespace tavrin
