// What the server offers to change in a document: the quick fixes of its
// run's diagnostics (each hint of a report made an edit) and formatting.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "document.h"

// The quick fixes for the diagnostics that meet `range` (the protocol's),
// each naming the diagnostic it mends.
nlohmann::json quick_fixes(const Document& d, const nlohmann::json& diagnostics, const nlohmann::json& range,
                           Encoding encoding, const std::string& uri);

// The edits of the formatter (format.h), as the protocol's text edits:
// all of them, or those within a range of byte offsets. Each edit alone
// keeps the program as it runs, so any of them may be left out.
nlohmann::json formatting_edits(const Document& d, Encoding encoding, uint64_t from = 0,
                                uint64_t to = UINT64_MAX);
