/*
 * Reads the system wall clock as unsigned seconds or milliseconds since the Unix epoch, and gives
 * 0 for readings before it.
 */
#include "platform/clock.h"

namespace tavrin {

uint64_t unix_time_secs_at(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  // A negative count would wrap to a huge value in the unsigned cast, so it is clamped first;
  // duration_cast then truncates, so 1999 ms gives 1 s.
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

uint64_t unix_time_secs() { return unix_time_secs_at(std::chrono::system_clock::now()); }

uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace tavrin
