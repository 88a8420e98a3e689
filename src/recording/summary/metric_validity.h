#pragma once
// Whether one metric of one sample may be counted (summaries, the phone overlay).
#include <string_view>

#include "records/performance_metrics.h"

namespace tavrin {

// Pure: never fails, takes no lock. Names are compared byte for byte.
bool metric_is_valid(const PerformanceMetrics& sample, std::string_view name);

// Replaces every real that is not finite with 0 so that the sample always reads back from a
// journal or record (the readers refuse null). A power reading that was not finite is also
// marked invalid, so it still never counts.
void sanitize_performance_metrics(PerformanceMetrics& sample);

}  // namespace tavrin
