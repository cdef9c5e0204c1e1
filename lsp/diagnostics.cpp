#include "diagnostics.h"

#include <charconv>
#include <string_view>

#include "document.h"
#include "visible.h"

using nlohmann::json;

namespace {

// The protocol's own severity numbers, put into the JSON as they stand.
enum Severity { error = 1, warning = 2, information = 3 };

constexpr std::string_view kNote = "note: ", kWarning = "warning: ";

Severity severity_of(std::string_view text) {
  if (text.substr(0, kWarning.size()) == kWarning) return warning;
  if (text.substr(0, kNote.size()) == kNote) return information;
  return error;
}

json position_json(Position p) { return {{"line", p.line}, {"character", p.character}}; }

// A report line, split.
struct Line {
  bool placed = false;  // it names a place in the program
  uint64_t line = 0, column = 0;
  // A view into the analysis's stderr_text, so it must not outlive that string.
  std::string_view text;
};

// Reads digits off the front of s and drops them. On failure, overflow included, both s and n stay
// as they were, so a caller's 0 still means "not given".
bool number(std::string_view& s, uint64_t& n) {
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (error != std::errc() || end == s.data()) return false;
  s.remove_prefix(end - s.data());
  return true;
}

Line split(std::string_view s, const RunContext& c) {
  Line l;
  std::string program = "qrvm: ";
  if (s.substr(0, program.size()) == program) s.remove_prefix(program.size());
  // The name as the core writes it: escaped, in quotes where it must be.
  std::string file = quoted_name(c.name) + ":";
  if (s.substr(0, file.size()) == file) {
    std::string_view rest = s.substr(file.size());
    l.placed = true;
    if (number(rest, l.line) && !rest.empty() && rest[0] == ':') {
      rest.remove_prefix(1);
      if (number(rest, l.column) && !rest.empty() && rest[0] == ':') rest.remove_prefix(1);
    }
    if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    s = rest;
  }
  l.text = s;
  return l;
}

// The range of a place: the word at a line and column, the text of a line
// given alone, the start of the program when there is neither.
json place_range(const Line& l, const RunContext& c) {
  const Document& d = *c.document;
  if (l.line == 0) return range_of(d, 0, 0, c.encoding);
  uint64_t start = d.feed_line_start(l.line - 1);
  uint64_t length = d.feed_line_length(l.line - 1);
  if (l.column == 0) return range_of(d, start, length, c.encoding);
  uint64_t offset = start + std::min(l.column - 1, length);
  return range_of(d, offset, word_length(d.text(), offset), c.encoding);
}

json diagnostic(json range, Severity severity, std::string_view message) {
  return {{"range", std::move(range)}, {"severity", severity}, {"source", "qrvm"}, {"message", message}};
}

// Where a report that names no place was written: the command the run was
// at then.
json mark_range(const Analysis& a, uint64_t stderr_at, const RunContext& c) {
  uint64_t offset = a.last_offset, length = a.last_length;
  for (const StderrMark& m : a.marks) {
    // Marks lie in rising order, so the last one at or before the line wins: with marks at 0 and
    // 40, a line at byte 55 takes the second. With no such mark, the run's last command stands in.
    if (m.stderr_at > stderr_at) break;
    offset = m.offset;
    length = m.length;
  }
  return range_of(*c.document, offset, length, c.encoding);
}

// "standard input 1:2" in a warning: the word at that place (a line, a
// column in bytes) in the input's file.
void add_input_place(json& d, std::string_view text, const RunContext& c) {
  constexpr std::string_view kInput = "standard input ";
  size_t at = text.find(kInput);
  if (c.input_uri.empty() || !c.input || at == std::string_view::npos) return;
  std::string_view rest = text.substr(at + kInput.size());
  uint64_t line = 0, column = 0;
  if (!number(rest, line) || rest.empty() || rest[0] != ':') return;
  rest.remove_prefix(1);
  if (!number(rest, column) || line == 0 || column == 0) return;
  const Document& input = *c.input;
  if (line > input.feed_line_count()) return;
  uint64_t offset = input.feed_line_start(line - 1) + std::min(column - 1, input.feed_line_length(line - 1));
  d["relatedInformation"].push_back(
      {{"location",
        {{"uri", c.input_uri},
         {"range", range_of(input, offset, word_length(input.text(), offset), c.encoding)}}},
       {"message", "the console input here"}});
}

std::string where_in_loop(const Analysis& a, const RunContext& c) {
  if (!a.last_pass) return "";
  // Counted in bytes whatever the client's encoding, to agree with the columns in reports.
  Position p = c.document->position_of(a.last_loop, Encoding::utf8);
  return ", in pass " + std::to_string(a.last_pass) + " of the \"while\" at " + std::to_string(p.line + 1) +
         ":" + std::to_string(p.character + 1);
}

// What the server says when the run could not finish.
void add_ending(json& out, const Analysis& a, const RunContext& c) {
  std::string message;
  switch (a.ending) {
    case Ending::finished:
    // A failed run has already explained itself on standard error.
    case Ending::failed: return;
    case Ending::timed_out:
      message = "the run did not finish within " + std::to_string(c.limits.milliseconds) +
                " ms: it was here" + where_in_loop(a, c);
      break;
    case Ending::too_much:
      message = "the run printed more than " + std::to_string(c.limits.output_bytes) +
                " bytes and was stopped here" + where_in_loop(a, c);
      break;
    case Ending::crashed: message = "the run ended without a result"; break;
  }
  json d = diagnostic(range_of(*c.document, a.last_offset, a.last_length, c.encoding), warning, message);
  d["source"] = "qrvm-lsp";
  out.push_back(std::move(d));
}

// The console input file was longer than the run may read.
void add_input_cut(json& out, const RunContext& c) {
  if (!c.input_cut) return;
  std::string bytes = std::to_string(c.limits.input_bytes);
  json d = diagnostic(range_of(*c.document, 0, 0, c.encoding), warning,
                      "the console input file is longer than " + bytes + " bytes: the run read its first " +
                          bytes + " bytes only");
  d["source"] = "qrvm-lsp";
  out.push_back(std::move(d));
}

}  // namespace

json range_of(const Document& d, uint64_t offset, uint64_t length, Encoding encoding) {
  Position start = d.position_of(offset, encoding);
  // Both ends are converted separately, since a byte length need not equal a length in the
  // client's units.
  Position end = d.position_of(offset + length, encoding);
  return {{"start", position_json(start)}, {"end", position_json(end)}};
}

json diagnostics_of(const Analysis& a, const RunContext& c) {
  json out = json::array();
  std::string_view all = a.stderr_text;
  size_t last_error = 0;  // 1 + the index of the last error, 0 for none
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\n', at);
    if (end == std::string_view::npos) end = all.size();
    std::string_view raw = all.substr(at, end - at);
    size_t line_at = at;
    at = end + 1;
    if (raw.empty()) continue;
    Line l = split(raw, c);
    if (l.placed && l.text.substr(0, kNote.size()) == kNote && last_error) {
      json location = {{"uri", c.uri}, {"range", place_range(l, c)}};
      out[last_error - 1]["relatedInformation"].push_back({{"location", location}, {"message", l.text}});
      continue;
    }
    // A note of its own (before any report) stands alone.
    Severity severity = severity_of(l.text);
    json range = l.placed ? place_range(l, c) : mark_range(a, line_at, c);
    json d = diagnostic(std::move(range), severity, l.text);
    if (severity == warning) add_input_place(d, l.text, c);
    out.push_back(std::move(d));
    last_error = severity == error ? out.size() : 0;
  }
  add_ending(out, a, c);
  add_input_cut(out, c);
  return out;
}
