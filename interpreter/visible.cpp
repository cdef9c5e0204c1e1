#include "visible.h"

void append_visible(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '\\' && c != '"'; };
  // Runs of bytes shown as they are go in whole.
  while (!text.empty()) {
    size_t run = 0;
    while (run < text.size() && plain(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.substr(0, run));
    text.remove_prefix(run);
    if (text.empty()) break;
    unsigned char c = static_cast<unsigned char>(text[0]);
    text.remove_prefix(1);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      char hex[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
      out.append(hex, 4);
    }
  }
}

std::string visible(std::string_view text) {
  std::string out;
  append_visible(out, text);
  return out;
}

std::string quoted_name(std::string_view name) {
  std::string shown = "\"";
  append_visible(shown, name);
  bool plain = !name.empty() && shown.size() == name.size() + 1 && name.front() != ' ' && name.back() != ' ';
  if (plain) return shown.substr(1);
  shown += '"';
  return shown;
}
