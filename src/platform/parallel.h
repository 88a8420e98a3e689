#pragma once
// One piece of work split over a few threads for the length of a call (reading a long journal,
// writing a long record). Nothing outlives the call.
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace tavrin {

// The processors this process may run on (at least 1).
std::size_t available_processors();

// Calls work(begin, end) for consecutive ranges that cover [0, count): one range per thread, at
// most max_threads (and available_processors()) of them, each at least min_per_range items long.
// The first range runs on the calling thread; all are done when this returns. A thread that cannot
// be started leaves its range to the calling thread. work must not throw.
void for_each_range_in_parallel(std::size_t count, std::size_t max_threads, std::size_t min_per_range,
                                const std::function<void(std::size_t begin, std::size_t end)>& work);

// The same split, with every range on a thread of its own, so that the caller can do something
// else meanwhile; wait() (or the destructor) returns once all ranges are done. A range whose
// thread cannot be started runs in wait().
class ParallelRanges {
 public:
  ParallelRanges(std::size_t count, std::size_t max_threads, std::size_t min_per_range,
                 std::function<void(std::size_t begin, std::size_t end)> work);
  ParallelRanges(const ParallelRanges&) = delete;
  ParallelRanges& operator=(const ParallelRanges&) = delete;
  ~ParallelRanges() { wait(); }
  void wait();

 private:
  std::function<void(std::size_t, std::size_t)> work_;
  std::vector<std::thread> threads_;
  std::vector<std::pair<std::size_t, std::size_t>> left_over_;
};

}  // namespace tavrin
