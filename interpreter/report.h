// The report of a failure on standard error: where and why the last run
// failed, in the lines people read ("FILE:LINE:COLUMN: command: why").
// The top of the reports: it reads the failure record, and the
// explanations, hints and console notes say what it is made of; nothing
// below calls it.
#pragma once

#include <cstdint>
#include <string>

// The lines that say where and why the last run failed.
[[gnu::cold]] std::string failure_report();

// Says once on standard error that "exec" ran nothing, at the first
// "exec" refused (set_exec_allowed).
[[gnu::cold]] void note_exec_refused(uint64_t offset);
