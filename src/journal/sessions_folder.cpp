/*
 * Finds the reports folder's sessions subfolder, creating it with its parents only when stat finds
 * nothing there.
 */
#include "journal/sessions_folder.h"

#include <sys/stat.h>

#include <cerrno>

#include "adb/adb.h"
#include "platform/env.h"

namespace tavrin {

Result<std::filesystem::path> sessions_dir() {
  auto reports = reports_dir();
  if (!reports) return fail(reports.error());
  std::filesystem::path dir = std::filesystem::path(*reports) / "sessions";
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return dir;
  std::error_code ec;
  // Errors come back through the error code, not as an exception.
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("无法创建 sessions 目录: " + os_error_text(ec.value()));
  return dir;
}

}  // namespace tavrin
