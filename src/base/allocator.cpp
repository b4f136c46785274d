#include "base/allocator.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace ondrel {

namespace {

// The largest threshold the allocator takes (half of the 64 MiB that an arena
// of a later thread spans): a document's buffers come from the arenas, where
// the next request finds them with their pages in place. Setting it also
// keeps the allocator from moving its thresholds itself.
constexpr int kMapThresholdBytes = 32 << 20;
// Free memory at the top of an arena stays while requests come: more than a
// later arena ever spans, so only the first arena gives back a surplus by
// itself; return_freed_memory gives back the rest.
constexpr int kBusyTrimThresholdBytes = 128 << 20;
// While memory goes back: all of an arena's free top, bar the allocator's pad.
constexpr int kReturnTrimThresholdBytes = 0;
// `malloc_trim` gives back free blocks inside every arena, but the free top of
// the first arena only. Freeing a block at least this large makes the
// allocator trim the top of the arena the block came from, so each thread
// that handles large buffers keeps one such block, freed while memory goes
// back.
constexpr std::size_t kProbeBytes = std::size_t{64} << 10;

struct Probes {
  std::mutex mutex;
  std::uint64_t round = 1;  // moves on each time memory goes back
  std::vector<void*> blocks;
};

Probes& probes() {
  // Never destroyed: detached pool threads may note buffers while the process ends.
  static auto* shared = new Probes();
  return *shared;
}

std::atomic<int> large_work{0};

// The round in which this thread last gave its arena a probe.
thread_local std::uint64_t probed_round = 0;
thread_local bool large_buffer_noted = false;

}  // namespace

void configure_allocator() {
  ::mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
  ::mallopt(M_TRIM_THRESHOLD, kBusyTrimThresholdBytes);
}

void note_large_buffer(std::size_t bytes) {
  if (bytes < kLargeRequestBytes) return;
  large_buffer_noted = true;
  Probes& shared = probes();
  const std::lock_guard lock(shared.mutex);
  if (probed_round == shared.round) return;
  // From this thread's own arena, which is what the probe is for.
  if (void* block = std::malloc(kProbeBytes)) {
    shared.blocks.push_back(block);
    probed_round = shared.round;
  }
}

bool take_large_buffer_note() { return std::exchange(large_buffer_noted, false); }

void begin_large_work() { large_work.fetch_add(1); }

void end_large_work() { large_work.fetch_sub(1); }

void return_freed_memory() {
  static std::mutex returning;  // the thresholds are the allocator's, one setting for all
  const std::lock_guard one_at_a_time(returning);
  if (large_work.load() > 0) return;
  std::vector<void*> blocks;
  {
    Probes& shared = probes();
    const std::lock_guard lock(shared.mutex);
    blocks.swap(shared.blocks);
    ++shared.round;
  }
  ::mallopt(M_TRIM_THRESHOLD, kReturnTrimThresholdBytes);
  for (void* block : blocks) std::free(block);
  ::malloc_trim(0);
  ::mallopt(M_TRIM_THRESHOLD, kBusyTrimThresholdBytes);
}

}  // namespace ondrel
