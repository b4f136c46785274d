#pragma once

// How the C allocator keeps and gives back the memory of large documents.
// A workshop with photos is megabytes, and a request reads, parses, writes
// and answers it in several buffers of that size. Taken fresh from the system
// and given back each time, their pages would be faulted in again on every
// request; kept for good, as the allocator does left to itself, the arenas of
// many pool threads would stay near the peak of a load long after it.
// So large blocks come from the arenas and stay there while requests come,
// and all the free memory goes back a moment after the last large request.

#include <cstddef>

namespace ondrel {

// A buffer at least this long is a large one.
inline constexpr std::size_t kLargeRequestBytes = std::size_t{1} << 20;

// Once at start-up, before any thread starts.
void configure_allocator();

// Called by the thread that reads, builds or takes over a buffer of `bytes`:
// from kLargeRequestBytes on, the memory of this thread's arena is given back
// by the next `return_freed_memory`, and `take_large_buffer_note` on this
// thread says so.
void note_large_buffer(std::size_t bytes);

// Whether this thread noted a large buffer since it last asked.
bool take_large_buffer_note();

// Held from the moment a request is known to have handled large buffers
// until its reply is written and its buffers are freed: memory does not go
// back meanwhile, since what such a request frees later would be missed.
void begin_large_work();
void end_large_work();

// Gives the free memory of every arena back to the system (a moment after
// large requests; it takes a while on a large heap), unless large work is
// held; its end asks for this again.
void return_freed_memory();

}  // namespace ondrel
