// The dispatcher: executes one command word, whose operands the command
// reads itself from the command stream. The commands are listed in
// commands.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Result codes of run.
constexpr int kContinue = 1;
constexpr int kStop = 0;
constexpr int kFailure = -1;  // a diagnostic has been printed
constexpr int kHalt = 2;      // an observer halted the run (trace.h)
// Results of condition; it fails with kFailure.
constexpr int kHolds = 1;
constexpr int kDoesNotHold = 0;

// Executes the command named by `_cmd`, which the caller has just read
// from the command stream (a view into it, valid until the next read): looked up by a perfect hash of its
// bytes, then one comparison (commands.h).
int run(std::string_view _cmd);
// The same, for a word the caller has looked up already.
enum class Command : uint8_t;
int run(std::string_view word, Command command);

// Compares cells id_a and id_b (both 0..127, checked by the caller) of the
// bank chosen by `type` with the comparison word `_cmd`.
int condition(int type, int id_a, const std::string& _cmd, int id_b);

// Called after a string command that moved at least kLongStringWork bytes
// (a copy, a join, a print): a program whose every pass copies a large
// string still lets a caller that watches the clock be heard. nullptr
// (the default) calls nothing.
constexpr size_t kLongStringWork = 1 << 20;
using LongWork = void (*)();
void set_long_work(LongWork hook);
