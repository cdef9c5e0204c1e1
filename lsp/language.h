// What the server tells about the language itself, all from the command
// table: hovers, completion items, the semantic tokens' legend.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis.h"

// "plus first second destination type-code": the command and its operands'
// names, in reading order.
std::string signature_of(Command c);
// Markdown: the signature, each operand with its kind, the effect.
std::string command_hover(Command c);
// Markdown for a token of a run: the command word's hover, or which
// command read an operand as what.
// `notes` are paragraphs of their own after it (the pass of a loop, a
// cell's value at the end, the report of a failure there).
std::string token_hover(const Token& t, const std::vector<std::string>& notes);

// The completion items: every command word, or every comparison word.
nlohmann::json command_items();
nlohmann::json comparison_items();

// The legend: a type for each Role, a modifier for each command (the
// command an operand belongs to), then notRun: text after the run stopped.
nlohmann::json token_legend();
