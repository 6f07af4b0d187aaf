#pragma once
// What a thread must hold before it may run out of memory.
//
// The interpreter does not load libstdc++ itself: it comes in with the module, so the data it
// keeps per thread (the exception globals every throw touches, call_once state) lives in dynamic
// thread-local storage, which glibc allocates at a thread's first touch. When that first touch
// is the throw of std::bad_alloc, that allocation fails as well and glibc ends the process
// (status 127, "cannot allocate memory for thread-local data: ABORT"); RE2 keeps a pointer
// there too. Likewise a thread_local with a destructor registers it, at first use, in a list
// glibc allocates, and aborts when it cannot.
//
// So a thread is set up before it does any work: `prepare_thread` allocates the TLS block of
// every loaded object for the calling thread and runs every registered step (the first touch
// of each thread_local that registers a destructor), right after making sure the memory is
// there. When it is not, nothing has been touched and the caller reports an ordinary
// out-of-memory; the next call tries again.
//
// The library's own thread_locals are compiled with the initial-exec TLS model (CMakeLists):
// they sit in the static TLS block made with each thread, never allocated on first touch (a
// freed object's destructor may be the first code of the library a thread runs). The dynamic
// loader must find room for that block when the module is imported, so keep them few and small:
// a flag, a counter, a pointer; a buffer belongs on the heap.

namespace tev::support {

namespace detail {
extern constinit thread_local bool thread_prepared;
bool prepare_thread_slow() noexcept;
}  // namespace detail

// True once the calling thread is set up, doing the work on its first call; false when memory
// ran out first. One thread-local read after the first call.
inline bool prepare_thread() noexcept {
  return detail::thread_prepared || detail::prepare_thread_slow();
}

// A step `prepare_thread` runs on each thread, for a thread_local whose first use allocates
// (a destructor to register). Define it as a namespace-scope object beside the variable:
//   const support::ThreadSetupStep kSetUpPool{[] { support::touch(pool); }};
class ThreadSetupStep {
 public:
  explicit ThreadSetupStep(void (*step)()) noexcept;
  ThreadSetupStep(const ThreadSetupStep&) = delete;
  ThreadSetupStep& operator=(const ThreadSetupStep&) = delete;

 private:
  friend bool detail::prepare_thread_slow() noexcept;
  void (*step_)();
  const ThreadSetupStep* next_;
};

// Uses `object` so that its thread-local initialisation runs now, however little is done with it.
template <class T>
void touch(T& object) noexcept {
  asm volatile("" : : "r"(&object) : "memory");
}

}  // namespace tev::support
