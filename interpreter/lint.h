// The lint: warnings about the likely mistakes of a program that runs, for
// learners (qrvm --lint, qrasm --lint, QRVM_LINT=1, the language server
// and the playground). It watches the run and never changes it: the same
// output, the same status. When somebody traces, it is the tracer and
// passes each event on; alone, run.cpp's hooks keep its cells inline and
// tell it only of the commands a rule may have something to say about
// (lint_watch.h). Each kind of mistake
// is one row of the table of rules in lint.cpp; each warning is given once
// per kind and place, in the reports' form:
//
//   qrvm: prog.qa:3:1: warning: divide reads float cell 0, which nothing wrote; ...
//
// A few rules need no watching and are always on: the source file's line
// ends, what qrvm's extra arguments name, and the quiet end of a program
// without "end".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "trace.h"

// A rule: its name (in the guide and the tests), its severity, the text of its warning
// ({1}, {2}... stand for what the check fills in) and the guide's section
// that explains the mistake.
struct LintRule {
  std::string_view id;
  std::string_view severity;  // "warning" (the reports' word: the language server's severity)
  std::string_view text;
  std::string_view section;
  bool always;  // given without --lint too
};
// Every rule, in the guide's order.
const LintRule* lint_rules(int& count);

// Turns the lint on for the run to come: its observer becomes the tracer,
// and passes each event on to `next` (the --trace tracer, or nullptr)
// before it looks at it. Forgets what an earlier run wrote.
void start_lint(Tracer next = nullptr);
// Changes whom the lint passes each event on to, while it watches (the
// playground watches some stretches of a run and not others).
void lint_pass_on(Tracer next);
// The tracer's events, for a host that has a tracer of its own (the
// playground): it calls this for each event while the lint is on.
void lint_event(const TraceEvent& e);
bool lint_on();
// How the program is given its input where it runs, for the warnings about
// input that ended: "qrvm FILE < INPUT" unless the host says otherwise
// (the playground's console box, the language server's .in file).
void set_input_advice(std::string_view advice);
// Off again (the tracer is left to the caller).
void stop_lint();
// What the command line asks for: the tracer of --trace, the lint of
// --lint or QRVM_LINT, or both (the lint passes each event on to the
// tracer).
void watch_run(bool trace, bool lint);
// Whether QRVM_LINT asks for the lint (set to anything but "" or "0").
bool lint_asked_by_environment();

// The always-on checks. The source file, before it runs: a file whose
// lines end in lone carriage returns (read from a regular file only; a
// pipe is left alone).
void check_source_file(const char* path);
// The same for a program's text (the page's): its first kSourceChecked
// bytes, as much as is read of a file.
constexpr size_t kSourceChecked = 64 * 1024;
void check_source_text(std::string_view text);
// The operands after qrvm's file (main's arguments; `file` is the one
// among them that names it) that name an existing file: a ".in" file
// meant as standard input. What looks like an option there is warned
// about as one already.
void warn_extra_arguments(int argc, char** argv, const char* file);
// The program reached the end of its file between two commands: it ends
// with status 0 and no status line. Said once, at its last word.
void warn_quiet_end();
