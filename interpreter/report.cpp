#include "report.h"

#include <cstdio>

#include "machine.h"
#include "output.h"
#include "run.h"
#include "values.h"

namespace {

const char* source_name = nullptr;

std::string position_of(uint64_t offset, bool column) {
  Stream::Position p = command_stream->locate(offset);
  if (!source_name) {
    if (!p.line) return "";
    return "line " + std::to_string(p.line) + (column ? ":" + std::to_string(p.column) : "");
  }
  std::string s = source_name;
  if (p.line) {
    s.append(":").append(std::to_string(p.line));
    if (column) s.append(":").append(std::to_string(p.column));
  }
  return s;
}

// "3:5" in the file or "line 3" at the prompt, for a second place on a line.
std::string short_position(uint64_t offset) {
  Stream::Position p = command_stream->locate(offset);
  if (!p.line) return "?";
  std::string at = std::to_string(p.line) + ":" + std::to_string(p.column);
  return source_name ? at : "line " + at;
}

std::string cell_value(const CellRef& cell) {
  int a = cell.address;
  char buffer[32];
  switch (cell.bank) {
    case Bank::memi: return "int " + std::to_string(a) + " = " + std::to_string(memi[a]);
    case Bank::memc: {
      int code = memc[a];
      std::string shown =
          code >= 0x20 && code < 0x7f ? std::string("'") + static_cast<char>(code) + "' " : "";
      return "char " + std::to_string(a) + " = " + shown + "(" + std::to_string(code) + ")";
    }
    case Bank::memf: return "float " + std::to_string(a) + " = " + std::string(format_float(memf[a], buffer));
    case Bank::mems: {
      const std::string& text = mems[a - kCells];
      constexpr size_t kShown = 40;
      std::string shown = visible(text.substr(0, kShown));
      return "string " + std::to_string(a) + " = \"" + shown + (text.size() > kShown ? "\"..." : "\"") +
             " (" + std::to_string(text.size()) + (text.size() == 1 ? " byte)" : " bytes)");
    }
    case Bank::none: break;
  }
  return "";
}

std::string operands_of(const TraceEvent& e) {
  std::string s;
  if (e.command == Command::none) return s;
  const CommandInfo& shape = info(e.command);
  for (int i = 0, k = 0, w = 0; i < shape.count; ++i) {
    Kind kind = shape.operands[i].kind;
    if (is_integer(kind) && k < e.integer_count) s.append(" ").append(std::to_string(e.integers[k++]));
    if (is_word(kind) && w < e.word_count) s.append(" ").append(visible(e.words[w++]));
  }
  return s;
}

std::string effect_of(const TraceEvent& e) {
  using K = TraceEvent::Kind;
  if (e.kind == K::skipped) return "skipped";
  if (e.result == kFailure) return "fails: " + std::string(text_of(last_failure().message)) + read_note(e);
  bool loop = e.command == Command::while_;
  if (e.kind == K::test) {
    if (!loop) return e.result ? "holds" : "does not hold";
    if (e.result) return "holds: pass " + std::to_string(e.passes + 1);
    return "does not hold after " + std::to_string(e.passes) + (e.passes == 1 ? " pass" : " passes");
  }
  if (e.result == kStop) return "stop";
  if (e.command == Command::nop) return "comment";
  if (e.written.bank != Bank::none) return cell_value(e.written) + read_note(e);
  if (!e.printed.empty() || e.command == Command::put || e.command == Command::sput)
    return "printed \"" + visible(e.printed) + "\"";
  return "done" + read_note(e);
}

}  // namespace

void set_source_name(const char* name) { source_name = name; }

std::string place_of(uint64_t offset) {
  std::string p = position_of(offset, true);
  return p.empty() ? "" : p + ":";
}

std::string short_place_of(uint64_t offset) { return short_position(offset); }
std::string line_place_of(uint64_t offset) { return position_of(offset, false); }

std::string trace_line(const TraceEvent& e) {
  std::string s = place_of(e.offset);
  s.append(1 + 2 * static_cast<size_t>(e.depth), ' ');
  s.append(visible(e.word)).append(operands_of(e)).append(" => ").append(effect_of(e)).append("\n");
  return s;
}

void trace_to_stderr(const TraceEvent& e) {
  std::string s = trace_line(e);
  std::fwrite(s.data(), 1, s.size(), stderr);
}
