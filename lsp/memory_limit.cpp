/*
 * Turns the process's present size, which /proc counts in pages, into a byte ceiling on its
 * address space.
 */
#include "memory_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

}  // namespace

void limit_memory(uint64_t bytes) {
  if (kAddressSanitizer) return;
  uint64_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  // With 4096-byte pages, 1000 pages and `bytes` of 1000000 give 5096000.
  rlim_t limit = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) + bytes;
  // The hard limit drops too, so an unprivileged process cannot raise it again.
  rlimit r{limit, limit};
  setrlimit(RLIMIT_AS, &r);
}
