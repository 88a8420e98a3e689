/*
 * Checks the two map types used by the records. U64CountMap keeps u64 keys ascending; set replaces
 * a count, add saturates, and append_unsorted must be followed by settle. TextMap keys are either
 * shared table texts or owned copies of others. Copies change independently, and iteration follows
 * MetricKey::shorter_or_less.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "records/maps.h"

namespace tavrin {
namespace {

using Entries = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Copying through iteration makes the stored order visible to the comparisons.
Entries entries_of(const U64CountMap& m) {
  Entries e;
  for (auto kv : m) e.push_back(kv);
  return e;
}

TEST(U64CountMap, KeepsEntriesAscendingWhateverTheInsertOrder) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  U64CountMap m;
  m.set(16667, 3);
  m.set(8333, 1);
  m.set(MAX, MAX);
  m.set(0, 7);
  m.set(8333, 2);  // replaces
  // add sums into an existing count: 3 + 4 gives 7 for 16667, and a missing key starts from 0.
  m.add(16667, 4);
  m.add(40000, 1);
  m.add(MAX, 5);  // saturates
  EXPECT_EQ(entries_of(m), (Entries{{0, 7}, {8333, 2}, {16667, 7}, {40000, 1}, {MAX, MAX}}));
  EXPECT_EQ(m.size(), 5u);
  EXPECT_EQ(m.get_or(16667, 0), 7u);
  EXPECT_FALSE(m.contains(1));

  U64CountMap r;  // as a reader fills it: input order, repeats, then settle
  // Appended entries are not merged, so size counts both 33s until settle.
  for (auto [k, v] : Entries{{33, 1}, {MAX, 2}, {16, 3}, {33, 9}, {0, 4}}) r.append_unsorted(k, v);
  EXPECT_EQ(r.size(), 5u);
  // settle sorts and keeps the later count for a repeated key, giving 33 → 9 rather than 1 + 9.
  r.settle();
  EXPECT_EQ(entries_of(r), (Entries{{0, 4}, {16, 3}, {33, 9}, {MAX, 2}}));

  U64CountMap h{{16667, 2}, {33333, 1}};
  // add_each adds one per listed key: 16667 goes from 2 to 5, and 8333 appears twice, giving 2.
  h.add_each({8333, 16667, 8333, 50000, 16667, 16667});
  EXPECT_EQ(entries_of(h), (Entries{{8333, 2}, {16667, 5}, {33333, 1}, {50000, 1}}));

  Entries raw{{5, 1}, {2, 2}, {5, 3}};
  U64CountMap a;
  // assign keeps the last value for a repeated key, so 5 → 3; equality then ignores the order the
  // entries were given in.
  a.assign(raw);
  EXPECT_EQ(entries_of(a), (Entries{{2, 2}, {5, 3}}));
  EXPECT_EQ(a, (U64CountMap{{5, 3}, {2, 2}}));
  EXPECT_NE(a, (U64CountMap{{5, 3}}));
  a.clear();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.begin(), a.end());
}

TEST(TextMap, OneEntryPerKeyAndKeysOutsideTheSharedTable) {
  TextMap<std::uint64_t> m;
  std::string long_key(100, 'k');
  m.set("fps", 1);
  m.set(long_key, 2);
  // The empty text is an ordinary key here.
  m.set("", 3);
  m["fps"] = 4;
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(m.get_or("fps", 0), 4u);
  EXPECT_EQ(m.get_or(long_key, 0), 2u);
  EXPECT_TRUE(m.contains(""));
  TextMap<std::uint64_t> copy = m;  // owned keys are copied, not shared
  EXPECT_TRUE(m.erase(long_key));
  EXPECT_EQ(copy.get_or(long_key, 0), 2u);
  // After the erase the two maps differ in size, so they are unequal.
  EXPECT_FALSE(m == copy);

  // Kept keys look up by address for shared texts and by bytes for owned ones, in a map
  // holding both kinds.
  const MetricKey fps("fps"), long_k(long_key), other_long(std::string(100, 'j'));
  EXPECT_EQ(MetricKey(long_key), long_k);
  EXPECT_NE(long_k, other_long);
  EXPECT_NE(MetricKey(""), MetricKey("fps"));
  ASSERT_NE(copy.find(fps), nullptr);
  EXPECT_EQ(*copy.find(fps), 4u);
  ASSERT_NE(copy.find(long_k), nullptr);
  EXPECT_EQ(*copy.find(long_k), 2u);
  EXPECT_EQ(copy.find(other_long), nullptr);
  EXPECT_EQ(copy.find(MetricKey("power_mw")), nullptr);
  // An empty MetricKey and a plain "" lookup reach the same entry.
  EXPECT_EQ(copy.find(MetricKey("")), copy.find(""));

  TextMap<bool> r;
  std::vector<std::pair<MetricKey, bool>> entries;
  for (const char* k : {"zz_unknown", "fps", "power_mw", "fps", "a"}) entries.emplace_back(MetricKey(k), k[0] == 'f');
  // The repeated "fps" collapses, leaving four entries.
  r.assign(entries);
  EXPECT_EQ(r.size(), 4u);
  EXPECT_TRUE(*r.find("fps"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : r) keys.push_back(k.str());
  // Only neighbouring keys are checked, which is enough to prove the whole order.
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_TRUE(MetricKey::shorter_or_less(keys[i - 1], keys[i]));
}

TEST(TextMap, MapsWithTheSameKeysShareThemAndChangeAlone) {
  TextMap<std::uint64_t> built;
  for (const char* k : {"power_mw", "fps", "zz_unknown"}) built.set(k, 1);
  TextMap<std::uint64_t> read;
  std::vector<std::pair<MetricKey, std::uint64_t>> entries;
  for (const char* k : {"zz_unknown", "fps", "power_mw"}) entries.emplace_back(MetricKey(k), 1);
  read.assign(entries);
  // Maps built by set and by assign from a different input order compare equal.
  EXPECT_EQ(built, read);

  TextMap<std::uint64_t> copy = read;
  copy["gpu_usage"] = 7;
  copy.erase("fps");
  read.set("fps", 2);
  EXPECT_EQ(built.get_or("fps", 0), 1u);
  EXPECT_EQ(read.get_or("fps", 0), 2u);
  EXPECT_FALSE(copy.contains("fps"));
  EXPECT_EQ(copy.get_or("gpu_usage", 0), 7u);
  EXPECT_EQ(copy.size(), 3u);
  std::vector<std::string> keys;
  for (auto [k, v] : copy) keys.push_back(k.str() + "=" + std::to_string(v));
  // Here the order runs by length: power_mw has 8 characters, gpu_usage 9 and zz_unknown 10.
  EXPECT_EQ(keys, (std::vector<std::string>{"power_mw=1", "gpu_usage=7", "zz_unknown=1"}));

  // Values change in place through the mutable iteration; the keys stay shared.
  for (auto [k, v] : read) v += 10;
  EXPECT_EQ(read.get_or("zz_unknown", 0), 11u);
  // The update through read leaves built untouched, though both hold the same keys.
  EXPECT_EQ(built.get_or("zz_unknown", 0), 1u);

  TextMap<bool> moved_from;
  moved_from.set("fps", true);
  TextMap<bool> moved = std::move(moved_from);
  EXPECT_TRUE(moved_from.empty());  // NOLINT: a moved-from map is left empty
  EXPECT_TRUE(*moved.find("fps"));
  moved.clear();
  EXPECT_EQ(moved.begin(), moved.end());
}

}  // namespace
}  // namespace tavrin
