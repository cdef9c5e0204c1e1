// The diagnostics of a run: the reports the core wrote on standard error
// (the same text qrvm writes), each put at the place it names, and a word
// from the server when the run could not finish. The only code that reads
// the reports' layout: "PROGRAM: FILE:LINE:COLUMN: text", "note: " for a
// note on the report before it, "warning: " for a warning.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "analysis.h"
#include "document.h"

struct RunContext {
  const Document* document = nullptr;
  Encoding encoding = Encoding::utf16;
  std::string uri;                  // the document's
  std::string name;                 // the program's name in the reports
  std::string input_uri;            // the console input's file, "" when there is none
  const Document* input = nullptr;  // its text, as the run read it
  bool input_cut = false;           // the file was longer than Limits::input_bytes
  Limits limits;
};

nlohmann::json diagnostics_of(const Analysis& a, const RunContext& context);

// A range of the protocol from a byte offset and length.
nlohmann::json range_of(const Document& d, uint64_t offset, uint64_t length, Encoding encoding);
