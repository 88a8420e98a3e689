/*
 * Keeps parsed test sessions in a process-wide cache keyed by canonical path and checked against a
 * file stamp. A load stamps the file, looks in the cache, registers a ticket, and then reads and
 * parses without the lock. It stamps the file again and caches the result only when both stamps
 * match and no invalidation revoked the ticket; otherwise it retries once. Entries are kept oldest
 * first and evicted from the front, by entry count and by a weight derived from file size and
 * sample count.
 */
#include "sessions/record_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "journal/file_ops.h"
#include "platform/fd.h"

namespace tavrin {
namespace {

// Size plus modification and change times to the nanosecond; any difference makes a cached record
// stale.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified_sec = 0, modified_nsec = 0;
  std::int64_t changed_sec = 0, changed_nsec = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

Result<FileStamp> read_stamp(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(system_error_text(errno));
  FileStamp s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.modified_sec = st.st_mtim.tv_sec;
  s.modified_nsec = st.st_mtim.tv_nsec;
  s.changed_sec = st.st_ctim.tv_sec;
  s.changed_nsec = st.st_ctim.tv_nsec;
  return s;
}

struct RecordCacheEntry {
  std::filesystem::path path;
  FileStamp stamp;
  std::shared_ptr<const TestSession> record;
  std::uint64_t weight = 0;
};

using Ticket = std::atomic<bool>;  // true while the load's result may still be kept

struct RecordCache {
  std::mutex mutex;
  std::vector<RecordCacheEntry> entries;  // oldest first
  // Loads in progress, each with a weak reference to its ticket, so that invalidation can revoke a
  // load without keeping its ticket alive.
  std::vector<std::pair<std::filesystem::path, std::weak_ptr<Ticket>>> loads;
  // Called after each parse and before the second stamp.
  std::atomic<void (*)(const std::filesystem::path&)> parse_hook{nullptr};
};

RecordCache& cache() {
  static RecordCache c;
  return c;
}

// Equal when the components are equal (a repeated or trailing separator makes no difference).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

void prune_loads(RecordCache& c) {
  std::erase_if(c.loads, [](const auto& l) { return l.second.expired(); });
}

// Multiplication clamped at UINT64_MAX: with a = 2 and b above UINT64_MAX / 2, the result is
// UINT64_MAX instead of a wrapped value.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

}  // namespace

// Each product and the sum are clamped, so a huge file size or sample count gives UINT64_MAX
// instead of wrapping.
std::uint64_t record_cache_weight(std::uint64_t file_size, std::uint64_t samples) {
  const std::uint64_t a = saturating_mul(file_size, RECORD_CACHE_WEIGHT_PER_FILE_BYTE);
  const std::uint64_t b = saturating_mul(samples, RECORD_CACHE_WEIGHT_PER_SAMPLE_BYTES);
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

Result<std::shared_ptr<const TestSession>> load_record_cached(const std::filesystem::path& in) {
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::canonical(in, ec);
  if (ec) return fail("读取跑次失败：" + system_error_text(ec.value()));
  RecordCache& c = cache();
  // Two attempts are made; a file that changes during both reads gives the final failure below.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto first = read_stamp(path);
    if (!first) return fail("读取记录状态失败：" + first.error());

    auto ticket = std::make_shared<Ticket>(true);
    {
      std::lock_guard<std::mutex> lock(c.mutex);
      for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
        if (!same_path(it->path, path)) continue;
        RecordCacheEntry found = std::move(*it);
        c.entries.erase(it);
        // A hit moves the entry to the back as most recently used. A stale entry is removed and
        // the file is loaded again.
        if (found.stamp == *first) {
          auto record = found.record;
          c.entries.push_back(std::move(found));
          return record;
        }
        break;  // stale: dropped
      }
      prune_loads(c);
      c.loads.emplace_back(path, ticket);
    }

    // Reading and parsing run without the lock, so other loads and invalidations can proceed in
    // the meantime.
    auto file = open_regular_file(path);
    if (!file) return fail("读取文件失败：" + file.error());
    auto parsed = read_test_session_file(file->get());
    file->reset();
    if (auto hook = c.parse_hook.load()) hook(path);

    auto second = read_stamp(path);
    if (!second) return fail("读取记录状态失败：" + second.error());

    std::unique_lock<std::mutex> lock(c.mutex);
    // A changed stamp or a revoked ticket discards the parse, even a successful one. A parse error
    // is reported only when the file stayed unchanged.
    if (!(*second == *first) || !ticket->load()) {
      lock.unlock();
      continue;  // the file changed while it was read: try once more
    }
    if (!parsed) return fail("解析失败：" + parsed.error());

    auto record = std::make_shared<const TestSession>(std::move(*parsed));
    const std::uint64_t weight = record_cache_weight(first->size, record->metrics.size());
    // Any older entry for this path is removed before insertion, so each path appears at most
    // once.
    std::erase_if(c.entries, [&](const RecordCacheEntry& e) { return same_path(e.path, path); });
    if (weight <= RECORD_CACHE_LIMIT_BYTES) {
      auto total = [&]() {
        std::uint64_t sum = 0;
        for (const RecordCacheEntry& e : c.entries) sum += e.weight;
        return sum;
      };
      // Evicts from the front until there is room for one more entry and the total weight plus the
      // new one fits. A record heavier than the limit on its own is returned but not cached.
      while (!c.entries.empty() &&
             (c.entries.size() > RECORD_CACHE_MAX_ENTRIES - 1 ||
              total() + weight > RECORD_CACHE_LIMIT_BYTES)) {
        c.entries.erase(c.entries.begin());
      }
      c.entries.push_back(RecordCacheEntry{path, *first, record, weight});
    }
    return std::shared_ptr<const TestSession>(record);
  }
  return fail("跑次文件正在变化，请稍后重试");
}

// Also revokes the ticket of every load in progress for this path, so a parse that began before a
// change or a move is not stored.
void invalidate_record_cache(const std::filesystem::path& in) {
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::canonical(in, ec);
  if (ec) return;
  RecordCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  std::erase_if(c.entries, [&](const RecordCacheEntry& e) { return same_path(e.path, path); });
  for (auto& [load_path, weak] : c.loads) {
    if (auto ticket = weak.lock(); ticket && same_path(load_path, path)) ticket->store(false);
  }
  prune_loads(c);
}

std::size_t record_cache_size() {
  std::lock_guard<std::mutex> lock(cache().mutex);
  return cache().entries.size();
}

// Clears the entries only; loads in progress keep their tickets and may still store their results.
void clear_record_cache() {
  std::lock_guard<std::mutex> lock(cache().mutex);
  cache().entries.clear();
}

void set_record_cache_parse_hook(void (*hook)(const std::filesystem::path&)) {
  cache().parse_hook.store(hook);
}

}  // namespace tavrin
