// The directory under which the parameter files of the six network sets
// lie, "../weights/" unless a library caller chooses another before the
// first set is loaded.
#pragma once

#include <string>

namespace so2w {

inline constexpr const char* default_parameter_root = "../weights/";

// The root in use. Asking does not fix it. The string stays valid for the
// rest of the process, also after the root has been changed.
const std::string& parameter_root();

// A directory (say the root in use) as an absolute, lexically normal path
// ending in a slash, a relative one taken from the working directory as it
// is now; as given where the working directory cannot be told. What a
// message shows to say which files a run used.
std::string absolute_directory(const std::string& directory);

// Chooses the root; a trailing slash is added when missing. Throws Error
// once the root is fixed, which is when a network set has first been loaded
// from it successfully, so that sets are never
// mixed from two trees; the message names that set and the root. Until
// then, queries and failed loads leave the root free to change.
void set_parameter_root(std::string root);

}  // namespace so2w
