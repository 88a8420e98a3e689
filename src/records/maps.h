#pragma once
// The two map kinds of the records, kept flat: the live history holds up to
// 100,000 samples, each with three maps, so a node-based map per sample is too dear.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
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
  // Equal keys hash equal (a shared key by its address, an owned one by its bytes).
  std::size_t hash() const;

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

// The keys of a text map: an immutable list in MetricKey order, shared by every map that holds
// exactly these keys (the samples of a run all do), so that each map keeps only its values.
// Lists live while a map holds them; a process-wide index finds an equal list again.
class TextMapKeys {
 public:
  // The list of these keys (sorted, unique; consumed), held once for the caller; null when empty.
  static const TextMapKeys* intern(std::vector<MetricKey>& sorted_unique);
  static void hold(const TextMapKeys* keys);
  static void release(const TextMapKeys* keys);

  std::size_t size() const { return keys_.size(); }
  const MetricKey* data() const { return keys_.data(); }

 private:
  friend struct TextMapKeysIndex;
  std::vector<MetricKey> keys_;
  std::size_t hash_ = 0;
  mutable std::atomic<std::uint32_t> refs_{1};
};

// Map from text to V. Entries are kept in MetricKey order (length, then bytes);
// writers emit them in that order, and no reader relies on any order. The keys are a shared
// list (see TextMapKeys); adding or removing a key moves the map to another list.
template <class V>
class TextMap {
  // A value in a slot of its own: no packed vector<bool>, so a value is addressable.
  struct Slot {
    V value;
    friend bool operator==(const Slot& a, const Slot& b) { return a.value == b.value; }
  };

  template <class Value>
  class Iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = std::pair<const MetricKey&, Value&>;
    Iterator() = default;
    Iterator(const MetricKey* key, std::conditional_t<std::is_const_v<Value>, const Slot*, Slot*> slot)
        : key_(key), slot_(slot) {}
    value_type operator*() const { return value_type(*key_, slot_->value); }
    Iterator& operator++() {
      ++key_;
      ++slot_;
      return *this;
    }
    Iterator operator++(int) {
      auto t = *this;
      ++*this;
      return t;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.key_ == b.key_; }

   private:
    const MetricKey* key_ = nullptr;
    std::conditional_t<std::is_const_v<Value>, const Slot*, Slot*> slot_ = nullptr;
  };

 public:
  using const_iterator = Iterator<const V>;
  using iterator = Iterator<V>;

  TextMap() = default;
  TextMap(std::initializer_list<std::pair<std::string_view, V>> init) {
    for (auto& [k, v] : init) set(k, v);
  }
  TextMap(const TextMap& o) : keys_(o.keys_), values_(o.values_) { TextMapKeys::hold(keys_); }
  TextMap(TextMap&& o) noexcept : keys_(std::exchange(o.keys_, nullptr)), values_(std::move(o.values_)) {
    o.values_.clear();
  }
  TextMap& operator=(const TextMap& o) {
    if (this != &o) {
      TextMapKeys::hold(o.keys_);
      TextMapKeys::release(keys_);
      keys_ = o.keys_;
      values_ = o.values_;
    }
    return *this;
  }
  TextMap& operator=(TextMap&& o) noexcept {
    if (this != &o) {
      TextMapKeys::release(keys_);
      keys_ = std::exchange(o.keys_, nullptr);
      values_ = std::move(o.values_);
      o.values_.clear();
    }
    return *this;
  }
  ~TextMap() { TextMapKeys::release(keys_); }

  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  void clear() {
    TextMapKeys::release(std::exchange(keys_, nullptr));
    values_.clear();
  }
  void reserve(std::size_t n) { values_.reserve(n); }
  const_iterator begin() const { return const_iterator(key_data(), values_.data()); }
  const_iterator end() const { return const_iterator(key_data() + size(), values_.data() + size()); }
  iterator begin() { return iterator(key_data(), values_.data()); }
  iterator end() { return iterator(key_data() + size(), values_.data() + size()); }

  // By a key made once and kept (e.g. MetricKey("fps") in a static): shared keys compare by
  // address, so this costs no byte comparison.
  const V* find(const MetricKey& key) const {
    const MetricKey* k = key_data();
    const MetricKey* it = std::lower_bound(k, k + size(), key);
    return it != k + size() && *it == key ? &values_[static_cast<std::size_t>(it - k)].value : nullptr;
  }
  V* find(const MetricKey& key) { return const_cast<V*>(std::as_const(*this).find(key)); }
  const V* find(std::string_view key) const {
    const std::size_t i = lower(key);
    return i < size() && key_data()[i].view() == key ? &values_[i].value : nullptr;
  }
  V* find(std::string_view key) { return const_cast<V*>(std::as_const(*this).find(key)); }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The value under key, or fallback.
  V get_or(std::string_view key, V fallback) const {
    const V* v = find(key);
    return v ? *v : fallback;
  }
  // Inserts or replaces.
  void set(std::string_view key, V value) { (*this)[key] = std::move(value); }
  V& operator[](std::string_view key) {
    const std::size_t i = lower(key);
    if (i < size() && key_data()[i].view() == key) return values_[i].value;
    std::vector<MetricKey> keys(key_data(), key_data() + size());
    keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(i), MetricKey(key));
    rekey(keys);
    return values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(i), Slot{V{}})->value;
  }
  bool erase(std::string_view key) {
    const std::size_t i = lower(key);
    if (i >= size() || key_data()[i].view() != key) return false;
    std::vector<MetricKey> keys(key_data(), key_data() + size());
    keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
    rekey(keys);
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }

  // For readers: the entries in input order; a repeated key's later value replaces the earlier
  // one. The entries are consumed.
  void assign(std::vector<std::pair<MetricKey, V>>& entries) {
    sort_keep_last(entries);
    std::vector<MetricKey> keys;
    keys.reserve(entries.size());
    std::vector<Slot> values;
    values.reserve(entries.size());
    for (auto& e : entries) {
      keys.push_back(std::move(e.first));
      values.push_back(Slot{std::move(e.second)});
    }
    rekey(keys);
    values_ = std::move(values);
  }

  // Drops spare room (a map kept for long, as the samples of the history are).
  void shrink_to_fit() { values_.shrink_to_fit(); }

  // Interned lists: the same keys are the same list.
  friend bool operator==(const TextMap& a, const TextMap& b) { return a.keys_ == b.keys_ && a.values_ == b.values_; }

 private:
  const MetricKey* key_data() const { return keys_ != nullptr ? keys_->data() : nullptr; }
  std::size_t lower(std::string_view key) const {
    const MetricKey* k = key_data();
    return static_cast<std::size_t>(std::lower_bound(k, k + size(), key, [](const MetricKey& a, std::string_view b) {
                                      return MetricKey::shorter_or_less(a.view(), b);
                                    }) - k);
  }
  void rekey(std::vector<MetricKey>& keys) {
    const TextMapKeys* next = TextMapKeys::intern(keys);
    TextMapKeys::release(keys_);
    keys_ = next;
  }
  // Stable: of equal keys the last one is kept. Maps are short; insertion sort for them.
  static void sort_keep_last(std::vector<std::pair<MetricKey, V>>& e) {
    bool strictly_ascending = true;
    for (std::size_t i = 1; i < e.size() && strictly_ascending; ++i) strictly_ascending = e[i - 1].first < e[i].first;
    if (strictly_ascending) return;
    auto less = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (e.size() <= 64) {
      for (std::size_t i = 1; i < e.size(); ++i) {
        for (std::size_t j = i; j > 0 && less(e[j], e[j - 1]); --j) std::swap(e[j], e[j - 1]);
      }
    } else {
      std::stable_sort(e.begin(), e.end(), less);
    }
    std::size_t w = 0;
    for (std::size_t r = 0; r < e.size(); ++r) {
      if (r + 1 < e.size() && e[r + 1].first == e[r].first) continue;  // a later one wins
      if (w != r) e[w] = std::move(e[r]);
      ++w;
    }
    e.resize(w);
  }

  const TextMapKeys* keys_ = nullptr;
  std::vector<Slot> values_;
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
  // Drops spare room (a map kept for long, as the samples of the history are).
  void shrink_to_fit() { bytes_.shrink_to_fit(); }

  friend bool operator==(const U64CountMap& a, const U64CountMap& b);

 private:
  std::vector<value_type> decode() const;
  void encode(const std::vector<value_type>& sorted_unique);
  std::vector<std::uint8_t> bytes_;
  std::uint64_t last_key_ = 0;
  std::uint32_t count_ = 0;
};

}  // namespace tavrin
