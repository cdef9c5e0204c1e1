// The tracer's lines (--trace): one per event, "PLACE: WORD OPERANDS =>
// EFFECT", on standard error. On top, beside the report: it reads the
// events (trace.h), the places, the banks and the console's notes.
#pragma once

#include <string>

#include "trace.h"

[[gnu::cold]] std::string trace_line(const TraceEvent& e);
[[gnu::cold]] void append_trace_line(std::string& out, const TraceEvent& e);
// The tracer of --trace: writes each line to standard error. Not cold,
// unlike the reports: it runs for every command, and a cold caller leaves
// the line's small writes out of line.
void trace_to_stderr(const TraceEvent& e);
