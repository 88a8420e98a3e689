#pragma once
// The bodies behind the command table. Each reads its arguments in table order, then runs.
#include <string>
#include <string_view>

#include "main/command_args.h"
#include "platform/result.h"

namespace tavrin {

struct AppState;

using CommandBody = Result<std::string> (*)(AppState& state, const CommandArgs& args);

// The body of a command of the table; nullptr for a name outside it.
CommandBody find_command_body(std::string_view name);

inline constexpr std::string_view CLEAR_WHILE_MONITORING = "请先停止采集再清空数据";

}  // namespace tavrin
