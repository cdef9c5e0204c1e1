#include "machine.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "output.h"

int32_t memi[kCells];
signed char memc[kCells];
float memf[kCells];
std::string mems[kCells];

int nesting_limit = kMaxNesting;

Stream* command_stream = nullptr;
Stream* console_input = nullptr;
Awaiting awaiting = Awaiting::command_word;

void bind_streams(Stream& commands, Stream& console) {
  command_stream = &commands;
  console_input = &console;
}

Stream& standard_input() {
  struct StandardInput : Stream {
    StandardInput() { attach(0); }
  };
  static StandardInput in;
  return in;
}

void reset_machine() {
  for (int i = 0; i < kCells; ++i) {
    memi[i] = 0;
    memc[i] = 0;
    memf[i] = 0.0f;
    mems[i].clear();
    mems[i].shrink_to_fit();
  }
}

void print_banner() {
  for (const char* line : kBanner) print_line(line);
}

namespace {

// What one level of nesting takes of the stack, at most: well above what
// the programs were measured to take ("while" the most: about 300 bytes a
// level optimized, 800 under AddressSanitizer; 800 and 2500 before the
// control commands' frames were made small), with a margin for other
// compilers and later changes. HostileTest.DeepNestingOnSmallStacks finds out when a
// change of the interpreter's frames outgrows it.
#if defined(__SANITIZE_ADDRESS__)
#define QRVM_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QRVM_SANITIZED 1
#endif
#endif
#if defined(QRVM_SANITIZED) || !defined(__OPTIMIZE__)
constexpr size_t kStackPerLevel = 4096;
#else
constexpr size_t kStackPerLevel = 1024;
#endif
// The stack the programs need besides the levels of nesting.
constexpr size_t kStackReserve = 64 * 1024;

// How much of the stack is in use already: from the environment strings,
// which the system puts near its top, down to here.
size_t stack_in_use() {
  char here;
  auto low = reinterpret_cast<uintptr_t>(&here);
  uintptr_t top = low;
  for (char** e = environ; e && *e; ++e) {
    auto end = reinterpret_cast<uintptr_t>(*e) + std::strlen(*e);
    if (end > top && end - low < (size_t{1} << 30)) top = end;
  }
  return top - low;
}

[[noreturn]] void on_terminate() {
  try {
    if (std::exception_ptr escaped = std::current_exception()) std::rethrow_exception(escaped);
  } catch (const std::bad_alloc&) {
    memory_failed();
  } catch (...) {
  }
  std::abort();
}

// Lowers nesting_limit to what the stack can hold, from its limit and what
// one level of nesting costs.
void fit_nesting_to_stack() {
  rlimit stack{};
  if (getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur == RLIM_INFINITY) return;
  size_t needed = kStackReserve + stack_in_use();
  size_t levels = stack.rlim_cur > needed ? (stack.rlim_cur - needed) / kStackPerLevel : 0;
  if (levels < static_cast<size_t>(nesting_limit)) nesting_limit = static_cast<int>(levels);
}

}  // namespace

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, since those below are open.
    if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) std::_Exit(255);
  }
  std::set_terminate(on_terminate);
  fit_nesting_to_stack();
}
