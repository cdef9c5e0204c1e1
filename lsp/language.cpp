#include "language.h"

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

std::string operand_line(const Operand& o) {
  std::string s = "*";
  s.append(o.name).append("*: ").append(kind_text(o));
  if (o.written) s += " (written)";
  return s;
}

constexpr const char* kRoleNames[] = {"keyword", "number", "operator", "comment", "string", "unreached"};
static_assert(std::size(kRoleNames) == static_cast<size_t>(Role::unreached) + 1);
static_assert(kCommandCount <= 32, "a modifier for each command must fit in the protocol's 32 bits");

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
  for (int i = 0; i < shape.count; ++i) s.append(" ").append(shape.operands[i].name);
  return s;
}

std::string command_hover(Command c) {
  const CommandInfo& shape = info(c);
  std::string s = "**" + signature_of(c) + "**\n\n";
  for (int i = 0; i < shape.count; ++i) s += "- " + operand_line(shape.operands[i]) + "\n";
  if (shape.count) s += "\n";
  s.append(shape.effect);
  return s;
}

std::string token_hover(const Token& t, const std::string& where_loop) {
  if (t.role == Role::unreached) return "never read: the run did not reach this word";
  if (t.command == Command::none) return "";
  if (t.operand < 0) return command_hover(t.command);
  const Operand& o = info(t.command).operands[t.operand];
  std::string s = "*";
  s.append(o.name).append("* of **").append(info(t.command).word).append("** (").append(kind_text(o));
  s.append(o.written ? ", written)" : ")");
  if (t.role == Role::number) s += ", read as " + std::to_string(t.value);
  if (t.skipped) s += ", and skipped: the \"if\" before it did not hold";
  if (!where_loop.empty()) s += "\n\n" + where_loop;
  s += "\n\n" + signature_of(t.command);
  return s;
}

json command_items() {
  json items = json::array();
  for (int i = 0; i < kCommandCount; ++i) {
    Command c = static_cast<Command>(i);
    items.push_back(item(info(c).word, 14, signature_of(c), command_hover(c)));
  }
  return items;
}

json comparison_items() {
  json items = json::array();
  for (size_t i = 0; i < std::size(kComparisonWords); ++i)
    items.push_back(
        item(kComparisonWords[i], 24, "comparison",
             "holds when " + std::string(kComparisonMeanings[i]) + "\n\n" + kind_text({Kind::comparison})));
  return items;
}

json token_legend() {
  json modifiers = json::array();
  for (const CommandInfo& c : kCommands) modifiers.push_back(c.word);
  return {{"tokenTypes", kRoleNames}, {"tokenModifiers", modifiers}};
}
