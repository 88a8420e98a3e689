/*
 * Runs one background thread per journal that calls fsync on its own copy of the descriptor every
 * JOURNAL_FLUSH_INTERVAL_MS. The owner and the thread share only a Shared block (stop flag,
 * counter and condition variable) through a shared pointer, so the thread never touches the
 * JournalFlusher object itself.
 */
#include "state/journal_flusher.h"

#include <unistd.h>

#include <system_error>

namespace tavrin {

std::unique_ptr<JournalFlusher> JournalFlusher::start(UniqueFd duplicate) {
  std::unique_ptr<JournalFlusher> flusher(new JournalFlusher());
  flusher->shared_ = std::make_shared<Shared>();
  try {
    flusher->thread_ =
        std::thread(&JournalFlusher::journal_flusher, flusher->shared_, std::move(duplicate));
  } catch (const std::system_error&) {
    return nullptr;  // the duplicate was destroyed with the failed call's arguments
  }
  return flusher;
}

JournalFlusher::~JournalFlusher() { stop(); }

void JournalFlusher::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // The flag is set under the mutex, so the thread cannot miss it between its check and its
    // wait.
    shared_->stop = true;
  }
  shared_->wake.notify_all();
  thread_.join();
}

unsigned long JournalFlusher::flush_count() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->flushes;
}

void JournalFlusher::journal_flusher(std::shared_ptr<Shared> shared, UniqueFd fd) {
  std::unique_lock<std::mutex> lock(shared->mutex);
  while (!shared->stop) {
    // A timeout and a spurious wake-up both fall through; only the stop flag decides whether to
    // leave.
    shared->wake.wait_for(lock, JOURNAL_FLUSH_INTERVAL_MS);
    if (shared->stop) break;
    (void)::fsync(fd.get());  // a failed flush is retried at the next period
    ++shared->flushes;
  }
  (void)::fsync(fd.get());
  // The final fsync happens before the lock is dropped; the descriptor copy is closed afterwards,
  // outside the lock.
  lock.unlock();
  fd.reset();
}

void stop_journal_flusher(std::unique_ptr<JournalFlusher>& flusher) {
  if (flusher) flusher->stop();
  flusher.reset();
}

}  // namespace tavrin
