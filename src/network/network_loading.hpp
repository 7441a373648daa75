// Loading a network set from the parameter root in use, once.
#pragma once

#include "parameter_root.hpp"

namespace so2w {

struct NetworkSet;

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
