/*
 * Turns a run's samples into one PerfSummary. summarize walks the samples supplied by a for_each
 * callable, skips warmup, and decides validity once per sample with counted_metric_validity. Each
 * metric's mean or maximum takes only the samples where that metric is valid, while CPU, battery
 * temperature and network take every formal sample. The 1% low comes from frame times merged in
 * FrameTimeTotals; failing that, it uses the last sample's own figure or the fps values, which
 * needs a second pass, so for_each must be callable twice. The three public entry points differ
 * only in how they iterate.
 */
#include "recording/summary/run_summary.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "recording/summary/metric_validity.h"

namespace tavrin {
namespace {

struct Mean {
  double sum = 0.0;
  std::uint64_t count = 0;
  void add(double v) {
    sum += v;
    ++count;
  }
  // An empty mean gives 0, so a metric with no valid sample reports 0 rather than dividing by
  // zero.
  double value() const { return count == 0 ? 0.0 : sum / static_cast<double>(count); }
};

// Starts at 0 and skips NaN, so negative readings never raise it and an all-negative series
// reports 0.
struct Max {
  double value = 0.0;
  void add(double v) {
    if (!std::isnan(v) && v > value) value = v;
  }
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

}  // namespace

double one_percent_low(std::span<const double> values) {
  std::vector<double> finite;
  finite.reserve(values.size());
  for (double v : values) {
    if (std::isfinite(v)) finite.push_back(v);
  }
  if (finite.empty()) return 0.0;
  const std::size_t n = finite.size();
  // k is the ceiling of n/100 with a floor of one. For example, n = 250 gives k = 3, the mean of
  // the three smallest values, and n = 1 gives k = 1.
  const std::size_t k = std::max<std::size_t>(1, (n + 99) / 100);
  // Only the first k values need ordering; partial_sort puts the k smallest there in ascending
  // order.
  std::partial_sort(finite.begin(), finite.begin() + static_cast<std::ptrdiff_t>(k), finite.end());
  double sum = 0.0;
  for (std::size_t i = 0; i < k; ++i) sum += finite[i];
  return sum / static_cast<double>(k);
}

namespace {

// Frame-time histogram totals over many samples: microseconds to frame count, in an
// open-addressed table (a run has some thousand distinct frame times, so the table stays in
// cache and nothing is allocated per sample). The hash multiplier is drawn once per process,
// so frame times read from a crafted record cannot be chosen to collide.
class FrameTimeTotals {
 public:
  using Entry = std::pair<std::uint64_t, std::uint64_t>;

  // Starts with 1024 slots; shift 54 keeps the top 10 bits of the hashed product as the slot
  // index.
  FrameTimeTotals() : slots_(INITIAL_SLOTS), shift_(64 - INITIAL_SLOT_BITS) {}

  void add_sample(const U64CountMap& counts) {
    for (const auto [key, count] : counts) {
      // This skip also keeps the table's rule that a stored count is never 0, since 0 marks an
      // empty slot.
      if (count == 0) continue;  // an empty bucket adds no frame and no weight
      total_ = saturating_add(total_, count);
      add(key, count);
    }
  }

  std::uint64_t total() const { return total_; }

  // Every key once, ascending.
  std::vector<Entry> entries() const {
    std::vector<Entry> out;
    out.reserve(used_);
    for (const Entry& e : slots_) {
      if (e.second != 0) out.push_back(e);
    }
    // Ascending order lets summarize walk back from the largest frame time.
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
    return out;
  }

 private:
  static constexpr unsigned INITIAL_SLOT_BITS = 10;
  static constexpr std::size_t INITIAL_SLOTS = std::size_t{1} << INITIAL_SLOT_BITS;

  static std::uint64_t multiplier() {
    static const std::uint64_t m = [] {
      static int anchor;
      std::uint64_t x = static_cast<std::uint64_t>(
                            std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        reinterpret_cast<std::uintptr_t>(&anchor);
      // splitmix64's finaliser spreads the seed over every bit.
      x += 0x9E3779B97F4A7C15u;
      x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
      x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
      // Setting the low bit makes the multiplier odd, so multiplying by it is a bijection on
      // 64-bit keys.
      return (x ^ (x >> 31)) | 1u;
    }();
    return m;
  }

  // Slots hold count 0 when empty: only counts above 0 are ever stored.
  void add(std::uint64_t key, std::uint64_t count) {
    const std::size_t mask = slots_.size() - 1;
    // Multiplicative hashing: the high bits of key times mult_ choose the slot. Linear probing
    // then wraps with mask, which relies on the slot count being a power of two.
    std::size_t at = static_cast<std::size_t>((key * mult_) >> shift_);
    while (slots_[at].second != 0 && slots_[at].first != key) at = (at + 1) & mask;
    Entry& slot = slots_[at];
    if (slot.second != 0) {
      slot.second = saturating_add(slot.second, count);
      return;
    }
    slot = {key, count};
    // Load stays at most one half, so probing always reaches an empty slot; the 513th distinct key
    // in 1024 slots doubles the table to 2048.
    if (++used_ * 2 > slots_.size()) grow();
  }

  void grow() {
    // After the swap, slots_ is the doubled, all-empty table and old holds the previous slots.
    // Decrementing shift_ widens the index by one bit to match, and used_ restarts because
    // reinsertion counts each key again.
    std::vector<Entry> old(slots_.size() * 2);
    old.swap(slots_);
    --shift_;
    used_ = 0;
    for (const Entry& e : old) {
      if (e.second != 0) add(e.first, e.second);
    }
  }

  std::vector<Entry> slots_;
  unsigned shift_;
  std::uint64_t mult_ = multiplier();
  std::size_t used_ = 0;
  std::uint64_t total_ = 0;
};

bool has(std::uint32_t valid, CountedMetric m) { return (valid >> m) & 1u; }

// for_each(f) calls f once per selected sample, in run order; it may be called more than once.
template <class ForEach>
PerfSummary summarize(const ForEach& for_each, bool window_given) {
  PerfSummary out{};
  std::uint64_t formal = 0;
  // Holds the address of the caller's sample, not a copy; for_each passes references, so it stays
  // valid until summarize returns.
  const PerformanceMetrics* last = nullptr;
  std::uint32_t last_valid = 0;
  std::uint64_t counts[COUNTED_METRIC_COUNT] = {};

  std::uint64_t frames = 0;
  std::uint64_t presentation = 0;
  Mean fps, display_fps, frame_time, ratio, confidence;
  double fps_min = 0.0;
  std::uint32_t jank_total = 0;
  std::uint64_t janky = 0;
  std::uint64_t interpolated = 0;
  FrameTimeTotals histogram;

  Mean render, source, source_ft, wasted, app_cpu, app_mem, power;
  Max wasted_max, cpu_temp_max;
  std::uint64_t overrender = 0;
  std::uint64_t app_mem_max = 0;
  Mean cpu, net_rx, net_tx;
  Max cpu_max, bat_temp_max;

  for_each([&](const PerformanceMetrics& s) {
    // Warmup samples count nowhere, not even in samples.
    if (s.warmup) return;
    ++formal;
    const std::uint32_t valid = counted_metric_validity(s);
    last = &s;
    last_valid = valid;
    for (unsigned m = 0; m < COUNTED_METRIC_COUNT; ++m) counts[m] += (valid >> m) & 1u;

    // Only fps-valid samples feed the frame statistics and the histogram, so the histogram's total
    // covers those samples' frames alone.
    if (has(valid, COUNTED_FPS)) {
      ++frames;
      presentation += s.fps_basis == "presentation" ? 1 : 0;
      fps.add(s.fps);
      if (frames == 1 || s.fps < fps_min) fps_min = s.fps;  // the first of the smallest
      display_fps.add(s.display_fps);
      frame_time.add(s.frame_time);
      jank_total += s.jank;  // wraps as an unsigned 32-bit sum
      janky += s.jank != 0 ? 1 : 0;
      if (s.frame_interpolated) {
        ++interpolated;
        ratio.add(s.frame_interpolation_ratio);
        confidence.add(s.frame_interpolation_confidence);
      }
      histogram.add_sample(s.frame_time_counts);
    }

    if (has(valid, COUNTED_RENDER_FPS)) render.add(s.render_fps);
    if (has(valid, COUNTED_SOURCE_FPS)) source.add(s.source_fps);
    if (has(valid, COUNTED_SOURCE_FRAME_TIME)) source_ft.add(s.source_frame_time);
    if (has(valid, COUNTED_WASTED_RENDER_RATE)) {
      wasted.add(s.wasted_render_rate);
      wasted_max.add(s.wasted_render_rate);
      overrender += s.overrendering ? 1 : 0;
    }
    if (has(valid, COUNTED_APP_CPU_USAGE)) app_cpu.add(s.app_cpu_usage);
    if (has(valid, COUNTED_APP_MEM)) {
      app_mem.add(static_cast<double>(s.app_mem));
      app_mem_max = std::max<std::uint64_t>(app_mem_max, s.app_mem);
    }
    if (has(valid, COUNTED_CPU_TEMP)) cpu_temp_max.add(s.cpu_temp);
    if (has(valid, COUNTED_POWER_MW)) power.add(s.power_mw);
    // These five take every formal sample, with no validity check.
    cpu.add(s.cpu_usage);
    cpu_max.add(s.cpu_usage);
    bat_temp_max.add(s.bat_temp);
    net_rx.add(s.net_rx_speed);
    net_tx.add(s.net_tx_speed);
  });
  // With no formal sample, every field keeps its default, including samples = 0.
  if (formal == 0) return out;

  out.samples = formal;
  for (unsigned m = 0; m < COUNTED_METRIC_COUNT; ++m) {
    out.metric_samples.set(COUNTED_METRIC_NAMES[m], counts[m]);
  }
  // presentation also equals frames when no sample had valid fps, both being 0, so that case
  // reports "presentation".
  out.fps_basis = presentation == frames ? "presentation"
                  : presentation > 0     ? "mixed"
                                         : "legacy";
  out.fps_avg = fps.value();
  out.fps_min = fps_min;
  out.display_fps_avg = display_fps.value();
  out.frame_time_avg = frame_time.value();
  out.jank_total = jank_total;
  // The percentage of fps-valid samples with any jank: 3 janky samples out of 200 gives 1.5.
  out.stutter = frames == 0 ? 0.0
                            : static_cast<double>(janky) / static_cast<double>(frames) * 100.0;
  out.interpolated_samples = interpolated;
  out.interpolation_ratio_avg = ratio.value();
  out.interpolation_confidence_avg = confidence.value();

  const std::uint64_t power_valid = counts[COUNTED_POWER_MW];
  out.render_fps_avg = render.value();
  out.source_fps_avg = source.value();
  out.source_frame_time_avg = source_ft.value();
  out.wasted_render_rate_avg = wasted.value();
  out.wasted_render_rate_max = wasted_max.value;
  out.overrender_samples = overrender;
  out.app_cpu_avg = app_cpu.value();
  out.app_mem_avg = app_mem.value();
  out.app_mem_max = static_cast<double>(app_mem_max);
  out.cpu_temp_max = cpu_temp_max.value;
  out.power_valid_samples = power_valid;
  // formal is above zero here, so the division is defined; 90 valid out of 120 gives 75.
  out.power_coverage = static_cast<double>(power_valid) / static_cast<double>(out.samples) * 100.0;
  out.power_avg = power.value();
  out.cpu_avg = cpu.value();
  out.cpu_max = cpu_max.value;
  out.bat_temp_max = bat_temp_max.value;
  out.net_rx_avg = net_rx.value();
  out.net_tx_avg = net_tx.value();

  const std::uint64_t total_frames = histogram.total();
  if (total_frames > 0) {
    // The slowest 1% of all frames: the largest frame times first.
    const std::uint64_t wanted = total_frames / 100 + (total_frames % 100 != 0 ? 1 : 0);
    const std::vector<FrameTimeTotals::Entry> merged = histogram.entries();
    std::uint64_t taken = 0;
    double sum = 0.0;
    // Takes frames from the slowest frame time down. With {16000: 240, 33000: 8, 50000: 2}, it
    // takes 2 at 50000 and 1 at 33000, a sum of 133000 µs. That gives 3 × 10^6 / 133000 ≈ 22.6.
    for (auto it = merged.rbegin(); it != merged.rend() && taken < wanted; ++it) {
      const std::uint64_t take = std::min(it->second, wanted - taken);
      sum += static_cast<double>(it->first) * static_cast<double>(take);
      taken += take;
    }
    out.fps_1pct_low = static_cast<double>(wanted) * 1'000'000.0 / sum;
    out.fps_low_method = out.fps_basis == "presentation" ? "present_frame" : "frame";
  } else if (!window_given && has(last_valid, COUNTED_FPS) && last->fps_1pct_low > 0) {
    out.fps_1pct_low = last->fps_1pct_low;
    out.fps_low_method = "legacy";
  } else {
    std::vector<double> fps_values;
    fps_values.reserve(frames);
    // A second pass through for_each, using the text-based metric_is_valid, which gives the same
    // verdict as the bit mask.
    for_each([&](const PerformanceMetrics& s) {
      if (!s.warmup && metric_is_valid(s, "fps")) fps_values.push_back(s.fps);
    });
    out.fps_1pct_low = one_percent_low(fps_values);
    out.fps_low_method = "sample";
  }
  make_perf_summary_finite(out);
  return out;
}

}  // namespace

PerfSummary summarize_metrics(const std::vector<const PerformanceMetrics*>& samples,
                              bool window_given) {
  return summarize(
      [&](const auto& f) {
        // Each pointer is dereferenced, so none may be null.
        for (const PerformanceMetrics* s : samples) f(*s);
      },
      window_given);
}

PerfSummary summarize_metrics(std::span<const PerformanceMetrics> samples, bool window_given) {
  return summarize(
      [&](const auto& f) {
        for (const PerformanceMetrics& s : samples) f(s);
      },
      window_given);
}

PerfSummary samples_in_window(std::span<const PerformanceMetrics> samples,
                              std::optional<std::uint64_t> start,
                              std::optional<std::uint64_t> end) {
  return summarize(
      [&](const auto& f) {
        for (const PerformanceMetrics& s : samples) {
          // Both bounds are inclusive: start 1000 and end 2000 keep timestamps 1000 and 2000. A
          // missing bound drops its check.
          if (start && s.timestamp < *start) continue;
          if (end && s.timestamp > *end) continue;
          f(s);
        }
      },
      start.has_value() || end.has_value());
}

}  // namespace tavrin
