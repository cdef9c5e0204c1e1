#include "visible.h"

namespace {

// The bytes shown as they are: printable ASCII but the quote and the backslash.
struct AsIs {
  bool as_is[256] = {};
  constexpr AsIs() {
    for (int c = 0x20; c < 0x7f; ++c) as_is[c] = c != '\\' && c != '"';
  }
};
constexpr AsIs kAsIs;
bool as_is(char c) { return kAsIs.as_is[static_cast<unsigned char>(c)]; }

// A byte not shown as it is, escaped at p: 2 or 4 bytes.
char* escape(char* p, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  *p++ = '\\';
  if (c == '\\' || c == '"') {
    *p++ = static_cast<char>(c);
  } else {
    *p++ = 'x';
    *p++ = kHex[c >> 4];
    *p++ = kHex[c & 15];
  }
  return p;
}

}  // namespace

void write_visible(Writer& out, std::string_view text) {
  // A piece at a time, so that the room asked for stays small whatever the
  // text's length: each byte takes 4 at most.
  constexpr size_t kPiece = 1024;
  for (size_t from = 0; from < text.size(); from += kPiece) {
    std::string_view piece = text.substr(from, kPiece);
    char* p = out.space(4 * piece.size());
    for (char c : piece) {
      if (as_is(c)) [[likely]]
        *p++ = c;
      else
        p = escape(p, static_cast<unsigned char>(c));
    }
    out.wrote(p);
  }
}

void append_visible(std::string& out, std::string_view text) {
  Writer w(out, out.size());
  write_visible(w, text);
  w.finish();
}

std::string visible(std::string_view text) {
  std::string out;
  append_visible(out, text);
  return out;
}

void write_character(Writer& out, int code) {
  char byte = static_cast<char>(code);
  write_visible(out.put('\''), std::string_view(&byte, 1));
  out.put("' (").signed_number(code).put(')');
}

std::string character_shown(int code) {
  return written([&](Writer& out) { write_character(out, code); });
}

std::string quoted_name(std::string_view name) {
  std::string shown = "\"";
  append_visible(shown, name);
  bool plain = !name.empty() && shown.size() == name.size() + 1 && name.front() != ' ' && name.back() != ' ';
  if (plain) return shown.substr(1);
  shown += '"';
  return shown;
}
