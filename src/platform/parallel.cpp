/*
 * Splits an index range [0, count) into near-equal consecutive pieces and runs them on short-lived
 * std::threads. In for_each_range_in_parallel the caller takes the first piece; in ParallelRanges
 * every piece gets a thread, and wait() joins them all. range_count picks the number of pieces
 * from the processor count, the thread limit and the minimum piece size.
 */
#include "platform/parallel.h"

#include <sched.h>

#include <algorithm>
#include <system_error>

namespace tavrin {
namespace {

std::size_t range_count(std::size_t count, std::size_t max_threads, std::size_t min_per_range) {
  std::size_t ranges = std::min(max_threads, available_processors());
  // Example: count 10 with min_per_range 4 allows at most 2 ranges. A count below min_per_range
  // gives 0, which is raised to 1 so the work still runs.
  ranges = std::min(ranges, count / std::max<std::size_t>(min_per_range, 1));
  return std::max<std::size_t>(ranges, 1);
}

}  // namespace

std::size_t available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask may allow fewer processors than the machine has. When it cannot be read,
  // hardware_concurrency is used, and its 0 for "unknown" becomes 1.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void for_each_range_in_parallel(std::size_t count, std::size_t max_threads, std::size_t min_per_range,
                                const std::function<void(std::size_t, std::size_t)>& work) {
  if (count == 0) return;
  const std::size_t ranges = range_count(count, max_threads, min_per_range);
  if (ranges == 1) {
    work(0, count);
    return;
  }
  // The first range is the calling thread's; the others start on threads of their own.
  ParallelRanges rest(count - count / ranges, ranges - 1, 1, [&](std::size_t begin, std::size_t end) {
    work(count / ranges + begin, count / ranges + end);
  });
  // The caller takes the floor share, count / ranges. The remaining items were split again by
  // ParallelRanges and shifted by that offset: count 10 in 3 ranges gives the caller 0-3 and the
  // threads 3-6 and 6-10.
  work(0, count / ranges);
  rest.wait();
}

ParallelRanges::ParallelRanges(std::size_t count, std::size_t max_threads, std::size_t min_per_range,
                               std::function<void(std::size_t, std::size_t)> work)
    : work_(std::move(work)) {
  if (count == 0) return;
  const std::size_t ranges = range_count(count, max_threads, min_per_range);
  threads_.reserve(ranges);
  for (std::size_t r = 0; r < ranges; ++r) {
    // Integer division spreads the remainder: count 10 in 3 ranges gives 0-3, 3-6 and 6-10.
    const std::size_t begin = count * r / ranges;
    const std::size_t end = count * (r + 1) / ranges;
    try {
      threads_.emplace_back(work_, begin, end);
    } catch (const std::system_error&) {
      left_over_.emplace_back(begin, end);
    }
  }
}

void ParallelRanges::wait() {
  for (auto [begin, end] : left_over_) work_(begin, end);
  left_over_.clear();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

}  // namespace tavrin
