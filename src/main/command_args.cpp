/*
 * Turns a command's argument text into a JSON object and reads typed values from it by key; each
 * reader returns the invalid-arguments message through invalid() on the first problem. parse keeps
 * the original text next to the parsed object, so repeated_key_inside can rescan it for duplicate
 * keys that the parsed object has already merged. The unsigned readers share unsigned_in_range,
 * and differ only in ceiling, type name and whether the key is required.
 */
#include "main/command_args.h"

#include <set>
#include <vector>

#include "main/command_table.h"

namespace tavrin {

namespace {

constexpr std::string_view EXPECT_STRING = "a string";
constexpr std::string_view EXPECT_BOOL = "a boolean";
constexpr std::string_view EXPECT_SEQUENCE = "a sequence";

// Reasons in the JSON reader's form: invalid_type for the wrong kind of value, invalid_value for
// the right kind out of range.
std::string invalid_type(const JsonValue& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const JsonValue& found, std::string_view expected) {
  return "invalid value: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

// Blank means only space, tab, CR or LF; an empty view is blank too.
bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

Result<CommandArgs> CommandArgs::parse(std::string_view command, std::string_view args_json) {
  if (args_json.size() > COMMAND_ARGS_MAX_BYTES) {
    return fail(arguments_too_large_message(command, args_json.size()));
  }
  // Blank text gets the stored text "{}" so repeated_key_inside walks a valid empty object.
  if (is_blank(args_json)) return CommandArgs(std::string(command), JsonValue::object(), "{}");
  Result<JsonValue> parsed = parse_json_text_overflow_infinite(args_json);
  // Parse errors and a non-object top level name no key, since no key has been read yet.
  if (!parsed.ok()) return fail(invalid_arguments_message(command, "", parsed.error()));
  if (!parsed.value().is_object()) {
    return fail(invalid_arguments_message(command, "", invalid_type(parsed.value(), "a map")));
  }
  return CommandArgs(std::string(command), std::move(parsed.value()), std::string(args_json));
}

std::string CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return invalid_arguments_message(command_, key, reason);
}

const JsonValue* CommandArgs::raw(std::string_view key) const { return object_.find(key); }

Result<std::string> CommandArgs::text(std::string_view key) const {
  const JsonValue* v = raw(key);
  if (v == nullptr) return fail(invalid(key, missing_field(key)));
  if (!v->is_string()) return fail(invalid(key, invalid_type(*v, EXPECT_STRING)));
  return v->as_string();
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  const JsonValue* v = raw(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return fail(invalid(key, invalid_type(*v, EXPECT_STRING)));
  return std::optional<std::string>(v->as_string());
}

Result<std::optional<double>> CommandArgs::optional_number(std::string_view key) const {
  const JsonValue* v = raw(key);
  if (v == nullptr || v->is_null()) return std::optional<double>();
  if (!v->is_number()) return fail(invalid(key, invalid_type(*v, JSON_F64)));
  return std::optional<double>(v->number_as_real());
}

Result<std::optional<std::uint64_t>> CommandArgs::unsigned_in_range(
    std::string_view key, std::uint64_t max, std::string_view type_name, bool required) const {
  const JsonValue* v = raw(key);
  // For a required key only absence counts as missing; an explicit null reaches the switch and is
  // refused by type, e.g. {"n": null} for unsigned_int.
  if (v == nullptr || (!required && v->is_null())) {
    if (required) return fail(invalid(key, missing_field(key)));
    return std::optional<std::uint64_t>();
  }
  switch (v->kind()) {
    case JsonValue::Kind::unsigned_int:
      // Example: with max UINT16_MAX, 70000 is the right kind but too large, so it is an invalid
      // value, not an invalid type.
      if (v->as_unsigned() > max) return fail(invalid(key, invalid_value(*v, type_name)));
      return std::optional<std::uint64_t>(v->as_unsigned());
    case JsonValue::Kind::negative_int:
      return fail(invalid(key, invalid_value(*v, type_name)));
    default:
      // A fraction, an exponent or an integer beyond 64 bits is a real: refused by type.
      return fail(invalid(key, invalid_type(*v, type_name)));
  }
}

Result<std::uint64_t> CommandArgs::unsigned_int(std::string_view key) const {
  auto r = unsigned_in_range(key, UINT64_MAX, JSON_U64, true);
  if (!r.ok()) return fail(r.error());
  return *r.value();
}

Result<std::optional<std::uint64_t>> CommandArgs::optional_unsigned(std::string_view key) const {
  return unsigned_in_range(key, UINT64_MAX, JSON_U64, false);
}

Result<std::optional<std::uint16_t>> CommandArgs::optional_port(std::string_view key) const {
  auto r = unsigned_in_range(key, UINT16_MAX, JSON_U16, false);
  if (!r.ok()) return fail(r.error());
  if (!r.value()) return std::optional<std::uint16_t>();
  // The cast cannot truncate: the range check already held the value to UINT16_MAX.
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(*r.value()));
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
  const JsonValue* v = raw(key);
  if (v == nullptr) return fail(invalid(key, missing_field(key)));
  if (!v->is_bool()) return fail(invalid(key, invalid_type(*v, EXPECT_BOOL)));
  return v->as_bool();
}

Result<std::vector<std::string>> CommandArgs::text_list(std::string_view key) const {
  const JsonValue* v = raw(key);
  if (v == nullptr) return fail(invalid(key, missing_field(key)));
  if (!v->is_array()) return fail(invalid(key, invalid_type(*v, EXPECT_SEQUENCE)));
  std::vector<std::string> out;
  out.reserve(v->as_array().size());
  for (const JsonValue& e : v->as_array()) {
    if (!e.is_string()) return fail(invalid(key, invalid_type(e, EXPECT_STRING)));
    out.push_back(e.as_string());
  }
  return out;
}

Result<std::optional<std::vector<std::string>>> CommandArgs::optional_text_list(
    std::string_view key) const {
  const JsonValue* v = raw(key);
  // Null or absent reads as no list; otherwise text_list reads the key again, so its messages
  // apply unchanged.
  if (v == nullptr || v->is_null()) return std::optional<std::vector<std::string>>();
  auto r = text_list(key);
  if (!r.ok()) return fail(r.error());
  return std::optional<std::vector<std::string>>(std::move(r.value()));
}

// Scans text_ keeping one frame per open object or array; only frames inside the value of the
// top-level `key` record their keys.
std::optional<std::string> CommandArgs::repeated_key_inside(std::string_view key) const {
  // A walk over text that already parsed: only strings and brackets need attention.
  struct Frame {
    bool is_object = false;
    // True in an object when the next string is a key: at its opening brace and after each comma.
    bool expect_key = false;
    bool checked = false;  // inside the value of `key`
    std::set<std::string> keys;
  };
  std::vector<Frame> stack;
  bool value_is_checked = false;  // the next value opened belongs to `key`
  const std::string_view t = text_;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '{' || c == '[') {
      Frame f;
      f.is_object = c == '{';
      f.expect_key = f.is_object;
      // A frame is checked when it is the value of `key` itself or nested anywhere inside one.
      f.checked = value_is_checked || (!stack.empty() && stack.back().checked);
      stack.push_back(std::move(f));
      value_is_checked = false;
    } else if (c == '}' || c == ']') {
      if (!stack.empty()) stack.pop_back();
    } else if (c == ',') {
      if (!stack.empty() && stack.back().is_object) stack.back().expect_key = true;
      value_is_checked = false;
    } else if (c == '"') {
      std::size_t end = i + 1;
      while (end < t.size() && t[end] != '"') end += t[end] == '\\' ? 2 : 1;
      if (!stack.empty() && stack.back().is_object && stack.back().expect_key) {
        Frame& f = stack.back();
        f.expect_key = false;
        // The key is decoded through the JSON parser so escaped and plain spellings of one name
        // compare equal; the raw text is the fallback.
        Result<JsonValue> name = parse_json_text(t.substr(i, end + 1 - i));
        std::string k = name.ok() && name.value().is_string() ? name.value().as_string()
                                                              : std::string(t.substr(i, end + 1 - i));
        if (f.checked && !f.keys.insert(k).second) return k;
        // Only a key of the outermost object marks its value; the mark is taken by the next
        // opening bracket or cleared by the next comma.
        value_is_checked = stack.size() == 1 && k == key;
      }
      i = end;
    }
  }
  return std::nullopt;
}

}  // namespace tavrin
