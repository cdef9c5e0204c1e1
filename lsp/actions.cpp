/*
 * Turns proposed changes to a document into the protocol's JSON. Quick fixes start from the given
 * diagnostics that meet the asked range; formatting starts from the edits for the whole text,
 * filtered by byte offsets. Both express places through range_of, in the caller's encoding.
 */
#include "actions.h"

#include <optional>

#include "diagnostics.h"
#include "fixes.h"
#include "format.h"

using nlohmann::json;

namespace {

json action(const Fix& f, const Document& d, Encoding encoding, const std::string& uri,
            const json& diagnostic) {
  json edit = {{"range", range_of(d, f.offset, f.length, encoding)}, {"newText", f.text}};
  return {{"title", f.title},
          {"kind", "quickfix"},
          {"diagnostics", json::array({diagnostic})},
          {"isPreferred", true},
          {"edit", {{"changes", {{uri, json::array({edit})}}}}}};
}

// Ends count as inside, so an empty range (a bare cursor) at 3:5 meets a diagnostic that ends at
// 3:5.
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
    uint64_t start = d.offset_of({r.at("start").at("line"), r.at("start").at("character")}, encoding);
    uint64_t end = d.offset_of({r.at("end").at("line"), r.at("end").at("character")}, encoding);
    // The fix is found from the message's wording and byte offsets; a diagnostic that yields none
    // is passed over.
    if (std::optional<Fix> f = fix_for(diagnostic.value("message", std::string()), d.text(), start, end))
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
