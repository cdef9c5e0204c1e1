#include "place.h"

#include "machine.h"
#include "visible.h"

namespace {

// The source file's name as reports show it; absent at the prompt.
bool named = false;
std::string source_name;

// Writes "FILE:LINE:COLUMN" in the file or "line N" at the prompt;
// nothing when the place is not known. When the file changed while it
// ran, its lines are no longer the ones read: the offset instead.
void write_position(Writer& out, uint64_t offset, bool column) {
  Stream::Position p = command_stream->locate(offset);
  if (p.changed) {
    if (named) out.put(source_name).put(": ");
    out.put("at offset ").number(offset).put(" (the file changed while it ran)");
    return;
  }
  if (named) {
    out.put(source_name);
    if (p.line) out.put(':');
  } else if (p.line) {
    out.put("line ");
  }
  if (!p.line) return;
  out.number(p.line);
  if (column) out.put(':').number(p.column);
}

std::string position_of(uint64_t offset, bool column) {
  return written([&](Writer& out) { write_position(out, offset, column); });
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

void write_place(Writer& out, uint64_t offset) { write_position(out, offset, true); }

void write_short_place(Writer& out, uint64_t offset) {
  Stream::Position p = command_stream->locate(offset);
  if (p.changed) return void(out.put("offset ").number(offset));
  if (!p.line) return void(out.put('?'));
  if (!named) out.put("line ");
  out.number(p.line).put(':').number(p.column);
}

std::string short_place_of(uint64_t offset) {
  return written([&](Writer& out) { write_short_place(out, offset); });
}

std::string line_place_of(uint64_t offset) { return position_of(offset, false); }
std::string source_shown() { return named ? source_name : ""; }
