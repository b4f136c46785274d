#pragma once

// How the C allocator gives memory that the program freed back to the system.
// Left to itself it raises its thresholds after the first large block is
// freed (to up to 32 MB for a block of its own and twice that kept free at
// the top of each arena), and handlers run on many pool threads, each of which
// may get an arena: after a series of large request bodies the resident
// memory then stays near its peak long after the load.

#include <cstddef>

namespace ondrel {

// A request body at least this long is a large request.
inline constexpr std::size_t kLargeRequestBytes = std::size_t{1} << 20;

// Once at start-up, before any thread starts: large blocks come straight from
// the system and go back to it, and free memory at the top of an arena goes
// back once it passes a megabyte.
void configure_allocator();

// Gives the free memory inside every arena back to the system (a moment after
// large requests).
void return_freed_memory();

}  // namespace ondrel
