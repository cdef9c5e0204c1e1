// The server runs programs to analyse them, never the commands they hand
// to the host: it turns "exec" off, and should anything still call the
// command processor, there is none.
#include "machine.h"

int host_system(const char*) { return -1; }
