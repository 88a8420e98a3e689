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
  ~MetricKey() { release(); }

  std::string_view view() const;
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }

  friend bool operator==(const MetricKey& a, const MetricKey& b) { return a.view() == b.view(); }
  friend bool operator<(const MetricKey& a, const MetricKey& b) { return a.view() < b.view(); }

 private:
  void release();
  // Low bit set: owned heap string; clear: shared key (or 0 for the empty key).
  std::uintptr_t p_ = 0;
};

// Map from text to V. Entries are kept sorted by key bytes; writers emit them in
// that order (readers do not rely on any order).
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
    if (std::is_sorted(e_.begin(), e_.end(), [](const value_type& a, const value_type& b) { return a.first < b.first; }) &&
        std::adjacent_find(e_.begin(), e_.end(), [](const value_type& a, const value_type& b) {
          return a.first == b.first;
        }) == e_.end())
      return;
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
    return std::lower_bound(e_.begin(), e_.end(), key,
                            [](const value_type& a, std::string_view k) { return a.first.view() < k; });
  }
  iterator lower(std::string_view key) {
    return std::lower_bound(e_.begin(), e_.end(), key,
                            [](const value_type& a, std::string_view k) { return a.first.view() < k; });
  }
  std::vector<value_type> e_;
};

// Ordered map from unsigned 64-bit keys to unsigned 64-bit values (the frame-time
// histogram: microseconds to frame count). Entries ascend by key. Held as packed
// 32-bit pairs while every key and value fits, which is the usual case.
class U64CountMap {
 public:
  using value_type = std::pair<std::uint64_t, std::uint64_t>;

  class const_iterator {
   public:
    using value_type = U64CountMap::value_type;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const_iterator(const U64CountMap* m, std::size_t i) : m_(m), i_(i) {}
    value_type operator*() const { return m_->at_index(i_); }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      auto t = *this;
      ++i_;
      return t;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }

   private:
    const U64CountMap* m_ = nullptr;
    std::size_t i_ = 0;
  };

  U64CountMap() = default;
  U64CountMap(std::initializer_list<value_type> init) {
    for (auto& [k, v] : init) set(k, v);
  }

  std::size_t size() const { return wide_ ? w_.size() : n_.size(); }
  bool empty() const { return size() == 0; }
  void clear() {
    n_.clear();
    w_.clear();
    wide_ = false;
  }
  void reserve(std::size_t n) { wide_ ? w_.reserve(n) : n_.reserve(n); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }
  value_type at_index(std::size_t i) const { return wide_ ? w_[i] : value_type(n_[i].first, n_[i].second); }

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

  // For readers: append in input order, then settle() sorts and keeps the last of each key.
  void append_unsorted(std::uint64_t key, std::uint64_t value);
  void settle();

  // Heap bytes held (for memory accounting).
  std::size_t heap_bytes() const {
    return n_.capacity() * sizeof(n_[0]) + w_.capacity() * sizeof(w_[0]);
  }

  friend bool operator==(const U64CountMap& a, const U64CountMap& b);

 private:
  void widen();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> n_;
  std::vector<value_type> w_;
  bool wide_ = false;
};

}  // namespace tavrin
