#include "support/thread_setup.h"

#include <cxxabi.h>
#include <link.h>

#include <cstddef>
#include <cstdlib>

namespace tev::support {

namespace detail {
constinit thread_local bool thread_prepared = false;
}  // namespace detail

namespace {

// The registered steps, a list threaded through the step objects themselves: they register
// during static initialisation, before any thread can be set up.
constinit const ThreadSetupStep* steps = nullptr;

// Far more than the setup allocates: a few TLS blocks of tens of bytes, a few destructor
// records, perhaps a larger table of blocks for the thread.
constexpr std::size_t kReserve = 64 * 1024;

#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__aarch64__))
// The loader's entry for reaching a module's TLS by module id; it allocates the block of a
// thread that has none yet.
struct TlsIndex {
  unsigned long module;
  unsigned long offset;
};
extern "C" void* __tls_get_addr(TlsIndex*);

struct Unallocated {
  static constexpr std::size_t kMax = 64;
  unsigned long modules[kMax];
  std::size_t count = 0;
};

int find_unallocated(dl_phdr_info* info, std::size_t size, void* data) {
  auto* found = static_cast<Unallocated*>(data);
  if (size < offsetof(dl_phdr_info, dlpi_tls_data) + sizeof info->dlpi_tls_data) return 1;
  if (info->dlpi_tls_modid != 0 && info->dlpi_tls_data == nullptr && found->count < Unallocated::kMax)
    found->modules[found->count++] = info->dlpi_tls_modid;
  return 0;
}

// Allocates, for the calling thread, the TLS block of every loaded object that has one and
// allocates it lazily. The blocks are reached after the walk, which holds a loader lock that
// allocating one must not be taken under.
void allocate_tls_blocks() {
  Unallocated found;
  dl_iterate_phdr(&find_unallocated, &found);
  for (std::size_t i = 0; i < found.count; ++i) {
    TlsIndex index{found.modules[i], 0};
    __tls_get_addr(&index);
  }
}
#else
void allocate_tls_blocks() {}
#endif

}  // namespace

ThreadSetupStep::ThreadSetupStep(void (*step)()) noexcept : step_(step), next_(steps) { steps = this; }

namespace detail {

bool prepare_thread_slow() noexcept {
  // The memory is taken and handed straight back, so the small allocations below find it free
  // (unless another thread takes it meanwhile).
  void* reserve = std::malloc(kReserve);
  if (reserve == nullptr) return false;
  asm volatile("" : : "r"(reserve) : "memory");  // no pairing away of the malloc and free
  std::free(reserve);
  allocate_tls_blocks();
  // libstdc++'s block by name too, where the walk above cannot run (declared const: its result
  // must be used, or the call goes).
  asm volatile("" : : "r"(abi::__cxa_get_globals()) : "memory");
  for (const ThreadSetupStep* s = steps; s != nullptr; s = s->next_) s->step_();
  thread_prepared = true;
  return true;
}

}  // namespace detail
}  // namespace tev::support
