/*
 * Supplies the default overlay selection and filters requested metric keys against the known list.
 */
#include "state/overlay_config.h"

#include <algorithm>

namespace tavrin {

OverlayConfig default_overlay_config() {
  OverlayConfig config;
  config.selected_metrics = {"fps", "fps1low", "cpu", "appcpu", "cputemp"};
  return config;
}

// Unknown keys are dropped silently and duplicates merge: {"fps","FPS","fps"} gives {"fps"}.
std::set<std::string> filter_known_metric_keys(const std::vector<std::string>& keys) {
  std::set<std::string> out;
  for (const std::string& key : keys) {
    if (std::find(KNOWN_OVERLAY_METRIC_KEYS.begin(), KNOWN_OVERLAY_METRIC_KEYS.end(), key) !=
        KNOWN_OVERLAY_METRIC_KEYS.end()) {
      out.insert(key);
    }
  }
  return out;
}

}  // namespace tavrin
