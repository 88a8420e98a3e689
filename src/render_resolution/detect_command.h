#pragma once
// The render-resolution tool's command: the target in front, side captures and the uid once,
// three compositor observations 250 ms apart, all within one deadline, then the decision.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/result.h"
#include "records/render_resolution.h"
#include "render_resolution/decision.h"

namespace tavrin {

inline constexpr int DETECTION_DEADLINE_SECS = 24;
inline constexpr int OBSERVATION_GAP_MS = 250;

// The chosen package (the target when given, else the app in front), checked and in front.
Result<std::string> check_target_foreground(const std::optional<std::string>& target, std::string_view foreground);

// The uid that one line of "cmd package list packages -U" gives the target, if any.
std::optional<std::uint32_t> parse_uid_line(std::string_view target_package, std::string_view line);

// An empty or missing target means the app now in front.
Result<RenderResolution> detect_render_resolution(const std::string& serial, const std::optional<std::string>& target_app);

// The same against a given deadline (tests use a short one).
Result<RenderResolution> detect_render_resolution_until(const std::string& serial,
                                                        const std::optional<std::string>& target_app,
                                                        MonotonicTime deadline);

}  // namespace tavrin
