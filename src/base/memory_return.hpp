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
  MemoryReturn();
  ~MemoryReturn();
  MemoryReturn(const MemoryReturn&) = delete;
  MemoryReturn& operator=(const MemoryReturn&) = delete;

  // After each answered request, on the thread that answered it, whose arena
  // the request's buffers came into. Under load it reads two flags; the
  // return itself runs on the blocking pool, since trimming a large heap
  // takes a while.
  void request_ended();

  // No memory goes back from now on (the server shuts down).
  void stop();

 private:
  void watch();
  // Two quiet moments in a row; false when stopped meanwhile.
  bool await_quiet_period(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> pending_{false};         // a quiet period is being waited for
  std::atomic<bool> requests_ended_{false};  // during the moment being waited for
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace ondrel
