/*
 * Holds one process-wide resolver for the resources folder behind a mutex; when none is set, it
 * falls back to "resources" beside the executable.
 */
#include "platform/resources.h"

#include <mutex>

#include "platform/env.h"

namespace tavrin {
namespace {

std::mutex& resolver_mutex() {
  static std::mutex m;
  return m;
}

ResourcesDirResolver& resolver_slot() {
  static ResourcesDirResolver r;
  return r;
}

}  // namespace

void set_resources_dir_resolver(ResourcesDirResolver resolver) {
  std::lock_guard<std::mutex> lock(resolver_mutex());
  resolver_slot() = std::move(resolver);
}

void set_resources_dir(std::string dir) {
  set_resources_dir_resolver([dir = std::move(dir)]() -> Result<std::string> { return dir; });
}

Result<std::string> resources_dir() {
  ResourcesDirResolver r;
  {
    std::lock_guard<std::mutex> lock(resolver_mutex());
    // The resolver is copied under the lock and called outside it. A slow resolver then holds up
    // no setter, and a resolver may itself install another without deadlock.
    r = resolver_slot();
  }
  if (r) return r();
  auto dir = executable_dir();
  if (!dir) return fail(dir.error());
  return *dir + "/resources";
}

}  // namespace tavrin
