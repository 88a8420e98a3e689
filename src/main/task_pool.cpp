#include "main/task_pool.h"

#include <algorithm>

namespace tavrin {

TaskPool::TaskPool(std::string name, std::size_t min_threads, std::size_t max_threads,
                   std::chrono::milliseconds idle_timeout)
    : name_(std::move(name)),
      min_threads_(min_threads),
      max_threads_(std::max<std::size_t>(max_threads, std::max<std::size_t>(min_threads, 1))),
      idle_timeout_(idle_timeout) {
  std::lock_guard<std::mutex> lock(mu_);
  for (std::size_t i = 0; i < min_threads_; ++i) start_worker_locked();
}

TaskPool::~TaskPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (std::thread& t : threads) {
    if (t.joinable()) t.join();
  }
}

void TaskPool::start_worker_locked() {
  // Join the workers that left since the last start, so finished threads never pile up.
  for (std::thread::id id : finished_) {
    auto it = std::find_if(threads_.begin(), threads_.end(),
                           [&](const std::thread& t) { return t.get_id() == id; });
    if (it != threads_.end()) {
      it->join();
      threads_.erase(it);
    }
  }
  finished_.clear();
  ++live_;
  threads_.emplace_back([this] { worker_loop(); });
}

void TaskPool::submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(task));
    // Every idle worker is already spoken for by a queued task: start another one.
    if (idle_ < queue_.size() && live_ < max_threads_ && !stopping_) start_worker_locked();
  }
  cv_.notify_one();
}

void TaskPool::worker_loop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ++idle_;
    bool have_task = cv_.wait_for(lock, idle_timeout_, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!have_task && live_ > min_threads_) break;  // idle too long and not needed
    if (queue_.empty()) {
      if (stopping_) break;
      continue;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task answers its own failures; one that throws anyway must not end the worker.
    }
    task = nullptr;  // drop captured state outside the lock
    lock.lock();
  }
  --live_;
  if (!stopping_) finished_.push_back(std::this_thread::get_id());
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return live_;
}

std::size_t TaskPool::busy_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return live_ - idle_;
}

std::size_t TaskPool::queued_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size();
}

}  // namespace tavrin
