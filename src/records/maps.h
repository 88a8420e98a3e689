#pragma once
// The two map kinds of the records, kept flat: the live history holds up to
// 100,000 samples, each with three maps, so a node-based map per sample is too dear.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin {

// A map key text in 8 bytes: the keys of the records' own fields point at one
// shared copy; any other key is owned by the key itself (so input cannot grow a
// process-wide table).
class MetricKey {
 public:
  MetricKey() = default;
  explicit MetricKey(std::string_view text);
  MetricKey(const MetricKey& o);
  MetricKey(MetricKey&& o) noexcept : p_(std::exchange(o.p_, 0)) {}
  MetricKey& operator=(const MetricKey& o);
  MetricKey& operator=(MetricKey&& o) noexcept;
  ~MetricKey() {
    if (p_ & 1u) release();  // only an owned key has anything to free
  }

  std::string_view view() const {
    if (p_ & 1u) return *reinterpret_cast<const std::string*>(p_ & ~std::uintptr_t{1});
    return p_ == 0 ? std::string_view() : *reinterpret_cast<const std::string_view*>(p_);
  }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }

  // Map order: shorter keys first, then bytes. Two shared keys compare by address,
  // which the shared table lays out in this same order.
  static bool shorter_or_less(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  }
  // A text in the shared table always makes a shared key, and the empty text always 0, so
  // only two owned keys need their bytes compared.
  friend bool operator==(const MetricKey& a, const MetricKey& b) {
    return (a.p_ & b.p_ & 1u) ? a.view() == b.view() : a.p_ == b.p_;
  }
  friend bool operator<(const MetricKey& a, const MetricKey& b) {
    return (a.shared() && b.shared()) ? a.p_ < b.p_ : shorter_or_less(a.view(), b.view());
  }

 private:
  bool shared() const { return p_ != 0 && !(p_ & 1u); }
  void release();
  // Low bit set: owned heap string; clear: shared key (or 0 for the empty key).
  std::uintptr_t p_ = 0;
};

// Map from text to V. Entries are kept in MetricKey order (length, then bytes);
// writers emit them in that order, and no reader relies on any order.
template <class V>
class TextMap {
 public:
  using value_type = std::pair<MetricKey, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;
  using iterator = typename std::vector<value_type>::iterator;

  TextMap() = default;
  TextMap(std::initializer_list<std::pair<std::string_view, V>> init) {
    for (auto& [k, v] : init) set(k, v);
  }

  std::size_t size() const { return e_.size(); }
  bool empty() const { return e_.empty(); }
  void clear() { e_.clear(); }
  void reserve(std::size_t n) { e_.reserve(n); }
  const_iterator begin() const { return e_.begin(); }
  const_iterator end() const { return e_.end(); }
  iterator begin() { return e_.begin(); }
  iterator end() { return e_.end(); }

  // By a key made once and kept (e.g. MetricKey("fps") in a static): shared keys compare by
  // address, so this costs no byte comparison.
  const V* find(const MetricKey& key) const {
    auto it = std::lower_bound(e_.begin(), e_.end(), key,
                               [](const value_type& a, const MetricKey& k) { return a.first < k; });
    return it != e_.end() && it->first == key ? &it->second : nullptr;
  }
  V* find(const MetricKey& key) { return const_cast<V*>(std::as_const(*this).find(key)); }
  const V* find(std::string_view key) const {
    auto it = lower(key);
    return it != e_.end() && it->first.view() == key ? &it->second : nullptr;
  }
  V* find(std::string_view key) {
    auto it = lower(key);
    return it != e_.end() && it->first.view() == key ? &it->second : nullptr;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The value under key, or fallback.
  V get_or(std::string_view key, V fallback) const {
    const V* v = find(key);
    return v ? *v : fallback;
  }
  // Inserts or replaces.
  void set(std::string_view key, V value) {
    auto it = lower(key);
    if (it != e_.end() && it->first.view() == key) {
      it->second = std::move(value);
    } else {
      e_.insert(it, value_type(MetricKey(key), std::move(value)));
    }
  }
  V& operator[](std::string_view key) {
    auto it = lower(key);
    if (it == e_.end() || it->first.view() != key) it = e_.insert(it, value_type(MetricKey(key), V{}));
    return it->second;
  }
  bool erase(std::string_view key) {
    auto it = lower(key);
    if (it == e_.end() || it->first.view() != key) return false;
    e_.erase(it);
    return true;
  }

  // For readers: append in input order, then settle() sorts and keeps the last
  // entry of each key (a repeated key replaces the earlier one).
  void append_unsorted(MetricKey key, V value) { e_.emplace_back(std::move(key), std::move(value)); }
  void settle() {
    bool strictly_ascending = true;
    for (std::size_t i = 1; i < e_.size() && strictly_ascending; ++i)
      strictly_ascending = e_[i - 1].first < e_[i].first;
    if (strictly_ascending) return;
    std::stable_sort(e_.begin(), e_.end(), [](const value_type& a, const value_type& b) { return a.first < b.first; });
    std::size_t w = 0;
    for (std::size_t r = 0; r < e_.size(); ++r) {
      if (r + 1 < e_.size() && e_[r + 1].first == e_[r].first) continue;  // a later one wins
      if (w != r) e_[w] = std::move(e_[r]);
      ++w;
    }
    e_.resize(w);
  }

  friend bool operator==(const TextMap& a, const TextMap& b) { return a.e_ == b.e_; }

 private:
  const_iterator lower(std::string_view key) const {
    return std::lower_bound(e_.begin(), e_.end(), key, [](const value_type& a, std::string_view k) {
      return MetricKey::shorter_or_less(a.first.view(), k);
    });
  }
  iterator lower(std::string_view key) {
    return std::lower_bound(e_.begin(), e_.end(), key, [](const value_type& a, std::string_view k) {
      return MetricKey::shorter_or_less(a.first.view(), k);
    });
  }
  std::vector<value_type> e_;
};

// Ordered map from unsigned 64-bit keys to unsigned 64-bit values (the frame-time
// histogram: microseconds to frame count). Entries ascend by key. Held as one byte
// string of varints (each key as its step from the previous key, then the value),
// about 3 bytes an entry instead of 16: the live history keeps 100,000 of these.
class U64CountMap {
 public:
  using value_type = std::pair<std::uint64_t, std::uint64_t>;

  class const_iterator {
   public:
    using value_type = U64CountMap::value_type;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const_iterator(const std::uint8_t* p, const std::uint8_t* end) : p_(p), end_(end) { load(); }
    value_type operator*() const { return cur_; }
    const_iterator& operator++() {
      p_ = next_;
      load();
      return *this;
    }
    const_iterator operator++(int) {
      auto t = *this;
      ++*this;
      return t;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.p_ == b.p_; }

   private:
    // Inline: summaries walk millions of entries.
    static std::uint64_t varint(const std::uint8_t*& p) {
      std::uint64_t v = 0;
      int shift = 0;
      while (*p & 0x80) {
        v |= static_cast<std::uint64_t>(*p++ & 0x7F) << shift;
        shift += 7;
      }
      v |= static_cast<std::uint64_t>(*p++) << shift;
      return v;
    }
    void load() {
      if (p_ >= end_) {
        next_ = p_;
        return;
      }
      const std::uint8_t* q = p_;
      const std::uint64_t z = varint(q);
      const std::uint64_t step = (z >> 1) ^ (~(z & 1) + 1);  // zigzag: a signed step
      const std::uint64_t key = cur_.first + step;
      cur_ = {key, varint(q)};
      next_ = q;
    }
    const std::uint8_t* p_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    const std::uint8_t* next_ = nullptr;
    value_type cur_{0, 0};
  };

  U64CountMap() = default;
  U64CountMap(std::initializer_list<value_type> init) {
    for (auto& [k, v] : init) set(k, v);
  }

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void clear() {
    bytes_.clear();
    count_ = 0;
    last_key_ = 0;
  }
  void reserve(std::size_t n) { bytes_.reserve(n * 3); }
  const_iterator begin() const { return const_iterator(bytes_.data(), bytes_.data() + bytes_.size()); }
  const_iterator end() const {
    return const_iterator(bytes_.data() + bytes_.size(), bytes_.data() + bytes_.size());
  }

  // The value under key, if any.
  bool get(std::uint64_t key, std::uint64_t& value) const;
  std::uint64_t get_or(std::uint64_t key, std::uint64_t fallback) const {
    std::uint64_t v;
    return get(key, v) ? v : fallback;
  }
  bool contains(std::uint64_t key) const {
    std::uint64_t v;
    return get(key, v);
  }
  // Inserts or replaces.
  void set(std::uint64_t key, std::uint64_t value);
  // Adds n to the value under key (0 when absent), saturating at the largest value.
  void add(std::uint64_t key, std::uint64_t n);

  // Adds one under each key (filling the histogram from a sample's frame times):
  // sorted and merged in one pass, so many keys cost n log n, not n per key.
  void add_each(std::vector<std::uint64_t> keys);

  // For readers: append in input order, then settle() sorts and keeps the last of each key.
  void append_unsorted(std::uint64_t key, std::uint64_t value);
  void settle();
  // Replaces the content with these entries (sorted here; the last of equal keys wins).
  void assign(std::vector<value_type>& entries);

  // Heap bytes held (for memory accounting).
  std::size_t heap_bytes() const { return bytes_.capacity(); }

  friend bool operator==(const U64CountMap& a, const U64CountMap& b);

 private:
  std::vector<value_type> decode() const;
  void encode(const std::vector<value_type>& sorted_unique);
  std::vector<std::uint8_t> bytes_;
  std::uint64_t last_key_ = 0;
  std::uint32_t count_ = 0;
};

}  // namespace tavrin
