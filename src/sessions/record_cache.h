#pragma once
// The process-wide cache of parsed test records, keyed by canonical path and file metadata
// (size, modification and change times). A parse that overlaps a change of the file, by this
// program (invalidate_record_cache) or by anything else (metadata differs), is thrown away and
// retried once.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/result.h"
#include "records/test_session.h"

namespace tavrin {

inline constexpr std::size_t RECORD_CACHE_MAX_ENTRIES = 4;
inline constexpr std::uint64_t RECORD_CACHE_LIMIT_BYTES = 64ull * 1024 * 1024;
inline constexpr std::uint64_t RECORD_CACHE_WEIGHT_PER_FILE_BYTE = 8;
inline constexpr std::uint64_t RECORD_CACHE_WEIGHT_PER_SAMPLE_BYTES = 664;

// Callers pass a path that check_run_file_path accepted.
Result<std::shared_ptr<const TestSession>> load_record_cached(const std::filesystem::path& path);

// Drops the cached entries of the record and makes loads of it in flight discard their result.
// A path that cannot be canonicalised (the file is gone) changes nothing.
void invalidate_record_cache(const std::filesystem::path& path);

// Weight of a record in the cache: size x 8 + samples x 664, saturating.
std::uint64_t record_cache_weight(std::uint64_t file_size, std::uint64_t samples);

// Tests and benchmarks.
std::size_t record_cache_size();
void clear_record_cache();
// Called between the parse and the second metadata read of every load attempt (tests only).
void set_record_cache_parse_hook(void (*hook)(const std::filesystem::path&));

}  // namespace tavrin
