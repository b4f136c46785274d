#include "base/allocator.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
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
// While memory goes back: all of an arena's free top.
constexpr int kReturnTrimThresholdBytes = 0;
// An arena that grows takes this much more than it asked for, and a trim
// leaves that much in place: over a hundred arenas, unless the pad is dropped
// while memory goes back.
constexpr int kBusyTopPadBytes = 128 << 10;  // the allocator's own default
constexpr int kReturnTopPadBytes = 0;
// `malloc_trim` gives back free blocks inside every arena, but the free top of
// the first arena only. Freeing a block at least this large makes the
// allocator trim the top of the arena the block came from, so each thread
// that noted its arena keeps one such block, freed while memory goes back.
constexpr std::size_t kProbeBytes = std::size_t{64} << 10;

struct Probes {
  std::mutex mutex;
  std::atomic<std::uint64_t> round{1};  // moves on each time memory goes back
  std::vector<void*> blocks;
};

Probes& probes() {
  // Never destroyed: detached pool threads may note their arenas while the
  // process ends.
  static auto* shared = new Probes();
  return *shared;
}

// The round in which this thread last gave its arena a probe.
thread_local std::uint64_t probed_round = 0;

}  // namespace

void configure_allocator() {
  ::mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
  ::mallopt(M_TRIM_THRESHOLD, kBusyTrimThresholdBytes);
  ::mallopt(M_TOP_PAD, kBusyTopPadBytes);
}

void note_arena_use() {
  Probes& shared = probes();
  if (probed_round == shared.round.load(std::memory_order_relaxed)) return;
  const std::lock_guard lock(shared.mutex);
  // From this thread's own arena, which is what the probe is for.
  if (void* block = std::malloc(kProbeBytes)) {
    shared.blocks.push_back(block);
    probed_round = shared.round.load(std::memory_order_relaxed);
  }
}

void return_freed_memory() {
  static std::mutex returning;  // the thresholds are the allocator's, one setting for all
  const std::lock_guard one_at_a_time(returning);
  std::vector<void*> blocks;
  {
    Probes& shared = probes();
    const std::lock_guard lock(shared.mutex);
    blocks.swap(shared.blocks);
    shared.round.fetch_add(1, std::memory_order_relaxed);
  }
  ::mallopt(M_TRIM_THRESHOLD, kReturnTrimThresholdBytes);
  ::mallopt(M_TOP_PAD, kReturnTopPadBytes);
  for (void* block : blocks) std::free(block);
  ::malloc_trim(0);
  ::mallopt(M_TOP_PAD, kBusyTopPadBytes);
  ::mallopt(M_TRIM_THRESHOLD, kBusyTrimThresholdBytes);
}

}  // namespace ondrel
