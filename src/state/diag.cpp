/*
 * Writes each diagnostic as a prefixed, newline-terminated line on standard error, then sends the
 * same text as a "diag" event, JSON-encoded and stamped with the wall clock in milliseconds.
 */
#include "state/diag.h"

#include <chrono>
#include <cstdio>

#include "state/app_state.h"

namespace tavrin {
namespace {

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

std::uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch gives 0 instead of wrapping to a huge unsigned value.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

// For example, text a"b with ts_ms 5 gives {"msg":"a\"b","ts":5}.
std::string diag_payload(std::string_view text, std::uint64_t ts_ms) {
  std::string out = "{\"msg\":";
  append_json_string(out, text);
  out += ",\"ts\":";
  out += std::to_string(ts_ms);
  out.push_back('}');
  return out;
}

void emit_diag(AppState& state, std::string_view text) {
  std::string line = "[collector] ";
  line.append(text);
  line.push_back('\n');
  // Flushed at once, so the line is out before the event is sent.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  state.emit_event("diag", diag_payload(text, wall_clock_ms()));
}

}  // namespace tavrin
