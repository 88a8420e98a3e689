#pragma once
// A pool of worker threads that grows when every worker is busy (up to max_threads) and lets the
// extra workers go after they have been idle for a while. Tasks run in no fixed order.
//
// Why it grows: pool commands may block their worker for a long time (a run start waits up to
// 25 s for its first sample, a trace runs for minutes), and the front end's two-second history
// polls must never wait behind them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrin {

class TaskPool {
 public:
  TaskPool(std::string name, std::size_t min_threads, std::size_t max_threads,
           std::chrono::milliseconds idle_timeout);
  // Runs the tasks already queued, then joins every worker.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void submit(std::function<void()> task);

  std::size_t thread_count() const;
  std::size_t busy_count() const;
  std::size_t queued_count() const;

 private:
  void worker_loop();
  void start_worker_locked();

  const std::string name_;
  const std::size_t min_threads_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;          // every worker ever started and not yet joined
  std::vector<std::thread::id> finished_;     // workers that left and wait to be joined
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tavrin
