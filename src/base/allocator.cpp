#include "base/allocator.hpp"

#include <malloc.h>

namespace ondrel {

namespace {

// Setting them fixes them: the allocator no longer moves them itself.
constexpr int kMapThresholdBytes = 1 << 20;
constexpr int kTrimThresholdBytes = 1 << 20;

}  // namespace

void configure_allocator() {
  ::mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
  ::mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
}

void return_freed_memory() { ::malloc_trim(0); }

}  // namespace ondrel
