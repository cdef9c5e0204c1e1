// Where and why, as people read it on standard error: the failure report
// and the tracer's lines. Places are "FILE:LINE:COLUMN:" for a source
// file and "line N:" at the prompt.
#pragma once

#include <string>

#include "failure.h"
#include "trace.h"

// The source file's name; nullptr (the default) for the prompt.
void set_source_name(const char* name);

// The place of an offset of the command stream, with its colon.
[[gnu::cold]] std::string place_of(uint64_t offset);

// The place of an offset after a first one: "3:5" (the line and column
// alone), "line 3:5" at the prompt, "?" when it cannot be told.
[[gnu::cold]] std::string short_place_of(uint64_t offset);
// "FILE:LINE" or "line N" at the prompt, without the column or a colon.
[[gnu::cold]] std::string line_place_of(uint64_t offset);
// The source file's name as reports show it; "" at the prompt.
[[gnu::cold]] std::string source_shown();

// One line per event; the tracer of --trace writes them to standard error.
[[gnu::cold]] std::string trace_line(const TraceEvent& e);
[[gnu::cold]] void append_trace_line(std::string& out, const TraceEvent& e);
[[gnu::cold]] void trace_to_stderr(const TraceEvent& e);

// Says once on standard error that "exec" ran nothing, at the first
// "exec" refused (set_exec_allowed).
[[gnu::cold]] void note_exec_refused(uint64_t offset);
