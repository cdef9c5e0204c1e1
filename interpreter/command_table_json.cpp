/*
 * Turns the compile-time command and comparison tables into JSON text, appended piece by piece to
 * the caller's string. Words, effects and names from the tables pass through append_string, which
 * quotes and escapes them; kind names are plain identifiers and go in as they are.
 */
#include "command_table_json.h"

#include <cstdio>
#include <string_view>

#include "commands.h"

namespace {

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::numeric_cell: return "numeric_cell";
    case Kind::string_cell: return "string_cell";
    case Kind::type_code: return "type_code";
    case Kind::value: return "value";
    case Kind::comparison: return "comparison";
    case Kind::body: return "body";
    case Kind::controlled: return "controlled";
    case Kind::line: return "line";
  }
  // A Kind without a case above would come out as an empty name.
  return "";
}

void append_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

void append_command_table_json(std::string& out) {
  out += "\"commands\":[";
  for (const CommandInfo& c : kCommands) {
    if (&c != kCommands) out += ',';
    out += "\n{\"word\":";
    append_string(out, c.word);
    out += ",\"effect\":";
    append_string(out, c.effect);
    out += ",\"operands\":[";
    for (int i = 0; i < c.count; ++i) {
      const Operand& o = c.operands[i];
      if (i > 0) out += ',';
      out += "{\"kind\":\"";
      out += kind_name(o.kind);
      out += "\",\"name\":";
      append_string(out, o.name);
      out += o.written ? ",\"written\":true" : ",\"written\":false";
      if (o.divisor) out += ",\"divisor\":true";
      // A cell's bank by its name ("integer"...), or "type code" for the
      // one its type code selects.
      if (o.kind == Kind::numeric_cell || o.kind == Kind::string_cell) {
        out += ",\"bank\":";
        // Bank::none must be tested first: bank_info would index kBanks at -1.
        append_string(out, o.bank == Bank::none ? "type code" : bank_info(o.bank).name);
      }
      out += '}';
    }
    out += "]}";
  }
  out += "],\n\"comparisons\":[";
  for (std::string_view w : kComparisonWords) {
    // Compares text, not addresses, so a later word equal to the first would lose its comma.
    if (w != kComparisonWords[0]) out += ',';
    append_string(out, w);
  }
  out += ']';
}
