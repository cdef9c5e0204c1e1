// The programs' host command processor: std::system itself.
#include <cstdlib>

#include "machine.h"

// A function of its own even when optimized across files, so that the
// binary shows std::system reached from a function, not a pointer.
[[gnu::noinline]] int host_system(const char* command_line) { return std::system(command_line); }
