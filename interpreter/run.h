// The dispatcher: executes one command word, whose operands the command
// reads itself from the command stream. The commands are listed in
// commands.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "results.h"

// Executes the command named by `_cmd`, which the caller has just read
// from the command stream (a view into it, valid until the next read): looked up by a perfect hash of its
// bytes, then one comparison (commands.h).
int run(std::string_view _cmd);
// The same, for a word the caller has looked up already.
enum class Command : uint8_t;
int run(std::string_view word, Command command);
// The same, for the word the command stream's word read just gave, by its
// key and the bytes it begins (Stream::keyed_word) and its offset: the
// read-execute loop's dispatch.
int run(std::string_view word, uint64_t key, uint64_t text, uint64_t at);

// Back to the state at start-up: every numeric cell zero, every string
// cell empty, no failure, console read or control command remembered. For
// tests, the fuzzers, the language server and the playground; the programs
// never reset.
void reset_machine();

// Compares cells id_a and id_b (both 0..127, checked by the caller) of the
// bank chosen by `type` with the comparison word `_cmd`.
int condition(int type, int id_a, std::string_view _cmd, int id_b);

// Called after a string command that moved at least kLongStringWork bytes
// (a copy, a join, a print), and within a copy or a join of more, after
// each kLongStringWork bytes: a program whose every pass copies a large
// string, or one command that copies a huge one, still lets a caller that
// watches the clock be heard (the hook may suspend the machine there; the
// command goes on from where it was). nullptr (the default) calls nothing,
// and the commands move their bytes in one go.
constexpr size_t kLongStringWork = 1 << 20;
using LongWork = void (*)();
void set_long_work(LongWork hook);
