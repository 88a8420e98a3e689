#pragma once
// Decoding of the shell collector's output: marker-delimited blocks of KEY=value lines, turned
// into one sample per block with rates from the differences between consecutive blocks, merged
// with the latest figures of the PC frame-rate detector.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/performance_metrics.h"

namespace tavrin {

inline constexpr std::string_view SHELL_BLOCK_START = "===TAVRIN_DATA_START===";
inline constexpr std::string_view SHELL_BLOCK_END = "===TAVRIN_DATA_END===";
inline constexpr std::uint64_t DETECTOR_FRESH_MS = 5000;
// A block of the collector is a few kilobytes; anything far beyond is not a block of ours.
inline constexpr std::size_t SHELL_BLOCK_MAX_BYTES = 1024 * 1024;

// The PC frame-rate detector's newest figures with the frame times and janks no block has taken
// yet, shared by the detector's reader (applies each line) and the shell stream reader (copies the
// figures, and takes jank and frame times).
struct FpsDetectStats {
  std::vector<double> frame_times;  // every line's since the last block took them
  std::string pkg;
  double fps = 0;
  double render_fps = 0;
  double frame_time = 0;
  std::uint32_t jank = 0;  // summed like frame_times
  bool valid = false;
  std::uint64_t updated_at = 0;  // ms since 1970 when the last line was applied; 0 = none yet
};

struct SharedFpsDetectStats {
  std::mutex mutex;
  FpsDetectStats stats;
};

// Frame times held for the blocks at most: far more than the detector sends between two blocks
// (240 Hz for seven minutes), so only a reader that stopped taking them ever reaches it.
inline constexpr std::size_t DETECTOR_PENDING_FRAME_TIMES_MAX = 100000;

// Applies one detector line to the shared record: the figures become the line's, while its frame
// times and janks are added to those no block has taken yet, so that every frame and jank the
// detector saw reaches exactly one sample however lines and blocks interleave. Beyond
// DETECTOR_PENDING_FRAME_TIMES_MAX the oldest frame times go.
void apply_fps_detect_line(FpsDetectStats& shared, FpsDetectStats line);

// One detector line; nothing when it is not JSON. A JSON value that is not an object reads as
// an object without keys. updated_at is left 0 for the caller to stamp.
std::optional<FpsDetectStats> parse_fps_detect_line(std::string_view line);

struct CoreJiffies {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};

// What the reader keeps from one block to the next.
struct ShellStreamState {
  bool in_block = false;
  std::string block_text;
  std::vector<CoreJiffies> prev_cores;
  std::uint64_t prev_total_jiffies = 0;
  std::uint64_t prev_app_jiffies = 0;
  std::string tracked_package;
  std::uint64_t prev_rx_bytes = 0;
  std::uint64_t prev_tx_bytes = 0;
  std::uint64_t prev_timestamp = 0;
};

// Feeds one line of output (line feed already removed). Answers true when the line closed a
// block; state.block_text then holds it.
bool feed_shell_line(ShellStreamState& state, std::string_view line);

// Turns a closed block into a sample, or nothing when the block lacks a usable TIMESTAMP or
// CPU_STAT (the detector's figures are then left untouched). now_ms ages the detector's figures.
std::optional<PerformanceMetrics> parse_shell_block(ShellStreamState& state,
                                                    SharedFpsDetectStats& detector,
                                                    std::uint64_t now_ms);

// Small text helpers of the block format.
std::optional<std::string_view> find_total_pss_line(std::string_view text);
std::optional<std::string_view> third_whitespace_token(std::string_view text);

}  // namespace tavrin
