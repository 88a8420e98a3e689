#pragma once
// The front end may write only the file whose path the tester has just chosen in the save
// dialog; this holds that choice and writes the file whole (sibling temporary, fsync, rename).
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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
// a sibling temporary, flushed to disk, renamed over the target, the folder flushed.
Status write_file_whole(const std::string& path, std::string_view bytes);

}  // namespace tavrin::shell
