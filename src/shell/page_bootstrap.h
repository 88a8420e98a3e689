#pragma once
// The script placed in the page before any of its own scripts: it defines the one global object
// window.__TAVRIN_BRIDGE__ over the web channel (see docs/bridge.md).
#include <string_view>

namespace tavrin::shell {

extern const std::string_view PAGE_BOOTSTRAP_SCRIPT;

}  // namespace tavrin::shell
