#include "version.hpp"

namespace so2w {

// SO2W_VERSION is set on this file alone by the build, from the project version.
const std::string_view version = SO2W_VERSION;

}  // namespace so2w
