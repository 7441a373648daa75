// The steps of the record-by-record configuration reader that the parallel
// reader shares: it grows the store alike, and leaves to these reads the
// blocks it cannot be sure of.
#pragma once

#include <cstddef>

#include "configuration.hpp"
#include "free_format.hpp"

namespace so2w {

// Makes room in the store for `count` more configurations, no more than the
// rest of the file can hold.
void make_room(ConfigurationStore& store, std::size_t count, const FreeFormatReader& reader);

// Reads the blocks from the reader's position to the end of the file, one
// record after another, appending them to the store.
void read_blocks(FreeFormatReader& reader, ConfigurationStore& store);

}  // namespace so2w
