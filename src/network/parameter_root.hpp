// The directory under which the parameter files of the six network sets
// lie, "../weights/" unless a library caller chooses another before the
// first set is loaded.
#pragma once

#include <string>

namespace so2w {

inline constexpr const char* default_parameter_root = "../weights/";

struct NetworkSet;

// The root in use. Asking does not fix it. The string stays valid for the
// rest of the process, also after the root has been changed.
const std::string& parameter_root();

// Chooses the root; a trailing slash is added when missing. Throws Error
// once the root is fixed, which is when a network set has first been loaded
// from it successfully (load_from_parameter_root), so that sets are never
// mixed from two trees; the message names that set and the root. Until
// then, queries and failed loads leave the root free to change.
void set_parameter_root(std::string root);

// Loads the set from the root in use (load_network_set) and, if it is the
// first set loaded, fixes the root and records the set. The root cannot
// change while the set loads: the load holds the lock set_parameter_root
// takes, so the root the files were read from is the one fixed. A failed
// load throws as load_network_set does and leaves the root as it was.
void load_from_parameter_root(NetworkSet& set);

// Loads the set from the root in use (load_from_parameter_root) unless it is
// loaded, once however many threads ask at the same time: the first loads,
// holding the root's lock, and the others wait for it and then find the set
// loaded. A failed load throws and leaves the set unloaded, so the next call
// tries again. A set filled by hand with init_flag set to 1 counts as loaded.
void ensure_loaded(NetworkSet& set);

}  // namespace so2w
