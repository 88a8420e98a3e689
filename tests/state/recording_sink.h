/*
 * Every emit appends a (name, payload) pair under one mutex and wakes all waiters. events()
 * returns a copy, and payloads() and count() filter that copy by name, while wait_for scans the
 * live list under the lock.
 */
#pragma once
// An event sink that keeps every event the core emits, for tests to look at or wait for.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/event_sink.h"

namespace tavrin::testing {

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view name, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), std::move(payload));
    // Waking after the append lets a blocked wait_for re-run its predicate against the new event.
    changed_.notify_all();
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> payloads(std::string_view name) const {
    std::vector<std::string> out;
    // The filter loops over the copy returned by events(), so the mutex is released before the
    // loop and never locked twice.
    for (auto& [n, p] : events()) {
      if (n == name) out.push_back(p);
    }
    return out;
  }
  std::size_t count(std::string_view name) const { return payloads(name).size(); }
  // Waits until some event satisfies `pred` (generous time-outs: the CI machine is loaded).
  bool wait_for(const std::function<bool(const std::string&, const std::string&)>& pred,
                std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Every recorded event is rescanned, including those from before the call, so an earlier match
    // returns true at once; the result is false only when the time-out passes with no match.
    return changed_.wait_for(lock, timeout, [&] {
      for (auto& [n, p] : events_) {
        if (pred(n, p)) return true;
      }
      return false;
    });
  }
  bool wait_for_payload(std::string_view name, std::string_view fragment, std::chrono::milliseconds timeout) {
    return wait_for([&](const std::string& n, const std::string& p) { return n == name && p.find(fragment) != std::string::npos; },
                    timeout);
  }
  void clear() {
    // After clearing, earlier events can no longer satisfy wait_for or count().
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace tavrin::testing
