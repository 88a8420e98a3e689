#pragma once
// Deleting a test record moves it and its companions into a folder of its own inside the
// recycle folder ".deleted", with a receipt; the reply carries the undo token. Restoring moves
// them back, never over a record that appeared meanwhile. A group move that fails half-way is
// undone newest first, so a record is wholly in one place; files that could not be put back
// are named in the failure text. All file work happens under the record-store lock.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "state/app_state.h"

namespace tavrin {

inline constexpr std::uint64_t RECEIPT_MAX_BYTES = 4096;

// Command delete_session. Reply: DeletedSession {token, file_name, cleared_current}.
Result<std::string> delete_session(AppState& state, std::string_view file_path);
// Command restore_session. Reply: the restored record's path as a JSON string.
Result<std::string> restore_session(std::string_view token);

// Building blocks (tested on their own).
Result<std::filesystem::path> check_regular_file_in_dir(const std::filesystem::path& folder,
                                                        const std::filesystem::path& file);
Result<std::filesystem::path> check_record_file(const std::filesystem::path& folder,
                                                const std::filesystem::path& file);
Result<std::filesystem::path> check_recycle_dir(const std::filesystem::path& sessions);
// <id>.meta.json, <id>.notes.json, <id>.jsonl, <id>.tvr: the record file last.
std::vector<std::filesystem::path> record_companion_paths(const std::filesystem::path& record);
using MoveList = std::vector<std::pair<std::filesystem::path, std::filesystem::path>>;
MoveList plan_record_moves(const std::vector<std::filesystem::path>& files,
                           const std::filesystem::path& destination);
Status move_record_files(const MoveList& moves);

}  // namespace tavrin
