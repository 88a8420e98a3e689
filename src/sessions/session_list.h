#pragma once
// Listing of test records, newest first, each from its small "<id>.meta.json" companion while
// that is usable, rebuilt from the record otherwise; notes are merged in at every listing.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"
#include "records/test_session.h"

namespace tavrin {

Result<std::vector<SessionMeta>> scan_sessions(const std::filesystem::path& sessions);

// Command list_sessions: a JSON array of SessionMeta.
Result<std::string> list_sessions();

}  // namespace tavrin
