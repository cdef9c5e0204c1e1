/*
 * Turns the command table into what an editor shows: hover Markdown, completion items and the
 * names behind semantic tokens. The helpers word an operand's kind and name, command_hover() joins
 * those lines to the signature, and both token hovers and completion items reuse the result.
 * Nothing is cached, so each call builds its text anew from the tables.
 */
#include "language.h"

#include <algorithm>

#include "commands.h"

using nlohmann::json;

namespace {

std::string comparison_list() {
  std::string s;
  for (std::string_view w : kComparisonWords) s.append(s.empty() ? "" : ", ").append(w);
  return s;
}

std::string type_code_list() {
  std::string s;
  for (int i = 0; i < kNumericBanks; ++i)
    s.append(i ? ", " : "").append(std::to_string(kBanks[i].type_code)).append(" ").append(kBanks[i].name);
  return s;
}

// "numeric cell, 0..127", "integer cell, 0..127" (a bank of its own)...
std::string kind_text(const Operand& o) {
  const std::string numeric = "0.." + std::to_string(kCells - 1);
  // There is no default case, so a compiler's switch warning can point out a Kind added without a
  // text; the empty string is for a value that no case handles.
  switch (o.kind) {
    case Kind::numeric_cell:
      return (o.bank == Bank::none ? std::string("numeric") : bank_info(o.bank).name) + " cell, " + numeric;
    case Kind::string_cell:
      return "string cell, " + std::to_string(kCells) + ".." + std::to_string(2 * kCells - 1);
    case Kind::type_code: return "type code: " + type_code_list();
    case Kind::value: return "any integer";
    case Kind::comparison: return "comparison word: " + comparison_list();
    case Kind::body: return "a command word, run on each pass with operands of its own";
    case Kind::controlled: return "a command word, run once if the comparison holds";
    case Kind::line: return "the rest of the line";
  }
  return "";
}

// The kind, without what the operand's name says already ("type code" is
// not followed by "type code: ").
std::string kind_after_name(const Operand& o) {
  // For an operand named "type code", the prefix before the first ": " is found in the name, so 9
  // + 2 characters go and only the list of codes is left. A kind without a colon is kept whole.
  std::string kind = kind_text(o);
  size_t colon = kind.find(": ");
  if (colon != std::string::npos &&
      std::string_view(o.name).find(kind.substr(0, colon)) != std::string_view::npos)
    kind.erase(0, colon + 2);
  return kind;
}

std::string operand_line(const Operand& o) {
  std::string s = "*";
  s.append(o.name).append("*: ").append(kind_after_name(o));
  if (o.written) s += " (written)";
  return s;
}

// Indexed by Role, and sent in this order as the legend. The assertion below checks the count, not
// the order, so a new role needs its name at the matching place.
constexpr const char* kRoleNames[] = {"keyword", "number", "operator", "comment", "string"};
static_assert(std::size(kRoleNames) == static_cast<size_t>(Role::text) + 1);
static_assert(kCommandCount + 1 <= 32,
              "a modifier for each command and notRun must fit in the protocol's 32 bits");

// The kind is the protocol's completion item number. No separate insert text is given, so the
// label is also what the editor inserts.
json item(std::string_view label, int kind, std::string detail, std::string documentation) {
  return {{"label", label},
          {"kind", kind},
          {"detail", std::move(detail)},
          {"documentation", {{"kind", "markdown"}, {"value", std::move(documentation)}}}};
}

}  // namespace

std::string signature_of(Command c) {
  const CommandInfo& shape = info(c);
  std::string s(shape.word);
  for (int i = 0; i < shape.count; ++i) {
    // A copy, so the hyphens stay in the signature; the hover's operand lines show the name with
    // its spaces.
    std::string name = shape.operands[i].name;
    std::replace(name.begin(), name.end(), ' ', '-');  // one operand, one word
    s.append(" ").append(name);
  }
  return s;
}

std::string command_hover(Command c) {
  const CommandInfo& shape = info(c);
  std::string s = "**" + signature_of(c) + "**\n\n";
  for (int i = 0; i < shape.count; ++i) s += "- " + operand_line(shape.operands[i]) + "\n";
  // The empty line ends the Markdown list; without it the effect would be drawn as part of the
  // last operand's item.
  if (shape.count) s += "\n";
  s.append(shape.effect);
  return s;
}

std::string token_hover(const Token& t, const std::vector<std::string>& notes) {
  // A token that belongs to no command gets no hover at all, and its notes are dropped with it.
  if (t.command == Command::none) return "";
  std::string s;
  // A negative operand index marks the command word itself; otherwise the index must lie within
  // that command's operands.
  if (t.operand < 0) {
    s = command_hover(t.command);
  } else {
    const Operand& o = info(t.command).operands[t.operand];
    s.append("*").append(o.name).append("* of **").append(info(t.command).word).append("** (");
    s.append(kind_after_name(o)).append(o.written ? ", written)" : ")");
    // The value is shown only for a number the run reached.
    if (t.role == Role::number && !t.not_run) s += ", read as " + std::to_string(t.value);
    if (t.skipped) s += ", and skipped: the \"if\" before it did not hold";
  }
  if (t.not_run)
    s += "\n\nnot run: the run stopped before this word, which is read here as the command table reads it";
  for (const std::string& note : notes) s += "\n\n" + note;
  // Only for operands, as a command word's hover already opens with the signature.
  if (t.operand >= 0) s += "\n\n`" + signature_of(t.command) + "`";
  return s;
}

json command_items() {
  json items = json::array();
  for (int i = 0; i < kCommandCount; ++i) {
    // The cast relies on the Command values running from 0 without gaps, with Command::none
    // outside that range.
    Command c = static_cast<Command>(i);
    items.push_back(item(info(c).word, 14, signature_of(c), command_hover(c)));
  }
  return items;
}

json comparison_items() {
  json items = json::array();
  // Words and meanings are parallel tables joined by index, so an entry added to one needs its
  // partner at the same place in the other.
  for (size_t i = 0; i < std::size(kComparisonWords); ++i)
    items.push_back(
        item(kComparisonWords[i], 24, "comparison",
             "holds when " + std::string(kComparisonMeanings[i]) + "\n\n" + kind_text({Kind::comparison})));
  return items;
}

json token_legend() {
  json modifiers = json::array();
  // A modifier's place in this array is its bit in a token's modifier set, so the order of
  // kCommands is part of what the client decodes; notRun takes the bit after the last command.
  for (const CommandInfo& c : kCommands) modifiers.push_back(c.word);
  modifiers.push_back("notRun");  // after the run stopped, as the command table reads the text
  return {{"tokenTypes", kRoleNames}, {"tokenModifiers", modifiers}};
}
