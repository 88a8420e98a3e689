#pragma once
// Test-record files in the sessions folder: the check of a path given by the front end, the one
// lock over changes of record files, and the one writer of records (temporary file, forced to
// disk, renamed over the target, folder synced).
#include <filesystem>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "records/test_session.h"

namespace tavrin {

// Deleted records live in this folder of the sessions folder (one sub-folder per deletion).
inline constexpr const char* RECYCLE_FOLDER_NAME = ".deleted";

// Held by whoever changes record files (write, listing with its companion rebuilds, notes,
// deletion, restore). Lock order: start_lock -> run lock -> this -> record cache lock.
// std::mutex is constant-initialised, so it is usable before any dynamic initialiser runs.
inline std::mutex RECORD_STORE_LOCK;

// A path from the front end must name an existing ".tvr" file (extension compared exactly)
// inside the sessions folder, links resolved, and not inside the recycle folder.
// Result: the canonical path.
Result<std::filesystem::path> check_run_file_path(std::string_view path_text);

// Writes the session as "<id>.tvr" in the sessions folder (id must be a UUID), replacing an
// existing record atomically; drops its cached parse and its listing companion.
// Result: the record's path as text.
Result<std::string> write_test_session(const std::filesystem::path& sessions,
                                       const TestSession& session);

// How a record file is written: every real finite (a sample's through its validity rules), so
// that the record always reads back, and an empty "file_path" (the file's place is its path).
const TestSessionWriteForm& saved_record_form();

// Path helpers. extension_of: the part after the last "." of the last component; none for ".."
// and for names whose only dot is their first character.
std::optional<std::string> extension_of(const std::filesystem::path& path);
std::filesystem::path with_extension(const std::filesystem::path& record, std::string_view ext);
// True when `inner` lies inside `folder`, compared component by component.
bool path_is_inside(const std::filesystem::path& inner, const std::filesystem::path& folder);
// Path as text, parts that are not valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
// Forces a folder's entries (a rename into it) to disk.
Status sync_folder(const std::filesystem::path& folder);

}  // namespace tavrin
