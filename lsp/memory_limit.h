// The bound on a run's memory, shared by the language server's analysis
// and the debug adapter's runs.
#pragma once

#include <cstdint>

// Bounds the address space to what the process holds already plus
// `bytes`; nothing under AddressSanitizer, which reserves more address
// space than any such limit would allow.
void limit_memory(uint64_t bytes);
