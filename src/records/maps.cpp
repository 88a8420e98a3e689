#include "records/maps.h"

#include <algorithm>
#include <array>
#include <limits>

#include "records/performance_metrics.h"
#include "records/perf_summary.h"

namespace tavrin {
namespace {

// The keys that samples and summaries carry in their maps: one shared copy each.
struct SharedKeys {
  std::vector<std::string_view> sorted;
  SharedKeys() {
    for (auto k : record_keys<PerformanceMetrics>()) sorted.push_back(k);
    for (auto k : record_keys<PerfSummary>()) sorted.push_back(k);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  }
};

const SharedKeys& shared_keys() {
  static const SharedKeys keys;
  return keys;
}

}  // namespace

MetricKey::MetricKey(std::string_view text) {
  if (text.empty()) return;
  const auto& keys = shared_keys().sorted;
  auto it = std::lower_bound(keys.begin(), keys.end(), text);
  if (it != keys.end() && *it == text) {
    p_ = reinterpret_cast<std::uintptr_t>(&*it);
  } else {
    p_ = reinterpret_cast<std::uintptr_t>(new std::string(text)) | 1u;
  }
}

MetricKey::MetricKey(const MetricKey& o) : p_(o.p_) {
  if (p_ & 1u) p_ = reinterpret_cast<std::uintptr_t>(new std::string(o.view())) | 1u;
}

MetricKey& MetricKey::operator=(const MetricKey& o) {
  if (this != &o) {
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

std::string_view MetricKey::view() const {
  if (p_ == 0) return {};
  if (p_ & 1u) return *reinterpret_cast<const std::string*>(p_ & ~std::uintptr_t{1});
  return *reinterpret_cast<const std::string_view*>(p_);
}

// ---- U64CountMap ----

namespace {
constexpr std::uint64_t NARROW_MAX = std::numeric_limits<std::uint32_t>::max();
}

bool U64CountMap::get(std::uint64_t key, std::uint64_t& value) const {
  if (wide_) {
    auto it = std::lower_bound(w_.begin(), w_.end(), key, [](const value_type& e, std::uint64_t k) { return e.first < k; });
    if (it == w_.end() || it->first != key) return false;
    value = it->second;
    return true;
  }
  if (key > NARROW_MAX) return false;
  auto it = std::lower_bound(n_.begin(), n_.end(), key,
                             [](const std::pair<std::uint32_t, std::uint32_t>& e, std::uint64_t k) { return e.first < k; });
  if (it == n_.end() || it->first != key) return false;
  value = it->second;
  return true;
}

void U64CountMap::widen() {
  if (wide_) return;
  w_.reserve(n_.size() + 1);
  for (auto [k, v] : n_) w_.emplace_back(k, v);
  n_.clear();
  n_.shrink_to_fit();
  wide_ = true;
}

void U64CountMap::set(std::uint64_t key, std::uint64_t value) {
  if (!wide_ && (key > NARROW_MAX || value > NARROW_MAX)) widen();
  if (wide_) {
    auto it = std::lower_bound(w_.begin(), w_.end(), key, [](const value_type& e, std::uint64_t k) { return e.first < k; });
    if (it != w_.end() && it->first == key) {
      it->second = value;
    } else {
      w_.insert(it, value_type(key, value));
    }
    return;
  }
  auto it = std::lower_bound(n_.begin(), n_.end(), key,
                             [](const std::pair<std::uint32_t, std::uint32_t>& e, std::uint64_t k) { return e.first < k; });
  if (it != n_.end() && it->first == key) {
    it->second = static_cast<std::uint32_t>(value);
  } else {
    n_.insert(it, {static_cast<std::uint32_t>(key), static_cast<std::uint32_t>(value)});
  }
}

void U64CountMap::add(std::uint64_t key, std::uint64_t n) {
  std::uint64_t cur = 0;
  get(key, cur);
  std::uint64_t sum = cur + n;
  if (sum < cur) sum = std::numeric_limits<std::uint64_t>::max();
  set(key, sum);
}

void U64CountMap::append_unsorted(std::uint64_t key, std::uint64_t value) {
  if (!wide_ && (key > NARROW_MAX || value > NARROW_MAX)) widen();
  if (wide_) {
    w_.emplace_back(key, value);
  } else {
    n_.emplace_back(static_cast<std::uint32_t>(key), static_cast<std::uint32_t>(value));
  }
}

namespace {
template <class Vec>
void settle_entries(Vec& e) {
  auto less = [](const auto& a, const auto& b) { return a.first < b.first; };
  bool strictly = true;
  for (std::size_t i = 1; i < e.size(); ++i)
    if (!(e[i - 1].first < e[i].first)) {
      strictly = false;
      break;
    }
  if (strictly) return;
  std::stable_sort(e.begin(), e.end(), less);
  std::size_t w = 0;
  for (std::size_t r = 0; r < e.size(); ++r) {
    if (r + 1 < e.size() && e[r + 1].first == e[r].first) continue;  // a later one wins
    e[w++] = e[r];
  }
  e.resize(w);
}
}  // namespace

void U64CountMap::settle() {
  if (wide_) {
    settle_entries(w_);
  } else {
    settle_entries(n_);
  }
}

bool operator==(const U64CountMap& a, const U64CountMap& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a.at_index(i) != b.at_index(i)) return false;
  return true;
}

}  // namespace tavrin
