/*
 * Computes SipHash in its 64-bit and 128-bit forms, and builds and queries a displacement-based
 * perfect hash over string keys. The 128-bit hash of a key, keyed with `(0, hash_key)`, is split
 * into a bucket selector `g` and two mixing words. The builder groups keys by `g` and searches,
 * largest group first, for a pair `(d1, d2)` that sends every key of the group to a free slot.
 * `perfect_hash_slot` then repeats the same split and displacement at lookup. The result is a slot
 * in `[0, entries)`.
 */
#include "shell/perfect_hash.h"

#include <algorithm>
#include <set>

namespace tavrin::shell {
namespace {

// Only called with 13, 16, 17, 21 and 32, so the right shift by `64 - b` is never a shift by 64.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// One SipRound: add, rotate and xor across the four 64-bit lanes.
struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

Hash128 siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view data,
                bool wide) {
  // The reference's four initialisation constants, each mixed with one half of the key.
  SipState s{0x736f6d6570736575ULL ^ k0, 0x646f72616e646f6dULL ^ k1, 0x6c7967656e657261ULL ^ k0,
             0x7465646279746573ULL ^ k1};
  // The 128-bit mode differs from the 64-bit one only in this tweak, the `0xee` finalisation byte,
  // and a second finalisation under `0xdd` that yields `high`.
  if (wide) s.v1 ^= 0xee;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t n = data.size();
  std::size_t whole = n / 8 * 8;
  auto absorb = [&](std::uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < c_rounds; ++i) s.round();
    s.v0 ^= m;
  };
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (int j = 0; j < 8; ++j) m |= std::uint64_t(p[i + j]) << (8 * j);
    absorb(m);
  }
  // The final block carries the length modulo 256 in its top byte and the leftover bytes
  // little-endian. For 11 bytes, `whole` is 8, and `last` is `11 << 56` with bytes 8 to 10 in its
  // low three bytes.
  std::uint64_t last = std::uint64_t(n & 0xff) << 56;
  for (std::size_t j = 0; j < n - whole; ++j) last |= std::uint64_t(p[whole + j]) << (8 * j);
  absorb(last);

  s.v2 ^= wide ? 0xee : 0xff;
  for (int i = 0; i < d_rounds; ++i) s.round();
  Hash128 out{s.v0 ^ s.v1 ^ s.v2 ^ s.v3, 0};
  if (wide) {
    s.v1 ^= 0xdd;
    for (int i = 0; i < d_rounds; ++i) s.round();
    out.high = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  }
  return out;
}

struct Parts {
  std::uint32_t g, f1, f2;
};

// `g` is the top half of `low`, `f1` the bottom half of `low`, and `f2` the bottom half of `high`.
Parts split(std::uint64_t hash_key, std::string_view key) {
  Hash128 h = siphash128(1, 3, 0, hash_key, key);
  return Parts{static_cast<std::uint32_t>(h.low >> 32), static_cast<std::uint32_t>(h.low),
               static_cast<std::uint32_t>(h.high)};
}

std::uint32_t displace(const Parts& p, Displacement d, std::size_t entries) {
  // Example: with `entries` 10, `f1` 7, `f2` 3, `d1` 2 and `d2` 1, the sum is 1 + 14 + 3 = 18,
  // giving slot 8.
  std::uint32_t v = d.d2 + p.f1 * d.d1 + p.f2;  // modulo 2^32 by unsigned wrap-around
  return static_cast<std::uint32_t>(v % entries);
}

}  // namespace

std::uint64_t siphash64(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  return siphash(c_rounds, d_rounds, k0, k1, data, false).low;
}

Hash128 siphash128(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  return siphash(c_rounds, d_rounds, k0, k1, data, true);
}

std::uint32_t perfect_hash_slot(std::uint64_t hash_key, const Displacement* pairs, std::size_t pair_count,
                                std::size_t entries, std::string_view key) {
  Parts p = split(hash_key, key);
  // `g` picks the bucket's pair exactly as the builder grouped keys, so the slot matches the one
  // chosen at build time.
  return displace(p, pairs[p.g % pair_count], entries);
}

std::optional<PerfectHashLayout> build_perfect_hash(const std::vector<std::string>& keys, std::uint64_t first_key,
                                                    int max_keys) {
  const std::size_t n = keys.size();
  if (n == 0) return std::nullopt;
  // Duplicate keys could never occupy distinct slots, so they are refused before any search.
  if (std::set<std::string>(keys.begin(), keys.end()).size() != n) return std::nullopt;
  // About four keys per displacement pair keeps the search short and the table small.
  const std::size_t pair_count = (n + 3) / 4;

  std::uint64_t key = first_key;
  // Each failed attempt moves to the next key by a 64-bit linear congruential step, so the
  // sequence of keys tried depends only on `first_key`.
  for (int attempt = 0; attempt < max_keys; ++attempt, key = key * 6364136223846793005ULL + 1442695040888963407ULL) {
    std::vector<Parts> parts(n);
    std::vector<std::vector<std::size_t>> buckets(pair_count);
    for (std::size_t i = 0; i < n; ++i) {
      parts[i] = split(key, keys[i]);
      buckets[parts[i].g % pair_count].push_back(i);
    }
    std::vector<std::size_t> bucket_order(pair_count);
    for (std::size_t b = 0; b < pair_count; ++b) bucket_order[b] = b;
    // The largest buckets are placed first, while most slots are still free. The stable sort keeps
    // ties in bucket order, so the same keys give the same layout.
    std::stable_sort(bucket_order.begin(), bucket_order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    PerfectHashLayout layout;
    layout.hash_key = key;
    layout.pairs.assign(pair_count, Displacement{0, 0});
    std::vector<bool> taken(n, false);
    std::vector<std::size_t> order(n, n);
    bool ok = true;
    for (std::size_t b : bucket_order) {
      const auto& members = buckets[b];
      if (members.empty()) continue;
      bool placed = false;
      // Both `d1` and `d2` range over `[0, n)`, so a bucket gets at most `n * n` tries.
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          std::vector<std::uint32_t> slots;
          bool fits = true;
          for (std::size_t m : members) {
            std::uint32_t s = displace(parts[m], Displacement{d1, d2}, n);
            // A slot fails if an earlier bucket took it or another key of this same bucket already
            // chose it.
            if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
              fits = false;
              break;
            }
            slots.push_back(s);
          }
          if (!fits) continue;
          for (std::size_t k = 0; k < members.size(); ++k) {
            taken[slots[k]] = true;
            order[slots[k]] = members[k];
          }
          layout.pairs[b] = Displacement{d1, d2};
          placed = true;
        }
      }
      // One bucket with no pair abandons the whole key, and the next key is tried from scratch.
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (!ok) continue;
    // `n` keys land in `n` distinct slots, so every entry of `order` is overwritten with a key
    // index.
    layout.order = std::move(order);
    return layout;
  }
  return std::nullopt;
}

}  // namespace tavrin::shell
