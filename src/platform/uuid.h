#pragma once
#include <string>

namespace tavrin {

// A random version-4 UUID in hyphenated lower-case text (36 characters).
std::string uuid_v4();

}  // namespace tavrin
