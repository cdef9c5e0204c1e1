// The server runs programs to analyse them, never the commands they hand
// to the host: "exec" stores -1, as where there is no command processor.
#include "machine.h"

int host_system(const char*) { return -1; }
