#pragma once
// The overlay link thread: once a second the run's status line and, while a run records, the
// selected live figures of the newest sample go to the phone; the phone's requests come back as
// "mobile-command" events. The thread ends by itself once (serial, port) no longer owns the link.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"
#include "records/performance_metrics.h"
#include "state/overlay_config.h"

namespace tavrin {

struct AppState;

inline constexpr std::string_view OVERLAY_LINE_SEPARATOR = ";;";
inline constexpr std::chrono::milliseconds OVERLAY_CYCLE_MS{1000};
// How often the sleeping thread looks whether its link was taken away.
inline constexpr std::chrono::milliseconds OVERLAY_OWNER_POLL_MS{50};

// Number texts of the metric lines: one decimal, whole, with ties to the even digit; NaN, inf
// and -inf for non-finite values.
std::string overlay_fixed1(double value);
std::string overlay_whole(double value);

bool is_frame_metric_label(std::string_view text);

// The texts of the selected metrics for one sample, in the phone's order, with the frame-rate
// texts replaced by "帧率 暂不可用" when the sample marks "fps" invalid. Empty: nothing to send.
std::vector<std::string> overlay_metric_texts(const PerformanceMetrics& sample, const OverlayConfig& config);
std::string overlay_metric_line(const PerformanceMetrics& sample, const OverlayConfig& config);

// The status line: {"app","message","phase","result","sample_age_secs","type":"status"}.
std::string overlay_status_line(std::string_view app, std::string_view message, std::string_view phase,
                                const JsonValue& result, std::optional<std::uint64_t> sample_age_secs);

// The "mobile-command" payload {"action","id","serial"}.
std::string mobile_command_event_payload(std::string_view action, std::string_view id, std::string_view serial);

// Starts the link thread of (serial, port). The state must outlive it: join_overlay_link_threads
// waits for every thread of a state whose owner slot was emptied.
void start_overlay_link_thread(AppState& state, const std::string& serial, std::uint16_t port);

// Waits until no link thread of this state runs any more (each ends at its next owner check
// once the owner slot changed). Threads that already ended are reaped.
void join_overlay_link_threads(AppState& state);

// Link threads alive in this process (for tests).
std::size_t running_overlay_link_threads();

}  // namespace tavrin
