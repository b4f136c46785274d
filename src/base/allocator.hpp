#pragma once

// How the C allocator keeps and gives back the memory of busy periods. Every
// thread that reads, parses, writes or answers documents grows an arena of
// its own. Taken fresh from the system and given back each time, a large
// document's pages would be faulted in again on every request; kept for
// good, as the allocator does left to itself, the arenas of many pool threads
// would stay near the peak of a load long after it. So blocks stay in the
// arenas while requests come, and all the free memory goes back once they
// have stopped for a moment.

namespace ondrel {

// Once at start-up, before any thread starts.
void configure_allocator();

// Called by a thread after work that may have left free memory in its arena
// (a request's buffers): the pool's threads after each job and as they leave,
// the io threads as each request ends (MemoryReturn). The next
// `return_freed_memory` gives that arena's free top back as well. Costs a
// comparison when the thread has done so since memory last went back.
void note_arena_use();

// Gives the free memory of every arena back to the system. MemoryReturn calls
// it, on the blocking pool, once a busy period is over. It takes a while on a
// large heap; the pages it gives back are faulted in again by the next
// request that needs them.
void return_freed_memory();

}  // namespace ondrel
