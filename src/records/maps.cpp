/*
 * Implements the storage behind MetricKey, TextMapKeys and U64CountMap. A MetricKey either points
 * at one shared copy of a record field key, found through a small open-addressed table built once,
 * or owns a tagged heap string. TextMapKeys interns sorted key lists in a process-wide hash index
 * under a mutex, counts their holders, and keeps a per-thread ring of recent lists so that repeat
 * lookups skip the lock. U64CountMap keeps entries as varints of zigzag key steps and values;
 * appends past the last key are written in place, and other edits decode to a vector, change it
 * and re-encode.
 */
#include "records/maps.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "records/performance_metrics.h"
#include "records/perf_summary.h"

namespace tavrin {
namespace {

// The keys that samples and summaries carry in their maps: one shared copy each,
// laid out in MetricKey order (so addresses compare like the keys), with a hash
// index for the lookup of a key read from input.
struct SharedKeys {
  // Must stay a power of two, because slot_of and the probe step mask with SLOTS - 1, and it must
  // exceed the number of keys so that a probe for a missing key meets an EMPTY slot.
  static constexpr std::size_t SLOTS = 512;
  // Marks a free slot, so every index into sorted must stay below 0xFFFF.
  static constexpr std::uint16_t EMPTY = 0xFFFF;
  std::vector<std::string_view> sorted;
  std::vector<std::uint16_t> slots = std::vector<std::uint16_t>(SLOTS, EMPTY);

  // Hashes only the length and three bytes (first, last and middle); for "fps" the middle is index
  // 1. Keys that share these collide, and linear probing separates them.
  static std::size_t slot_of(std::string_view k) {
    std::size_t h = k.size() * 0x9E3779B1u;
    if (!k.empty()) {
      h ^= static_cast<unsigned char>(k[0]) * 131u;
      h ^= static_cast<unsigned char>(k[k.size() - 1]) * 8191u;
      h ^= static_cast<unsigned char>(k[k.size() / 2]) * 524287u;
    }
    return (h ^ (h >> 7) ^ (h >> 15)) & (SLOTS - 1);
  }

  SharedKeys() {
    for (auto k : record_keys<PerformanceMetrics>()) sorted.push_back(k);
    for (auto k : record_keys<PerfSummary>()) sorted.push_back(k);
    // MetricKey order puts addresses in ascending key order, which operator< relies on when it
    // compares two shared keys by address; unique then drops keys that both record types declare.
    std::sort(sorted.begin(), sorted.end(), MetricKey::shorter_or_less);
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      std::size_t at = slot_of(sorted[i]);
      while (slots[at] != EMPTY) at = (at + 1) & (SLOTS - 1);
      slots[at] = static_cast<std::uint16_t>(i);
    }
  }

  // Probes from the key's slot until it finds an empty slot (a miss) or byte-equal text. The
  // returned pointer stays valid because sorted never changes after construction.
  const std::string_view* find(std::string_view key) const {
    for (std::size_t at = slot_of(key);; at = (at + 1) & (SLOTS - 1)) {
      std::uint16_t i = slots[at];
      if (i == EMPTY) return nullptr;
      if (sorted[i] == key) return &sorted[i];
    }
  }
};

const SharedKeys& shared_keys() {
  // A function-local static, so its construction runs once and is safe even when several threads
  // make their first key at the same time.
  static const SharedKeys keys;
  return keys;
}

}  // namespace

MetricKey::MetricKey(std::string_view text) {
  // The empty text keeps p_ at 0, so every empty key compares equal and none is allocated.
  if (text.empty()) return;
  if (const std::string_view* shared = shared_keys().find(text)) {
    p_ = reinterpret_cast<std::uintptr_t>(shared);
  } else {
    // Low bit set tags the pointer as an owned string; the string object's alignment leaves that
    // bit clear otherwise.
    p_ = reinterpret_cast<std::uintptr_t>(new std::string(text)) | 1u;
  }
}

MetricKey::MetricKey(const MetricKey& o) : p_(o.p_) {
  // An owned key is copied into a heap string of its own so each copy frees only its own; a shared
  // pointer is copied as is.
  if (p_ & 1u) p_ = reinterpret_cast<std::uintptr_t>(new std::string(o.view())) | 1u;
}

MetricKey& MetricKey::operator=(const MetricKey& o) {
  if (this != &o) {
    // Copy first, then swap: the temporary destroys the old value, and a failed allocation leaves
    // this key unchanged.
    MetricKey copy(o);
    std::swap(p_, copy.p_);
  }
  return *this;
}

MetricKey& MetricKey::operator=(MetricKey&& o) noexcept {
  if (this != &o) {
    release();
    p_ = std::exchange(o.p_, 0);
  }
  return *this;
}

void MetricKey::release() {
  if (p_ & 1u) delete reinterpret_cast<std::string*>(p_ & ~std::uintptr_t{1});
  p_ = 0;
}

std::size_t MetricKey::hash() const {
  // Bytes for owned keys, so two owned copies of one text hash equal; a shared text never becomes
  // an owned key, so the two kinds need not agree.
  if (p_ & 1u) return std::hash<std::string_view>()(view());
  return std::hash<std::uintptr_t>()(p_);
}

// ---- TextMapKeys ----

// Every list some map holds, found by the hash of its keys.
struct TextMapKeysIndex {
  std::mutex mutex;
  std::unordered_multimap<std::size_t, TextMapKeys*> lists;

  static TextMapKeysIndex& get() {
    static TextMapKeysIndex* index = new TextMapKeysIndex;  // never destroyed: maps outlive statics
    return *index;
  }
  static std::size_t hash_of(const std::vector<MetricKey>& keys) {
    std::size_t h = keys.size();
    // Mixes key hashes in order, so the same keys in another order hash differently.
    for (const auto& k : keys) h = h * 1099511628211u ^ k.hash();
    return h;
  }
  static bool same(const TextMapKeys& list, std::size_t hash, const std::vector<MetricKey>& keys) {
    // The stored hash rejects most mismatches before any key is compared.
    return list.hash_ == hash && std::equal(keys.begin(), keys.end(), list.keys_.begin(), list.keys_.end());
  }
};

namespace {

// The lists the calling thread interned last, held while the thread lives: a sample built key by
// key passes through the same lists every time, and finds them here without the lock.
struct RecentKeys {
  static constexpr std::size_t SIZE = 32;
  std::array<const TextMapKeys*, SIZE> keys{};
  std::size_t next = 0;
  ~RecentKeys() {
    for (const TextMapKeys* k : keys) TextMapKeys::release(k);
  }
  const TextMapKeys* find(std::size_t hash, const std::vector<MetricKey>& sorted_unique) const {
    for (const TextMapKeys* k : keys) {
      if (k != nullptr && TextMapKeysIndex::same(*k, hash, sorted_unique)) return k;
    }
    return nullptr;
  }
  // Takes over one hold of the list.
  void remember(const TextMapKeys* k) {
    // Overwrites the oldest of the 32 entries, giving up the hold that entry had.
    TextMapKeys::release(std::exchange(keys[next], k));
    next = (next + 1) % SIZE;
  }
};
// Per thread: its destructor releases this thread's holds when the thread exits.
thread_local RecentKeys recent_keys;

}  // namespace

const TextMapKeys* TextMapKeys::intern(std::vector<MetricKey>& sorted_unique) {
  // Empty maps hold no list at all.
  if (sorted_unique.empty()) return nullptr;
  const std::size_t hash = TextMapKeysIndex::hash_of(sorted_unique);
  if (const TextMapKeys* known = recent_keys.find(hash, sorted_unique)) {
    // The thread's own hold stays; this one is the caller's.
    hold(known);
    return known;
  }
  TextMapKeysIndex& index = TextMapKeysIndex::get();
  const TextMapKeys* found = nullptr;
  {
    std::lock_guard<std::mutex> lock(index.mutex);
    auto [first, last] = index.lists.equal_range(hash);
    for (auto it = first; it != last; ++it) {
      if (TextMapKeysIndex::same(*it->second, hash, sorted_unique)) {
        found = it->second;
        break;
      }
    }
    if (found != nullptr) {
      found->refs_.fetch_add(2, std::memory_order_relaxed);  // the caller's and the thread's
    } else {
      auto* list = new TextMapKeys;
      // The caller's vector is moved from here, which is why the parameter is called consumed.
      list->keys_ = std::move(sorted_unique);
      list->hash_ = hash;
      // One hold for the caller, one taken over by recent_keys.remember below.
      list->refs_.store(2, std::memory_order_relaxed);
      index.lists.emplace(hash, list);
      found = list;
    }
  }
  recent_keys.remember(found);
  return found;
}

void TextMapKeys::hold(const TextMapKeys* keys) {
  if (keys != nullptr) keys->refs_.fetch_add(1, std::memory_order_relaxed);
}

void TextMapKeys::release(const TextMapKeys* keys) {
  if (keys == nullptr) return;
  // Above one, another holder remains; the last one leaves only under the index's lock, where
  // nobody can find the list meanwhile.
  std::uint32_t refs = keys->refs_.load(std::memory_order_relaxed);
  while (refs > 1) {
    // On failure compare_exchange_weak reloads refs, and the loop tries again while other holders
    // remain.
    if (keys->refs_.compare_exchange_weak(refs, refs - 1, std::memory_order_acq_rel)) return;
  }
  TextMapKeysIndex& index = TextMapKeysIndex::get();
  std::lock_guard<std::mutex> lock(index.mutex);
  // Between the load and the lock another thread may have found the list and held it, so the count
  // is checked again; only a count of exactly 1 removes and deletes the list.
  if (keys->refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  auto [first, last] = index.lists.equal_range(keys->hash_);
  for (auto it = first; it != last; ++it) {
    if (it->second == keys) {
      index.lists.erase(it);
      break;
    }
  }
  delete keys;
}

// ---- U64CountMap ----

namespace {

// Seven bits per byte, low bits first, with the high bit set on all but the last byte: 300 becomes
// 0xAC 0x02.
void put_varint(std::vector<std::uint8_t>& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// A key's step from the previous key, signed (wrapping), so that unsorted appends
// are representable until settle().
std::uint64_t zigzag(std::uint64_t step) {
  auto s = static_cast<std::int64_t>(step);
  // Maps signed steps to small unsigned ones: a step of -1 (wrapped) becomes 1 and a step of 2
  // becomes 4, so short steps either way take one varint byte.
  return (static_cast<std::uint64_t>(s) << 1) ^ static_cast<std::uint64_t>(s >> 63);
}

void sort_keep_last(std::vector<U64CountMap::value_type>& e) {
  bool strictly = true;
  for (std::size_t i = 1; i < e.size() && strictly; ++i) strictly = e[i - 1].first < e[i].first;
  if (strictly) return;
  // A stable sort keeps equal keys in input order, so the last of each run is the latest value.
  std::stable_sort(e.begin(), e.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t w = 0;
  for (std::size_t r = 0; r < e.size(); ++r) {
    if (r + 1 < e.size() && e[r + 1].first == e[r].first) continue;  // a later one wins
    e[w++] = e[r];
  }
  e.resize(w);
}

}  // namespace

std::vector<U64CountMap::value_type> U64CountMap::decode() const {
  std::vector<value_type> e;
  e.reserve(count_);
  for (auto kv : *this) e.push_back(kv);
  return e;
}

void U64CountMap::encode(const std::vector<value_type>& sorted_unique) {
  // Built aside, then stored at its exact size.
  thread_local std::vector<std::uint8_t> tmp;
  tmp.clear();
  std::uint64_t prev = 0;
  for (auto [k, v] : sorted_unique) {
    put_varint(tmp, zigzag(k - prev));
    put_varint(tmp, v);
    prev = k;
  }
  bytes_.clear();
  // Frees a buffer more than twice the needed size before refilling it.
  if (bytes_.capacity() > tmp.size() * 2) bytes_.shrink_to_fit();
  bytes_.assign(tmp.begin(), tmp.end());
  count_ = static_cast<std::uint32_t>(sorted_unique.size());
  last_key_ = prev;
}

bool U64CountMap::get(std::uint64_t key, std::uint64_t& value) const {
  // Varints can only be read in order, so a lookup scans linearly.
  for (auto [k, v] : *this) {
    if (k == key) {
      value = v;
      return true;
    }
  }
  return false;
}

void U64CountMap::set(std::uint64_t key, std::uint64_t value) {
  // With keys 5 and 9 stored, set(12, v) only appends a step of 3; any other key costs a full
  // decode and re-encode.
  if (count_ == 0 || key > last_key_) {
    append_unsorted(key, value);
    return;
  }
  auto e = decode();
  auto it = std::lower_bound(e.begin(), e.end(), key, [](const value_type& a, std::uint64_t k) { return a.first < k; });
  if (it != e.end() && it->first == key) {
    it->second = value;
  } else {
    e.insert(it, value_type(key, value));
  }
  encode(e);
}

void U64CountMap::add(std::uint64_t key, std::uint64_t n) {
  std::uint64_t cur = 0;
  get(key, cur);
  std::uint64_t sum = cur + n;
  if (sum < cur) sum = std::numeric_limits<std::uint64_t>::max();
  set(key, sum);
}

void U64CountMap::add_each(std::vector<std::uint64_t> keys) {
  if (keys.empty()) return;
  std::sort(keys.begin(), keys.end());
  std::vector<value_type> merged;
  merged.reserve(count_ + keys.size());
  auto old = begin();
  const auto old_end = end();
  std::size_t i = 0;
  auto saturating = [](std::uint64_t a, std::uint64_t b) {
    std::uint64_t s = a + b;
    return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
  };
  while (old != old_end || i < keys.size()) {
    // On equal keys the old entry is taken first, so its count is the base and the new keys add
    // onto it.
    bool take_old = old != old_end && (i == keys.size() || (*old).first <= keys[i]);
    std::uint64_t key = take_old ? (*old).first : keys[i];
    std::uint64_t count = 0;
    if (take_old) {
      count = (*old).second;
      ++old;
    }
    // With old {(5,2)} and keys {5,5,7}, this gives (5,4) and (7,1).
    while (i < keys.size() && keys[i] == key) {
      count = saturating(count, 1);
      ++i;
    }
    merged.emplace_back(key, count);
  }
  encode(merged);
}

void U64CountMap::append_unsorted(std::uint64_t key, std::uint64_t value) {
  // The step from last_key_ may be negative, so the bytes may hold unsorted or repeated keys until
  // settle() or assign().
  put_varint(bytes_, zigzag(key - last_key_));
  put_varint(bytes_, value);
  last_key_ = key;
  ++count_;
}

void U64CountMap::settle() {
  auto e = decode();
  sort_keep_last(e);
  encode(e);
}

void U64CountMap::assign(std::vector<value_type>& entries) {
  sort_keep_last(entries);
  encode(entries);
}

bool operator==(const U64CountMap& a, const U64CountMap& b) {
  if (a.size() != b.size()) return false;
  // The encoding is fixed by the sequence of entries, so equal bytes mean equal entries.
  if (a.bytes_ == b.bytes_) return true;
  auto x = a.begin(), y = b.begin();
  for (std::size_t i = 0; i < a.size(); ++i, ++x, ++y)
    if (*x != *y) return false;
  return true;
}

}  // namespace tavrin
