#pragma once

// When the memory of a busy period goes back to the system. A busy period
// ends with two moments of kMemoryReturnDelay in which no request ends. After
// the first, the pool's idle threads leave, freeing what each kept for its
// next job (a parser's buffers); after the second, the free memory of every
// arena goes back, that of the requests before and of the threads that left.
// A burst of small requests grows as many arenas as threads ran them, so this
// follows any busy period; a large document's pages are faulted in again on
// the next request, and never in the middle of a load.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ondrel {

class MemoryReturn {
 public:
  MemoryReturn() = default;
  ~MemoryReturn();
  MemoryReturn(const MemoryReturn&) = delete;
  MemoryReturn& operator=(const MemoryReturn&) = delete;

  // After each answered request, on the thread that answered it, whose arena
  // the request's buffers came into. Under load it reads two flags; the first
  // request of a busy period starts the thread that waits for its end. The
  // return itself runs on the blocking pool, since trimming a large heap
  // takes a while.
  void request_ended();

  // No memory goes back from now on (the server shuts down).
  void stop();

 private:
  // The thread of one busy period: waits for its end, then lets the memory go.
  void watch_period();
  // Two quiet moments in a row; false when stopped meanwhile.
  bool await_quiet_period(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable stopped_;
  std::atomic<bool> pending_{false};         // a busy period's end is being waited for
  std::atomic<bool> requests_ended_{false};  // during the moment being waited for
  bool stopping_ = false;
  // Of the current busy period, or of the last one, which has let its memory
  // go or is about to: no thread is left once the server is idle.
  std::thread watcher_;
};

}  // namespace ondrel
