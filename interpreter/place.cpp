#include "place.h"

#include "machine.h"
#include "visible.h"

namespace {

// The source file's name as reports show it; absent at the prompt.
bool named = false;
std::string source_name;

// Appends "FILE:LINE:COLUMN" in the file or "line N" at the prompt;
// nothing when the place is not known. When the file changed while it
// ran, its lines are no longer the ones read: the offset instead.
void append_position(std::string& s, uint64_t offset, bool column) {
  Stream::Position p = command_stream->locate(offset);
  if (p.changed) {
    if (named) s.append(source_name).append(": ");
    s.append("at offset ");
    append_number(s, offset);
    s.append(" (the file changed while it ran)");
    return;
  }
  if (!named) {
    if (!p.line) return;
    s.append("line "), append_number(s, p.line);
    if (column) s.push_back(':'), append_number(s, p.column);
    return;
  }
  s.append(source_name);
  if (p.line) {
    s.push_back(':'), append_number(s, p.line);
    if (column) s.push_back(':'), append_number(s, p.column);
  }
}

std::string position_of(uint64_t offset, bool column) {
  std::string s;
  append_position(s, offset, column);
  return s;
}

}  // namespace

void set_source_name(const char* name) {
  named = name != nullptr;
  source_name = named ? quoted_name(name) : "";
}

std::string place_of(uint64_t offset) {
  std::string p = position_of(offset, true);
  return p.empty() ? "" : p + ":";
}

void append_place(std::string& s, uint64_t offset) { append_position(s, offset, true); }

void append_short_place(std::string& s, uint64_t offset) {
  Stream::Position p = command_stream->locate(offset);
  if (p.changed) return void(s.append("offset ").append(std::to_string(offset)));
  if (!p.line) return s.push_back('?');
  if (!named) s.append("line ");
  append_number(s, p.line);
  s.push_back(':');
  append_number(s, p.column);
}

std::string short_place_of(uint64_t offset) {
  std::string s;
  append_short_place(s, offset);
  return s;
}

std::string line_place_of(uint64_t offset) { return position_of(offset, false); }
std::string source_shown() { return named ? source_name : ""; }
