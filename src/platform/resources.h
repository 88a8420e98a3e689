#pragma once
// Where the files shipped beside the program live. The window shell knows best (it may be
// packaged differently) and installs a resolver at start-up; without one the default is the
// "resources" folder beside the executable.
#include <functional>
#include <string>

#include "platform/result.h"

namespace tavrin {

using ResourcesDirResolver = std::function<Result<std::string>()>;

// Installs the resolver asked by resources_dir(); an empty function restores the default.
// Safe to call from any thread.
void set_resources_dir_resolver(ResourcesDirResolver resolver);

// Shorthand for a resolver that always answers `dir`.
void set_resources_dir(std::string dir);

// The resources folder, or the reason it cannot be found (passed on unchanged by callers).
Result<std::string> resources_dir();

}  // namespace tavrin
