#pragma once
// The front end may write only the file whose path the tester has just chosen in the save
// dialog; this holds that choice and writes the file whole (sibling temporary, fsync, rename).
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tavrin::shell {

class SaveGrant {
 public:
  // The dialog answered with `path`: it becomes the one writable file, replacing the previous.
  void grant(std::string path);
  // The dialog was cancelled: nothing is writable any more.
  void revoke();
  // ok when `path` is the path last chosen, byte for byte; else the Chinese refusal.
  Status check(std::string_view path) const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> granted_;
};

// Writes `bytes` to `path` so that the file holds either its old content or all of the new:
// a sibling temporary, flushed to disk, renamed over the target, the folder flushed. A replaced
// regular file keeps its permission bits (never set-user-ID, set-group-ID or sticky) and, where
// allowed, its owner.
Status write_file_whole(const std::string& path, std::string_view bytes);

// The page proposes only a file name for the save dialog, never the folder: the last part of its
// default path, without leading dots (no hidden file is proposed).
std::string save_dialog_file_name(std::string_view default_path);

// A file-name ending the page may name in a save filter: 1 to 16 ASCII letters or digits.
bool is_valid_filter_extension(std::string_view extension);

// `path` as the dialog returned it, ending in one of `extensions` (the filters', in order; the
// comparison ignores ASCII case); otherwise the first is appended. No extensions: unchanged.
std::string path_with_filter_extension(const std::string& path, const std::vector<std::string>& extensions);

}  // namespace tavrin::shell
