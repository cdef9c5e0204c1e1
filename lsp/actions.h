// What the server offers to change in a document: the quick fixes of its
// run's diagnostics (each hint of a report made an edit) and formatting.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "document.h"

// The quick fixes for the diagnostics that meet `range` (the protocol's),
// each naming the diagnostic it mends.
nlohmann::json quick_fixes(const Document& d, const nlohmann::json& diagnostics, const nlohmann::json& range,
                           Encoding encoding, const std::string& uri);

// The edits of the formatter (format.h), as the protocol's text edits.
nlohmann::json formatting_edits(const Document& d, Encoding encoding);
