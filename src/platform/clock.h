#pragma once
// Wall clock and monotonic clock in the units the rest of the system uses.
#include <chrono>
#include <cstdint>

namespace tavrin {

using MonotonicClock = std::chrono::steady_clock;
using MonotonicTime = MonotonicClock::time_point;

// Milliseconds since 1970-01-01 UTC; 0 when the clock reads earlier than that.
uint64_t now_ms();

// Whole seconds since 1970-01-01 UTC, fractions cut off; 0 before 1970.
uint64_t unix_time_secs();

// Same as unix_time_secs, for a given wall-clock reading (testable).
uint64_t unix_time_secs_at(std::chrono::system_clock::time_point t);

inline MonotonicTime monotonic_now() { return MonotonicClock::now(); }

}  // namespace tavrin
