#include "actions.h"

#include <optional>
#include <string_view>

#include "diagnostics.h"
#include "format.h"
#include "scan.h"

using nlohmann::json;

namespace {

struct Place {
  uint64_t start = 0, end = 0;  // the diagnostic's range, as byte offsets
};

struct Fix {
  std::string title;
  uint64_t offset = 0, length = 0;  // what is replaced
  std::string text;                 // by what
  bool preferred = false;
};

// The text between `before` and the next `after` in a message, if both
// are there.
std::optional<std::string> between(std::string_view message, std::string_view before,
                                   std::string_view after) {
  size_t at = message.find(before);
  if (at == std::string_view::npos) return std::nullopt;
  at += before.size();
  size_t stop = message.find(after, at);
  if (stop == std::string_view::npos) return std::nullopt;
  return std::string(message.substr(at, stop - at));
}

// "end" after the last byte, on a line of its own.
Fix add_end(const Document& d) {
  const std::string& t = d.text();
  bool ends_line = !t.empty() && (t.back() == '\n' || t.back() == '\r');
  std::string eol = t.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  return {"Add \"end\"", t.size(), 0, (ends_line || t.empty() ? "" : eol) + "end" + eol};
}

// The fix each hint of a report suggests, from its text.
std::optional<Fix> fix_for(const std::string& message, const Document& d, Place p) {
  const std::string& t = d.text();
  if (auto word = between(message, "(did you mean \"", "\"?"))
    return Fix{"Change to \"" + *word + "\"", p.start, p.end - p.start, *word, true};
  if (message.find("(comments are written with \"nop\")") != std::string::npos)
    return Fix{"Make the rest of the line a comment (\"nop\")", p.start, 0, "nop ", true};
  if (message.find(" ends with \"end\"") != std::string::npos)
    return Fix{"Change to \"end\"", p.start, p.end - p.start, "end", true};
  if (message.find("the program ends without \"end\"") != std::string::npos ||
      message.find("the program ends here without \"end\"") != std::string::npos)
    return add_end(d);
  if (auto cell =
          between(message, "(a blank separates the cell from the text, and stays in it: \"sset ", " ")) {
    // After the "sset" the report stands at: its cell's first digits.
    uint64_t q = p.start + word_length(t, p.start);
    while (q < t.size() && is_blank(t[q]) && t[q] != '\n') ++q;
    if (t.compare(q, cell->size(), *cell) != 0) return std::nullopt;
    return Fix{"Insert a blank after cell " + *cell, q + cell->size(), 0, " ", true};
  }
  if (message.find("(write one blank)") != std::string::npos) {
    // The blanks between the cell of the "sset" or "sget" there and its text.
    uint64_t q = p.start + word_length(t, p.start);
    while (q < t.size() && (t[q] == ' ' || t[q] == '\t')) ++q;
    q += integer_length(t, q);
    uint64_t blanks = q;
    while (blanks < t.size() && (t[blanks] == ' ' || t[blanks] == '\t')) ++blanks;
    if (blanks - q < 2) return std::nullopt;
    return Fix{"Keep one blank before the text", q, blanks - q, " ", true};
  }
  if (auto line = between(message, "write the text without quotes (\"", "\")")) {
    // The command as it should read, escaped as reports escape bytes: only
    // a plain one is written back.
    if (line->find('\\') != std::string::npos) return std::nullopt;
    uint64_t end = std::min(t.find('\n', p.start), t.size());
    if (end > p.start && t[end - 1] == '\r') --end;
    return Fix{"Write the text without quotes", p.start, end - p.start, *line, true};
  }
  return std::nullopt;
}

json action(const Fix& f, const Document& d, Encoding encoding, const std::string& uri,
            const json& diagnostic) {
  json edit = {{"range", range_of(d, f.offset, f.length, encoding)}, {"newText", f.text}};
  return {{"title", f.title},
          {"kind", "quickfix"},
          {"diagnostics", json::array({diagnostic})},
          {"isPreferred", f.preferred},
          {"edit", {{"changes", {{uri, json::array({edit})}}}}}};
}

bool overlaps(const json& a, const json& b) {
  auto key = [](const json& p) { return std::pair<uint64_t, uint64_t>(p.at("line"), p.at("character")); };
  return !(key(a.at("end")) < key(b.at("start")) || key(b.at("end")) < key(a.at("start")));
}

}  // namespace

json quick_fixes(const Document& d, const json& diagnostics, const json& range, Encoding encoding,
                 const std::string& uri) {
  json out = json::array();
  for (const json& diagnostic : diagnostics) {
    const json& r = diagnostic.at("range");
    if (!overlaps(r, range)) continue;
    Place p;
    p.start = d.offset_of({r.at("start").at("line"), r.at("start").at("character")}, encoding);
    p.end = std::max(p.start, d.offset_of({r.at("end").at("line"), r.at("end").at("character")}, encoding));
    if (std::optional<Fix> f = fix_for(diagnostic.value("message", std::string()), d, p))
      out.push_back(action(*f, d, encoding, uri, diagnostic));
  }
  return out;
}

json formatting_edits(const Document& d, Encoding encoding, uint64_t from, uint64_t to) {
  json out = json::array();
  for (const TextEdit& e : format_edits(d.text()))
    if (e.offset >= from && e.offset + e.length <= to)
      out.push_back({{"range", range_of(d, e.offset, e.length, encoding)}, {"newText", e.text}});
  return out;
}
