#pragma once
// The thread that forces an open run journal to disk about once a second, so that appends never
// wait for the disk. It works on its own duplicate of the journal's descriptor, never writes, and
// holds only its own mutex: stopping it under the run lock cannot deadlock.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/fd.h"

namespace tavrin {

inline constexpr std::chrono::milliseconds JOURNAL_FLUSH_INTERVAL_MS{1000};

class JournalFlusher {
 public:
  // Takes the duplicate descriptor and starts the thread. Null when the thread cannot be
  // started; the duplicate is then closed and the caller flushes every line itself.
  static std::unique_ptr<JournalFlusher> start(UniqueFd duplicate);

  // Stops the thread (see stop_journal_flusher).
  ~JournalFlusher();
  JournalFlusher(const JournalFlusher&) = delete;
  JournalFlusher& operator=(const JournalFlusher&) = delete;

  // Sets the stop flag, wakes the thread and waits for it; afterwards the last flush has been
  // made and the duplicate is closed. Safe to call more than once.
  void stop();

  // Number of periodic flushes made so far (tests).
  unsigned long flush_count() const;

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    unsigned long flushes = 0;
  };
  JournalFlusher() = default;
  // The thread body: flushes the duplicate every interval until stopped, then once more.
  static void journal_flusher(std::shared_ptr<Shared> shared, UniqueFd fd);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Stopping an absent flusher does nothing.
void stop_journal_flusher(std::unique_ptr<JournalFlusher>& flusher);

}  // namespace tavrin
