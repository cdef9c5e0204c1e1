/*
 * Turns a Failure record into the words of a report. explain picks the row of the failure's cause
 * and calls its function; of_operands goes on by message to a helper that finds the operand to
 * name. The sentences are templates that say fills in, and the smaller functions here supply the
 * nouns, ranges, places and values for them. Cell contents are read from the banks at the time of
 * the call, so an explanation shows memory as it stands then. Comparison lines go through a small
 * static cache of their fixed text, with fresh values written in.
 */
#include "explain.h"

#include <algorithm>
#include <span>
#include <type_traits>

#include "machine.h"
#include "output.h"
#include "place.h"
#include "values.h"
#include "visible.h"

namespace {

// Expanded from the same list as the Text enumerators, so a Text's number is its index here.
constexpr std::string_view kTexts[] = {
#define QRVM_TEXT(id, text) text,
    QRVM_TEXTS(QRVM_TEXT)
#undef QRVM_TEXT
};

}  // namespace

namespace {

// The text with {N} replaced by what write_arg(out, N - 1) writes, for N
// up to `count`, written to out.
template <typename WriteArg>
void say_to(Writer& out, std::string_view text, size_t count, WriteArg write_arg) {
  size_t plain = 0;  // the text from here on not yet written
  for (size_t i = text.find('{'); i < text.size(); i = text.find('{', i + 1)) {
    // "{2}" gives n = 1. A character below '1' turns into a huge size_t, so it fails n < count
    // like a number past the arguments, and the braces stay in the text as they are.
    size_t n = i + 2 < text.size() && text[i + 2] == '}' ? text[i + 1] - '1' : count;
    if (n < count) {
      out.put(text.substr(plain, i - plain));
      write_arg(out, n);
      // Moves to the closing brace, so the search and the unwritten text both go on just after it;
      // braces inside an argument are never taken for a placeholder.
      i += 2;
      plain = i + 1;
    }
  }
  out.put(text.substr(std::min(plain, text.size())));
}

}  // namespace

std::string say(std::string_view text, std::initializer_list<std::string> args) {
  return written([&](Writer& out) {
    say_to(out, text, args.size(), [&](Writer& out, size_t n) { out.put(args.begin()[n]); });
  });
}

std::string say(Text t, std::initializer_list<std::string> args) {
  return say(kTexts[static_cast<int>(t)], args);
}

std::string program() { return get_program_name(); }

std::string report_line(const std::string& place, const std::string& text) {
  return program() + ": " + (place.empty() ? "" : place + " ") + text + "\n";
}

std::string quoted(std::string_view text) {
  std::string q = "\"";
  q.append(visible(text)).push_back('"');
  return q;
}

std::string quoted_cut(std::string_view text) {
  // The cut is made before visible() rewrites the bytes, so the limit counts bytes of the input
  // and not of their shown form.
  std::string q = quoted(text.substr(0, Stream::kFailedText));
  if (text.size() > Stream::kFailedText) q += "...";
  return q;
}

std::string counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The numeric banks, in the order of their type codes.
constexpr std::span<const BankInfo> kNumeric{kBanks, kNumericBanks};

std::string type_codes() {
  std::string s;
  for (size_t i = 0; i < kNumeric.size(); ++i) {
    // Only the last of several banks gets " or "; those between the first and the last get a
    // comma.
    if (i) s += i + 1 == kNumeric.size() ? " or " : ", ";
    s += std::to_string(kNumeric[i].type_code) + " (" + kNumeric[i].name + ")";
  }
  return s;
}

std::string comparison_words() {
  std::string s;
  for (std::string_view w : kComparisonWords) s.append(s.empty() ? "" : ", ").append(w);
  return s;
}

std::string range_of(Kind kind) {
  // Numeric and string cells share one run of addresses: numeric ones are 0..kCells-1, string ones
  // kCells..2*kCells-1.
  int first = kind == Kind::string_cell ? kCells : 0;
  return std::to_string(first) + ".." + std::to_string(first + kCells - 1);
}

std::string noun_of(const Operand& o) {
  std::string name = o.name;
  bool cell = o.kind == Kind::numeric_cell || o.kind == Kind::string_cell;
  // "destination" becomes "destination cell", while "cell" and "size cell" stay as they are. The
  // length test comes first because size() - 4 would wrap for a shorter name and compare would
  // throw.
  if (cell && (name.size() < 4 || name.compare(name.size() - 4, 4, "cell") != 0)) name += " cell";
  return name;
}

namespace {

// "integer cell 3", written: the tracer shows two for each pass of a loop.
void write_cell_of_bank(Writer& out, int type, int address) {
  // A type that matches no numeric bank adds no name, which leaves just "cell N".
  for (const BankInfo& b : kNumeric)
    if (b.type_code == type) out.put(b.name).put(' ');
  out.put("cell ").signed_number(address);
}

void write_value_of(Writer& out, int type, int a) {
  // The address indexes the bank directly, so the caller must pass one that is in range.
  visit_bank(type, [&](auto& bank) {
    if constexpr (std::is_same_v<cell_type<decltype(bank)>, float>) {
      char buffer[32];
      out.put(format_float(bank[a], buffer));
    } else {
      out.signed_number(bank[a]);
    }
  });
}

}  // namespace

std::string cell_of_bank(int type, int address) {
  return written([&](Writer& out) { write_cell_of_bank(out, type, address); });
}
std::string value_of(int type, int a) {
  return written([&](Writer& out) { write_value_of(out, type, a); });
}

Reads reads_of(Command c) {
  Reads r;
  // k and w count integers and words apart, because their values are kept in separate arrays.
  // Operands integer, word, integer give value indexes 0, 0 and 1.
  for (int i = 0, k = 0, w = 0; i < info(c).count; ++i) {
    Kind kind = info(c).operands[i].kind;
    if (is_integer(kind)) r.at[r.count++] = {i, k++, true};
    if (is_word(kind)) r.at[r.count++] = {i, w++, false};
  }
  return r;
}

// Compares the stream pointers: at the prompt one stream gives both the commands and the values,
// so a failed value read stops the commands too.
bool at_the_prompt() { return command_stream == console_input; }
const char* what_runs() { return at_the_prompt() ? "the input" : "the program"; }

// "FILE:3:5" (or "line 3:5"), without the colon.
std::string full_at(uint64_t offset) {
  std::string p = place_of(offset);
  // The test keeps pop_back off an empty string, where it is undefined; an empty place is shown as
  // "?".
  if (!p.empty()) p.pop_back();
  return p.empty() ? "?" : p;
}
std::string at(uint64_t offset) { return short_place_of(offset); }
uint64_t line_of(uint64_t offset) { return command_stream->locate(offset).line; }

// What a failed number read met, for a read of the bank of `type`.
std::string what_it_is(Stream::Failed why, int type) {
  // Only the float bank has its own wording; the others speak of integers. Each reason but
  // out_of_range gets the "not a ..." form.
  bool real = bank_of(type) == Bank::memf;
  if (why == Stream::Failed::out_of_range)
    return real ? "out of the float range" : "out of the integer range";
  return real ? "not a number" : "not an integer";
}
std::string what_it_is(Stream::Failed why) {
  return why == Stream::Failed::out_of_range ? "out of range" : "not a number";
}

bool is_number(std::string_view w) {
  // A sign is skipped only when something follows it, so "-12" is a number but "-" alone is not.
  // The empty word fails i < w.size(), and "1.5" fails on its point.
  size_t i = w.size() > 1 && (w[0] == '-' || w[0] == '+') ? 1 : 0;
  return i < w.size() && w.find_first_not_of("0123456789", i) == std::string_view::npos;
}

bool is_text(std::string_view w) {
  // Read as unsigned char so that bytes from 0x80 up pass; as negative chars they would compare
  // below 0x20. Empty text passes.
  for (unsigned char c : w)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

bool bytes_before(uint64_t end, std::string& out, uint64_t& from) {
  uint64_t oldest = command_stream->oldest_kept();
  if (oldest > end) return false;
  // Taking min(end, 4096) keeps the subtraction from wrapping near the start: end 100 gives 0, end
  // 10000 gives 5904. If the reader's oldest byte is later than that, `from` starts there instead.
  from = std::max(oldest, end - std::min<uint64_t>(end, 4096));
  return command_stream->bytes(from, end - from, out);
}

namespace {

// A comparison's text but for its two values, kept for the last few
// comparisons shown: a loop shows the same one every pass, with new values.
struct Frame {
  // No valid cell is -1, so a frame not yet filled never matches a lookup.
  int type = 0, a = -1, b = -1;
  std::string cmp;
  std::string text;
  size_t value_a = 0, value_b = 0;  // where the values go in the text, in this order
};

const Frame& frame_of(int type, int a, std::string_view cmp, int b) {
  static Frame frames[4];
  static unsigned next = 0;
  for (const Frame& f : frames)
    if (f.a == a && f.b == b && f.type == type && f.cmp == cmp) return f;
  // On a miss the four frames are replaced in turn. The reference returned points into this static
  // array, so it holds only until later misses come round to the same frame.
  Frame& f = frames[next++ % std::size(frames)];
  f.type = type, f.a = a, f.b = b, f.cmp = cmp;
  f.text = written([&](Writer& out) {
    say_to(out, kTexts[static_cast<int>(Text::compared)], 5, [&](Writer& out, size_t n) {
      switch (n) {
        case 0: return write_cell_of_bank(out, type, a);
        // Writes nothing and notes the length so far, which is where the value belongs. For
        // "integer cell 0 () les integer cell 4 ()" value_a is 16 and value_b is 38.
        case 1: f.value_a = out.size(); return;
        case 2: return write_visible(out, cmp);
        case 3: return write_cell_of_bank(out, type, b);
        default: f.value_b = out.size(); return;
      }
    });
  });
  return f;
}

}  // namespace

void write_comparison_shown(Writer& out, int type, int a, std::string_view cmp, int b) {
  const Frame& f = frame_of(type, a, cmp, b);
  // The offsets count from the start of the frame's text and not of `out`, which may already hold
  // part of a line. Slicing at them puts each value between its parentheses.
  std::string_view text = f.text;
  out.put(text.substr(0, f.value_a));
  write_value_of(out, type, a);
  out.put(text.substr(f.value_a, f.value_b - f.value_a));
  write_value_of(out, type, b);
  out.put(text.substr(f.value_b));
}

std::string comparison_shown(int type, int a, std::string_view cmp, int b) {
  return written([&](Writer& out) { write_comparison_shown(out, type, a, cmp, b); });
}

namespace {

bool holds_zero(int type, int a) {
  return visit_bank(type, [&](auto& bank) { return bank[a] == 0; });
}

// The first integer operand for which why(operand, value) says something.
template <typename Why>
Explained first_integer(const Failure& f, Why why) {
  const CommandInfo& shape = info(f.command);
  for (int i = 0, k = 0; i < shape.count; ++i) {
    const Operand& o = shape.operands[i];
    if (!is_integer(o.kind)) continue;
    // k moves on integer operands only, since f.integers has no slots for words. The index
    // returned is the operand's place in the table, not its place among the integers.
    std::string text = why(o, f.integers[k++]);
    if (!text.empty()) return {text, i};
  }
  return {};
}

Explained memory_error(const Failure& f) {
  return first_integer(f, [](const Operand& o, int32_t v) -> std::string {
    if (o.kind != Kind::numeric_cell && o.kind != Kind::string_cell) return "";
    if (admits(o.kind, v)) return "";
    std::string text = say(Text::cell_outside, {noun_of(o), std::to_string(v), range_of(o.kind)});
    if (o.kind == Kind::string_cell) text += say(Text::the_string_cells, {});
    // An address that is wrong for this operand but valid for the other kind of cell gets a remark
    // saying so: kCells given to a numeric operand is named as a string cell.
    Kind other = o.kind == Kind::string_cell ? Kind::numeric_cell : Kind::string_cell;
    if (admits(other, v))
      text += say(o.kind == Kind::string_cell ? Text::is_a_numeric_cell : Text::is_a_string_cell,
                  {std::to_string(v)});
    return text;
  });
}

Explained type_error(const Failure& f) {
  return first_integer(f, [](const Operand& o, int32_t v) -> std::string {
    if (o.kind != Kind::type_code || admits(o.kind, v)) return "";
    return say(Text::no_such_type, {noun_of(o), std::to_string(v), type_codes()});
  });
}

Explained operation_error(const Failure& f) {
  const CommandInfo& shape = info(f.command);
  for (int i = 0, w = 0; i < shape.count; ++i) {
    if (!is_word(shape.operands[i].kind)) continue;
    const std::string& word = f.words[w++];
    // Blames the first comparison operand without testing its word again, since the message
    // already says the operation was refused.
    if (shape.operands[i].kind == Kind::comparison)
      return {say(Text::not_a_comparison, {quoted(word), comparison_words()}), i};
  }
  return {};
}

// The divisor's cell in its bank, and the other banks' cells at the same
// address that hold something: the value probably meant.
Explained division_by_zero(const Failure& f) {
  return first_integer(f, [&](const Operand& o, int32_t v) -> std::string {
    if (!o.divisor) return "";
    // The operand and the recorded integers together give the bank the divisor was read from. The
    // address v must be valid, as it indexes the other banks below.
    int type = type_code_of(bank_of_cell(o, f.integers));
    std::string others;
    for (const BankInfo& b : kNumeric)
      if (b.type_code != type && !holds_zero(b.type_code, v))
        others += say(Text::other_bank_holds, {cell_of_bank(b.type_code, v), value_of(b.type_code, v)});
    // A bank the table fixes may not be the one the program meant.
    std::string text =
        o.bank == Bank::none || others.empty() ? "" : say(Text::one_bank_only, {bank_info(o.bank).name});
    // With an operand named "divisor" fixed to the integer bank and 2.5 in the float bank, this
    // reads "it works on the integer bank: the divisor, integer cell 5, holds 0 (float cell 5
    // holds 2.5)".
    return text + say(Text::zero_divisor, {o.name, cell_of_bank(type, v)}) + others;
  });
}

// What a failure from its operands says: its message's explanation.
Explained of_operands(const Failure& f, std::string_view) {
  switch (f.message) {
    case Message::memory: return memory_error(f);
    case Message::type: return type_error(f);
    case Message::operation: return operation_error(f);
    case Message::division_by_zero: return division_by_zero(f);
    case Message::nesting: {
      std::string text = say(Text::too_deep, {std::to_string(nesting_limit)});
      // The stack is named as the reason only when the limit in force is below the fixed maximum.
      if (nesting_limit < kMaxNesting) text += say(Text::stack_limit, {});
      return {text};
    }
    default: return {std::string(text_of(f.message))};
  }
}

// The causes' explanations: what each fills its text in with.
Explained size(const Failure& f, std::string_view text) {  // the size the string would have had
  return {say(text, {std::to_string(f.number), std::to_string(kMaxString)})};
}
Explained limit(const Failure&, std::string_view text) { return {say(text, {std::to_string(kMaxString)})}; }
Explained nothing(const Failure&, std::string_view text) { return {std::string(text)}; }
Explained passes(const Failure& f, std::string_view text) {  // the passes made, at the "while"
  return {say(text, {counted(f.number, "pass", "passes"), at(f.offset)})};
}

// One signature for all explanations, so a function that has no use for the failure or the text
// still takes both.
struct CauseRow {
  std::string_view text;
  Explained (*explain)(const Failure&, std::string_view text);
};
constexpr CauseRow kCauses[] = {
#define QRVM_CAUSE_ROW(id, message, text, explanation) {text, explanation},
    QRVM_CAUSES(QRVM_CAUSE_ROW)
#undef QRVM_CAUSE_ROW
};

}  // namespace

Explained explain(const Failure& f) {
  // Indexed by the cause's number, so the rows must stand in the order of the Cause values.
  const CauseRow& row = kCauses[static_cast<int>(f.cause)];
  return row.explain(f, row.text);
}
