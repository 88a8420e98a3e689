#pragma once
// Diagnostic lines: "[collector] " + text on standard error, and the window event "diag".
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin {

struct AppState;

// Never fails towards its caller; callable from any thread.
void emit_diag(AppState& state, std::string_view text);

// The "diag" payload {"msg":...,"ts":...}.
std::string diag_payload(std::string_view text, std::uint64_t ts_ms);

}  // namespace tavrin
