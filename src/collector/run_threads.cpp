/*
 * Starts detached threads and counts how many are alive. The counter is guarded by one mutex, and
 * a condition variable is woken on every change, so a waiter can block until the count reaches
 * zero or a time-out passes.
 */
#include "collector/run_threads.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace tavrin {

namespace {

std::mutex& count_mutex() {
  static std::mutex m;
  return m;
}
std::condition_variable& count_changed() {
  static std::condition_variable cv;
  return cv;
}
// Guarded by count_mutex. The wait predicate reads it only while that lock is held.
std::size_t live_count = 0;

void change_count(bool up) {
  std::lock_guard lock(count_mutex());
  if (up) {
    ++live_count;
  } else {
    --live_count;
  }
  count_changed().notify_all();
}

}  // namespace

Status start_run_thread(std::string name, std::function<void()> body) {
  // Counted before the thread exists, so a waiter cannot see zero while a start is under way. The
  // count is undone below if std::thread throws.
  change_count(true);
  try {
    std::thread([name = std::move(name), body = std::move(body)]() mutable {
      try {
        body();
        body = nullptr;  // whatever the body holds goes before the count drops
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[collector] %s: %s\n", name.c_str(), e.what());
      } catch (...) {
        std::fprintf(stderr, "[collector] %s: unknown exception\n", name.c_str());
      }
      // Repeats the release for the paths where body threw, so its captures are gone before the
      // count drops.
      body = nullptr;
      change_count(false);
    }).detach();
  } catch (const std::system_error& e) {
    change_count(false);
    return fail(e.what());
  }
  return ok_status();
}

bool wait_for_run_threads(std::chrono::milliseconds timeout) {
  std::unique_lock lock(count_mutex());
  return count_changed().wait_for(lock, timeout, [] { return live_count == 0; });
}

}  // namespace tavrin
