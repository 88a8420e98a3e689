#pragma once
// Listing of test records, newest first, each from its small "<id>.meta.json" companion while
// that is usable, rebuilt from the record otherwise; notes are merged in at every listing.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"
#include "records/test_session.h"

namespace tavrin {

// A listing entry is a few hundred bytes; a larger companion is ignored and rebuilt.
inline constexpr std::size_t SESSION_META_MAX_BYTES = 1024 * 1024;

Result<std::vector<SessionMeta>> scan_sessions(const std::filesystem::path& sessions);

// Command list_sessions: a JSON array of SessionMeta.
Result<std::string> list_sessions();

}  // namespace tavrin
