#pragma once
// The run-level frame-rate figures the per-sample step attaches to every sample whose frame rate
// is valid: the target frame rate (the rate the app aims at, snapped to a standard rate) and the
// running 1% low of the run so far.
#include <array>
#include <cstdint>
#include <span>

#include "state/app_state.h"

namespace tavrin {

inline constexpr std::array<double, 11> STANDARD_FRAME_RATES = {24,  30,  45,  60,  90, 120,
                                                                 144, 165, 180, 185, 240};
inline constexpr double TARGET_FPS_MIN = 10.0;
inline constexpr double TARGET_FPS_MAX = 1000.0;
inline constexpr std::size_t TARGET_FPS_MIN_VALUES = 5;

// Frame time in ms to whole microseconds, halves away from zero, saturating (16.6667 -> 16667).
std::uint64_t frame_time_key(double frame_time_ms);

// Pure: snaps a measured rate to the standard rate it most likely aims at.
double snap_target_fps(double rate);

// Takes the displayed rate into the window (when plausible) and answers the target frame rate.
// The caller holds the window's lock.
double estimate_target_fps(TargetFpsWindow& window, double display_fps, double refresh_rate);

// Counts the sample's frame times and answers the running 1% low in frames per second. The
// caller holds the accumulator's lock.
double update_running_one_percent_low(FpsLowAccumulator& acc, std::span<const double> frame_times_ms,
                                      double fps);

}  // namespace tavrin
