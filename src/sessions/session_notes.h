#pragma once
// The tester's name and note for a record, in "<id>.notes.json" beside "<id>.tvr".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "records/test_session.h"

namespace tavrin {

inline constexpr std::size_t NOTES_NAME_MAX_CHARS = 120;
inline constexpr std::size_t NOTES_NOTE_MAX_CHARS = 4000;
// Far above what the caps above can write; a larger notes file is refused, never read whole.
inline constexpr std::size_t NOTES_FILE_MAX_BYTES = 1024 * 1024;

// None when there is no notes file; failure "读取记录备注失败：" + cause. Takes no lock.
Result<std::optional<SessionNotes>> read_session_notes(const std::filesystem::path& record);

// Command update_session_notes. Reply: {"name":..,"note":..} as stored (name trimmed).
Result<std::string> update_session_notes(std::string_view file_path, std::string_view name,
                                         std::string_view note);

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t count_scalar_values(std::string_view utf8);

}  // namespace tavrin
