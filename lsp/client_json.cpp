/*
 * Parses a client's message under depth and size bounds and converts its numbers, throwing
 * Malformed for whatever does not fit.
 */
#include "client_json.h"

#include <limits>

using nlohmann::json;

json parse_bounded(const std::string& body, const char* key, bool& has_key, json& key_value) {
  size_t values = 0;
  bool key_next = false;
  return json::parse(body, [&](int depth, json::parse_event_t event, json& parsed) {
    if (depth > kMaxDepth)
      throw Malformed("a message nested deeper than " + std::to_string(kMaxDepth) + " levels");
    // Counts parser events, not only values: {"a":1} makes four, its start, the key, the number
    // and its end.
    if (++values > kMaxValues)
      throw Malformed("a message of more than " + std::to_string(kMaxValues) + " values");
    if (depth == 1 && event == json::parse_event_t::key) {
      key_next = parsed == key;
      has_key = has_key || key_next;
    } else if (depth == 1 && event == json::parse_event_t::value && key_next) {
      // Any other type leaves key_value as the caller passed it.
      if (parsed.is_string() || parsed.is_number_integer()) key_value = parsed;
      key_next = false;
    }
    return true;
  });
}

uint64_t natural(const json& j) {
  if (j.is_number_unsigned()) return j.get<uint64_t>();
  if (j.is_number_integer() && j.get<int64_t>() >= 0) return static_cast<uint64_t>(j.get<int64_t>());
  throw Malformed("not an integer from 0 up where one is expected");
}

int64_t version_number(const json& j) {
  // From 2^63 up the cast would turn negative, so such values reach the throw.
  if (j.is_number_unsigned() && j.get<uint64_t>() <= uint64_t{std::numeric_limits<int64_t>::max()})
    return static_cast<int64_t>(j.get<uint64_t>());
  if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<int64_t>();
  throw Malformed("an integer of at most 64 bits where one is expected");
}
