// The dispatcher: executes one command word, whose operands the command
// reads itself from the command stream.
#pragma once

#include <string>

// Result codes of run and condition.
constexpr int kContinue = 1;  // condition: holds
constexpr int kStop = 0;      // condition: does not hold
constexpr int kFailure = -1;  // a diagnostic has been printed

// The command words, in the order run compares them, and the comparison
// words of conditions.
inline constexpr const char* kCommandWords[] = {
    "nop", "end",  "set",   "copy",  "convert", "plus", "minus", "times", "divide", "mod", "get",
    "put", "sset", "scopy", "splus", "sget",    "sput", "ssize", "if",    "while",  "exec"};
inline constexpr const char* kComparisonWords[] = {"equ", "grt", "les", "neq"};

// Executes the command named by `_cmd`, which the caller has just read
// from the command stream.
int run(std::string _cmd);

// Compares cells id_a and id_b (both 0..127, checked by the caller) of the
// bank chosen by `type` with the comparison word `_cmd`.
int condition(int type, int id_a, std::string _cmd, int id_b);
