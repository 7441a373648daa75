// The directory under which the parameter files of the six network sets
// lie, "../weights/" unless a library caller chooses another before the
// first set is loaded.
#pragma once

#include <string>

namespace so2w {

// The root in use. The first call fixes it for the rest of the process.
const std::string& parameter_root();

// Chooses the root; throws Error once any set has been loaded (or another
// call of parameter_root has fixed it), so that sets are never mixed from two
// trees. A trailing slash is added when missing.
void set_parameter_root(std::string root);

}  // namespace so2w
