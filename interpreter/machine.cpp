#include "machine.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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

namespace {
bool host_commands = true;
}  // namespace
void set_exec_allowed(bool allowed) { host_commands = allowed; }
bool exec_allowed() { return host_commands; }

bool switched_on(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value && std::strcmp(value, "0") != 0;
}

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

void reset_banks() {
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
// The stack the programs need besides the levels of nesting (reading a
// float, formatting a report, the C library's calls): a part that every
// stack keeps and a part that grows with it, for what a larger stack lets
// the system and the libraries take.
#if defined(QRVM_SANITIZED) || !defined(__OPTIMIZE__)
constexpr size_t kStackReserve = 48 * 1024;
#else
constexpr size_t kStackReserve = 12 * 1024;
#endif
size_t stack_reserve(size_t limit) { return kStackReserve + limit / 32; }
// What a run that fails takes of the stack below main at most, its report
// and trace line included, with a margin: at most 4.7 KB were measured
// optimized, 10.4 KB under AddressSanitizer, over every case in tests/
// (traced, with the lint). A program is not started on less.
#if defined(QRVM_SANITIZED) || !defined(__OPTIMIZE__)
constexpr size_t kReportStack = 12 * 1024;
#else
constexpr size_t kReportStack = 8 * 1024;
#endif

// The top of the stack: its highest address. The system puts the
// program's file name last, above the environment, the arguments and the
// auxiliary vector, in the stack's highest page; when that is not known,
// the highest of the argument and environment strings.
uintptr_t stack_top(char** argv) {
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) page = 4096;
  auto round_up = [&](uintptr_t a) { return (a + page - 1) / page * page; };
  if (auto name = reinterpret_cast<const char*>(getauxval(AT_EXECFN)))
    return round_up(reinterpret_cast<uintptr_t>(name) + std::strlen(name) + 1);
  uintptr_t top = 0;
  auto above = [&](const char* s) {
    top = std::max(top, reinterpret_cast<uintptr_t>(s) + std::strlen(s) + 1);
  };
  for (char** a = argv; a && *a; ++a) above(*a);
  for (char** e = environ; e && *e; ++e) above(*e);
  return round_up(top);
}

// How much of the stack is in use already: from its top down to here.
size_t stack_in_use(char** argv) {
  char here;
  auto low = reinterpret_cast<uintptr_t>(&here);
  uintptr_t top = stack_top(argv);
  return top > low && top - low < (size_t{1} << 30) ? top - low : 0;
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

// The stack limit leaves too little for even a report: said at once, with
// no more stack than a write takes (no formatting by the C library).
[[noreturn]] void stack_too_small(char** argv, size_t left) {
  const char* name = argv && argv[0] ? argv[0] : "qrvm";
  if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
  static char line[512];
  char* p = line;
  char* end = line + sizeof line - 1;
  auto add = [&](const char* s) {
    while (*s && p < end) *p++ = *s++;
  };
  auto add_number = [&](size_t n) { p = std::to_chars(p, end, n).ptr; };
  add(name);
  add(": the stack limit leaves ");
  add_number(left);
  add(" bytes, too few to report a failure (");
  add_number(kReportStack);
  add(" are needed): raise it with ulimit -s\n");
  if (::write(STDERR_FILENO, line, static_cast<size_t>(p - line)) < 0) std::_Exit(255);
  std::_Exit(255);
}

// Lowers nesting_limit to what the stack can hold, from its limit and what
// one level of nesting costs. `at_start`: a stack that cannot hold a
// report ends the program.
void fit_nesting_to_stack(char** argv, bool at_start) {
  rlimit stack{};
  if (getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur == RLIM_INFINITY) return;
  size_t in_use = stack_in_use(argv);
  if (at_start && stack.rlim_cur < in_use + kReportStack)
    stack_too_small(argv, stack.rlim_cur > in_use ? stack.rlim_cur - in_use : 0);
  size_t needed = stack_reserve(stack.rlim_cur) + in_use;
  size_t levels = stack.rlim_cur > needed ? (stack.rlim_cur - needed) / kStackPerLevel : 0;
  if (levels < static_cast<size_t>(nesting_limit)) nesting_limit = static_cast<int>(levels);
}

}  // namespace

namespace {
void* memory_reserve = nullptr;
}  // namespace

void release_memory_reserve() {
  std::free(memory_reserve);
  memory_reserve = nullptr;
}

namespace {
char** main_argv = nullptr;
}  // namespace

void fit_nesting_here() { fit_nesting_to_stack(main_argv, false); }

void prepare_process(char** argv) {
  main_argv = argv;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, since those below are open.
    // Closed standard output is output lost, as a full one is: opened for
    // reading only, its first write fails (EBADF) and ends the program
    // with the write error. Closed standard error is a report nobody reads.
    if (::open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY) != fd) std::_Exit(255);
  }
  std::set_terminate(on_terminate);
  fit_nesting_to_stack(argv, true);
  // Address space, which is what a limit on memory counts.
  memory_reserve = std::malloc(64 * 1024);
}
