#pragma once
// Path index of the embedded files: a perfect hash of the CHD kind (hash, displace) over
// SipHash-1-3 with a 128-bit result. The build tool chooses the key and the displacements;
// the program only looks up.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::shell {

struct Hash128 {
  std::uint64_t low;
  std::uint64_t high;
};

// SipHash with c compression and d finalisation rounds; the 64-bit and 128-bit outputs of the
// published reference.
std::uint64_t siphash64(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view data);
Hash128 siphash128(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view data);

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

// The slot of `key` in a table of `entries` entries (entries > 0, !pairs.empty()).
std::uint32_t perfect_hash_slot(std::uint64_t hash_key, const Displacement* pairs, std::size_t pair_count,
                                std::size_t entries, std::string_view key);

struct PerfectHashLayout {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> pairs;
  std::vector<std::size_t> order;  // order[slot] = index of the key in the input list
};

// Builds an index for distinct keys (build time only). Tries keys from `first_key` on; nothing
// when no key of the first `max_keys` works, or when the keys are not distinct.
std::optional<PerfectHashLayout> build_perfect_hash(const std::vector<std::string>& keys, std::uint64_t first_key,
                                                    int max_keys = 1000);

}  // namespace tavrin::shell
