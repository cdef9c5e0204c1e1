// What a client sends, read with bounds, for both protocols: a message
// nested more than kMaxDepth levels deep or holding more than kMaxValues
// values is refused as the parser meets it, before anything is copied (a
// copy recurses once per level); numbers are checked before they are
// converted (a fraction, 1e300 or a negative number where a count stands
// is malformed, never converted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

// What a client sent that cannot be used.
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr int kMaxDepth = 64;
constexpr size_t kMaxValues = size_t{1} << 20;

// The message parsed, or Malformed (json::exception when it is no JSON).
// `key` names the top-level member that identifies a request ("id",
// "seq"): whether the message has one, and its value when it is a string
// or an integer, are kept for the refusal even when the parse fails.
nlohmann::json parse_bounded(const std::string& body, const char* key, bool& has_key,
                             nlohmann::json& key_value);

// A line, a character, a reference: an integer from 0 up.
uint64_t natural(const nlohmann::json& j);
// A version or a sequence number: an integer that fits 64 bits, signed.
int64_t version_number(const nlohmann::json& j);
