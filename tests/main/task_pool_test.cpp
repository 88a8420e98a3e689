#include "main/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// A latch the blocked tasks wait on; released at the end of each test.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(TaskPool, QuickTaskRunsWhileEveryCoreWorkerIsBlocked) {
  TaskPool pool("test", 2, 8, 30s);
  Gate gate;
  std::atomic<int> started{0};
  for (int i = 0; i < 5; ++i) {
    pool.submit([&] {
      ++started;
      gate.wait();
    });
  }
  std::promise<void> quick;
  pool.submit([&] { quick.set_value(); });
  // Generous: only a pool that queues behind the blocked tasks never gets there.
  EXPECT_EQ(quick.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_LE(pool.thread_count(), 8u);
  gate.release();
}

TEST(TaskPool, AtTheCapTasksQueueAndStillAllRun) {
  TaskPool pool("test", 1, 2, 30s);
  Gate gate;
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i) {
    pool.submit([&] {
      gate.wait();
      ++done;
    });
  }
  EXPECT_LE(pool.thread_count(), 2u);
  gate.release();
  for (int i = 0; i < 2000 && done.load() < 6; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(done.load(), 6);
}

TEST(TaskPool, ExtraWorkersLeaveWhenIdleAndTheDestructorRunsQueuedTasks) {
  std::atomic<int> done{0};
  {
    TaskPool pool("test", 1, 4, 50ms);
    Gate gate;
    for (int i = 0; i < 4; ++i) {
      pool.submit([&] {
        gate.wait();
        ++done;
      });
    }
    gate.release();
    for (int i = 0; i < 2000 && pool.thread_count() > 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.thread_count(), 1u);
    // A worker started after others left reuses nothing stale.
    for (int i = 0; i < 3; ++i) pool.submit([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 7);
}

}  // namespace
}  // namespace tavrin
