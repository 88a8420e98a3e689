#pragma once
// What the phone overlay shows: the selected metric keys and the last detection result passed on
// by the tester. Held in AppState behind its own lock; the overlay link works on copies.
#include <array>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// Defined with render-resolution detection; held here by shared pointer, read-only once stored.
struct RenderResolution;

inline constexpr std::array<std::string_view, 19> KNOWN_OVERLAY_METRIC_KEYS = {
    "fps",    "renderfps", "displayfps", "framegen", "wastedrender", "refreshrate", "fps1low",
    "source_frame_time", "frame_time", "jank", "cpu", "appcpu", "cpufreq", "gpu", "cputemp",
    "power", "appmem", "net", "render"};

struct OverlayConfig {
  std::set<std::string> selected_metrics;
  std::shared_ptr<const RenderResolution> render_resolution;  // null: none
};

OverlayConfig default_overlay_config();

// The members of the list that equal a known key (case counts), each once.
std::set<std::string> filter_known_metric_keys(const std::vector<std::string>& keys);

}  // namespace tavrin
