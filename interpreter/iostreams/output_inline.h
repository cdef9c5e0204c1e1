// Output on plain iostreams prints out of line (output_iostream.cpp):
// nothing is inline. Included by output.h: the include path of this build
// chooses this file.
#pragma once

inline void print_prompt() { print(">>>"); }
