// Line editing at a terminal: cursor keys, history kept across sessions in
// ~/.qrasm_history, and Tab completion of command and comparison words.
#pragma once

#include "stream.h"

#ifdef QRASM_LINE_EDITOR
// When standard input and standard output are both terminals (and TERM
// is set and not "dumb"), makes `in` read typed lines through the line
// editor. The prompt the editor shows is the output still pending when a
// line is wanted, so the screen holds what it would hold without the
// editor. Otherwise `in` is left as it is.
void use_line_editor(Stream& in);
#else
// Built without the line editor: standard input is read as it is.
inline void use_line_editor(Stream&) {}
#endif
