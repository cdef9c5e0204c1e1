// The programs' host command processor: std::system itself.
#include <cstdlib>

#include "machine.h"

int host_system(const char* command_line) { return std::system(command_line); }
