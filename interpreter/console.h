// Where console input failed, and what that means for the reports: the
// record of the first console read that failed, the warning given at once
// for malformed input, and the notes the report and the trace line add.
// Above the explanations; the report and the tracer read it.
#pragma once

#include <cstdint>
#include <string>

#include "commands.h"
#include "failure.h"

// Values taken from console input so far.
extern uint64_t console_values;
// The values console input gave before its first failed read (all so far
// when none failed).
uint64_t console_values_before_failure();

// A console read of "get" or "sget" at `offset` failed: the first time
// is kept, and malformed input is warned about at once, or, when `later`
// (a traced command), by console_warning_now after its trace line.
[[gnu::cold]] void record_console_failure(uint64_t offset, Command c, int address, int type,
                                          bool later = false);
[[gnu::cold]] void console_warning_now();
// Back to a fresh run: no console read remembered (reset_machine).
[[gnu::cold]] void forget_console_failure();

// The report's note on a console read that failed before the failure
// (a line, or ""): where, and what the "get" then stored.
[[gnu::cold]] std::string console_note(const Failure& f);
// At the prompt, the note on a stopped read of the command stream that a
// "get" met first, at `stream_offset` ("" when none did).
[[gnu::cold]] std::string console_stopped_note(uint64_t stream_offset, const std::string& met);
// For the trace line of the command at `offset`, whose console read
// failed: " (standard input 1:2: ...)", or "".
[[gnu::cold]] std::string console_trace_note(uint64_t offset);
