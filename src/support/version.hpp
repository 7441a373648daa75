// The version of the library.
#pragma once

#include <string_view>

namespace so2w {

// The version of the library linked, "major.minor.patch": the project
// version of the build that made it.
extern const std::string_view version;

}  // namespace so2w
