#include "report.h"

#include <algorithm>

#include "console.h"
#include "explain.h"
#include "hints.h"
#include "machine.h"
#include "output.h"
#include "place.h"

namespace {

constexpr std::string_view kAfterLastOperand =
    "{1} is a number where a command word should be: the \"{2}\" at {3} reads {4} ({5}), and this number "
    "follows {6}";
constexpr std::string_view kNumberFirst =
    "{1} is a number where a command word should be: no command stands before it";

// --- After a control command ended ----------------------------------------------------

// The comparison of the "if" or "while" whose word begins at `offset`,
// read again from the program text by the same reads, in the text given:
// "integer cell 0 (1) les integer cell 4 (0)", with the cells' values now
// (no command ran since it was tested). "" when the text is gone or reads
// as no valid comparison.
std::string comparison_of_control(uint64_t offset, uint64_t end, Text framed) {
  std::string text;
  if (end <= offset || !command_stream->bytes(offset, std::min<uint64_t>(end - offset, 4096), text))
    return "";
  Stream again;
  again.assign(text);
  again.word();
  int32_t type = again.integer(), a = again.integer();
  std::string cmp(again.word());
  int32_t b = again.integer();
  if (again.failed() || !admits(Kind::type_code, type) || !admits(Kind::numeric_cell, a) ||
      !admits(Kind::numeric_cell, b))
    return "";
  return say(framed, {comparison_shown(type, a, cmp, b)});
}

// A number where a command word should be, right after a control command
// ended: nothing but whitespace lies between.
std::string after_control_end(const Failure& f) {
  const ControlEnd& ce = last_control_end;
  if (ce.command == Command::none || ce.end > f.offset) return "";
  if (ce.command == Command::if_ && ce.skipped == Command::none) return "";  // it skipped no command
  std::string between;
  if (!command_stream->bytes(ce.end, f.offset - ce.end, between)) return "";
  for (char ch : between)
    if (!space(ch)) return "";
  std::string word = quoted_cut(f.word);
  if (ce.command == Command::while_)
    return say(Text::number_after_while, {word, at(ce.offset), counted(ce.count, "pass", "passes"),
                                          comparison_of_control(ce.offset, ce.end, Text::comparison_false),
                                          std::to_string(ce.count + 1)});
  return say(Text::number_after_if,
             {word, at(ce.offset), comparison_of_control(ce.offset, ce.end, Text::comparison_false_aside),
              quoted(word_of(ce.skipped)), counted(info(ce.skipped).count, "operand", "operands")});
}

// Whether the text holds no command: blank lines, "nop" lines and a "#!"
// line first.
bool only_comments(std::string_view text) {
  for (size_t start = 0; start < text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    std::string line(text.substr(start, end - start));
    Stream words;
    words.assign(line);
    std::string_view first = words.word();
    bool comment = first.empty() || lookup(first) == Command::nop || (start == 0 && first.starts_with("#!"));
    if (!comment) return false;
    start = end + 1;
  }
  return true;
}

// A number right after the operands of the command before it, one that
// reads numbers only ("mod 0 1 2 3": mod has no type code): that command,
// found backwards through the numbers before this one, with its operands'
// names. "" when the words before are not such a command and its numbers,
// or stand where a "nop" or an "sset" of their line may have read them.
std::string after_last_operand(const Failure& f) {
  std::string bytes;
  uint64_t from = 0;
  if (!bytes_before(f.offset, bytes, from)) return "";
  if (from == 0 && only_comments(bytes)) return say(kNumberFirst, {quoted_cut(f.word)});
  size_t p = bytes.size();
  for (int count = 0; count <= kMaxOperands; ++count) {
    while (p > 0 && space(bytes[p - 1])) --p;
    size_t stop = p;
    while (p > 0 && !space(bytes[p - 1])) --p;
    if (p == stop) return "";
    std::string_view word = std::string_view(bytes).substr(p, stop - p);
    if (is_number(word)) continue;
    Command c = lookup(word);
    const CommandInfo& command = info(c);
    if (c == Command::none || count == 0 || command.count != count || command.integers != count) return "";
    // The start of its line must be in the bytes, with no word on it
    // before the command that reads the rest of the line ("#!" neither).
    size_t line = p == 0 ? std::string::npos : bytes.rfind('\n', p - 1);
    size_t start = line == std::string::npos ? 0 : line + 1;
    if (start == 0 && from != 0) return "";
    std::string before = bytes.substr(start, p - start);
    if (start == 0 && before.starts_with("#!")) return "";
    Stream words;
    words.assign(before);
    for (std::string_view w = words.word(); !w.empty(); w = words.word())
      if (lookup(w) == Command::nop || lookup(w) == Command::sset) return "";
    std::string names;
    for (int i = 0; i < count; ++i)
      names += std::string(i == 0 ? "" : i + 1 == count ? " and " : ", ") + command.operands[i].name;
    return say(kAfterLastOperand, {quoted_cut(f.word), std::string(command.word), at(from + p),
                                   counted(count, "operand", "operands"), names, count == 1 ? "it" : "them"});
  }
  return "";
}

std::string not_a_command(const Failure& f) {
  std::string_view word = f.word;
  if (is_number(word)) {
    std::string why = after_control_end(f);
    if (why.empty()) why = after_last_operand(f);
    return why.empty() ? say(Text::number_for_command, {quoted_cut(word)}) : why;
  }
  if (!is_text(word)) return say(Text::not_a_program, {quoted_cut(word)});
  std::string why = say(Text::not_a_command, {quoted_cut(word)});
  std::string hint = hint_for(f);
  if (!hint.empty()) return why + hint;
  std::string_view near = nearest_command(word);
  if (!near.empty()) why += say(Text::did_you_mean, {quoted(near)});
  return why;
}

// --- Places of the operands --------------------------------------------------------------

// The read of the failing command that failed the command stream, or -1
// when the stream failed elsewhere (or not at all). The reads after it
// read nothing: so many were counted, and each left 0 or "".
int failed_read(const Failure& f, const Reads& reads) {
  if (f.command == Command::none || f.stream_failed == Stream::Failed::no) return -1;
  // A line read after the operands ("sset") is refused as well.
  uint64_t failed = f.failed_reads;
  for (int i = 0; i < info(f.command).count; ++i)
    if (info(f.command).operands[i].kind == Kind::line && failed > static_cast<uint64_t>(reads.count))
      --failed;
  if (failed == 0 || failed > static_cast<uint64_t>(reads.count)) return -1;
  int first = reads.count - static_cast<int>(failed);
  for (int r = first; r < reads.count; ++r) {
    const Read& read = reads.at[r];
    bool limit = r == first && f.stream_failed == Stream::Failed::out_of_range;
    if (read.integer && f.integers[read.value] != 0 && !limit) return -1;
    if (!read.integer && !f.words[read.value].empty()) return -1;
  }
  return first;
}

// Where each of the first `count` reads began, found backwards from
// `end`, where reading stood after them: a number is its sign and digits,
// a word what lies between whitespace. False when the bytes are gone, or
// do not look like what was read.
bool places_of_reads(const Failure& f, const Reads& reads, int count, uint64_t end, uint64_t* places) {
  if (count <= 0) return count == 0;
  for (int i = 0; i < info(f.command).count; ++i)
    if (info(f.command).operands[i].kind == Kind::line) return false;  // its line was read after
  std::string bytes;
  uint64_t from = 0;
  if (!bytes_before(end, bytes, from)) return false;
  size_t p = bytes.size();
  for (int r = count - 1; r >= 0; --r) {
    while (p > 0 && space(bytes[p - 1])) --p;
    size_t stop = p;
    if (reads.at[r].integer) {
      while (p > 0 && stream_detail::is_digit(bytes[p - 1])) --p;
      if (p == stop) return false;
      if (p > 0 && (bytes[p - 1] == '-' || bytes[p - 1] == '+')) --p;
    } else {
      while (p > 0 && !space(bytes[p - 1])) --p;
      if (p == stop) return false;
      // After an integer read, the word begins where the number's digits
      // end: "0.5" is read as 0 and ".5".
      if (r > 0 && reads.at[r - 1].integer) {
        size_t q = p + (bytes[p] == '-' || bytes[p] == '+' ? 1 : 0);
        size_t digits = q;
        while (q < stop && stream_detail::is_digit(bytes[q])) ++q;
        if (q > digits && q < stop) p = q;
      }
    }
    places[r] = from + p;
    if (places[r] <= f.offset) return false;
  }
  return true;
}

// The text a command read before the end of the program, blanks for each
// run of whitespace: "put 0".
std::string read_before_the_end(const Failure& f) {
  std::string bytes, text;
  if (f.stream_offset <= f.offset || f.stream_offset - f.offset > 4096 ||
      !command_stream->bytes(f.offset, f.stream_offset - f.offset, bytes))
    return quoted(word_of(f.command));
  for (char ch : bytes) {
    if (!space(ch))
      text += ch;
    else if (!text.empty() && text.back() != ' ')
      text += ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return quoted_cut(text);
}

// The end of the last item read before the end of the program, for
// "ends without end"; false when nothing was read.
bool last_word(uint64_t& offset) {
  uint64_t after = command_stream->ended_after();
  if (after == 0) return false;
  offset = after - 1;
  // A line read ("nop", "sset") took the line break and the blank lines
  // after it: the last word stands before them.
  std::string bytes;
  uint64_t from = 0;
  if (!bytes_before(after, bytes, from)) return true;
  size_t p = bytes.size();
  while (p > 0 && space(bytes[p - 1])) --p;
  if (p > 0) offset = from + p - 1;
  return true;
}

// ", the command of the "if" at 3:1", ", pass 2 of the "while" at 3:1".
std::string controlled_by(const Failure& f, bool pass_named = false) {
  if (!f.controlled) return "";
  std::string where = at(f.controller_offset);
  if (f.controller == Command::if_) return say(Text::in_if, {where});
  if (pass_named) return "";
  if (f.pass > 0) return say(Text::in_pass, {std::to_string(f.pass), where});
  return say(Text::in_while, {where});
}

// --- The report -----------------------------------------------------------------------

std::string line(const std::string& place, const std::string& text) { return report_line(place, text); }

// The end of the program where a command word, or a control command's
// command, should have been.
std::string program_ended(const Failure& f) {
  uint64_t word = 0;
  bool found = last_word(word);
  bool loop = f.cause == Cause::program_ends_inside_loop;
  if (!found && !f.controlled && !loop) {
    std::string name = source_shown();
    return line(name.empty() ? "" : name + ":", say(Text::is_empty, {what_runs()}));
  }
  std::string place = found ? line_place_of(word) : "";
  if (!place.empty()) place += ":";
  if (loop)
    return line(place,
                say(Text::ends_in_loop, {what_runs(), counted(f.number, "pass", "passes"), at(f.offset)}));
  if (!f.controlled) return line(place, say(Text::ends_without_end, {what_runs()}));
  // The controller's last operand is the command it runs: its "command"
  // or its "body".
  const CommandInfo& controller = info(f.controller);
  return line(place,
              say(Text::ends_in_control, {what_runs(), std::string(controller.word), at(f.controller_offset),
                                          controller.operands[controller.count - 1].name}));
}

// The note on a failed read of the command stream that the main line
// does not name.
std::string stopped_note(const Failure& f) {
  if (f.stream_failed != Stream::Failed::not_a_number && f.stream_failed != Stream::Failed::out_of_range)
    return "";
  std::string text = quoted_cut(command_stream->failed_text());
  std::string note = console_stopped_note(f.stream_offset, text);
  if (note.empty()) note = say(Text::note_stopped, {text, what_it_is(f.stream_failed)});
  return line(place_of(f.stream_offset), note);
}

// A command whose own reads failed: the read is the cause.
std::string read_failed(const Failure& f, const Reads& reads, int r, const Explained& e) {
  const Operand& o = info(f.command).operands[reads.at[r].operand];
  std::string word = std::string(word_of(f.command)) + ": ";
  bool in_loop = f.controlled && f.controller == Command::while_ && f.pass > 0;
  if (f.stream_failed == Stream::Failed::ended) {
    std::string text = in_loop && f.pass > 1
                           ? say(Text::missing_in_pass,
                                 {noun_of(o), what_runs(), std::to_string(f.pass), at(f.controller_offset)})
                           : say(Text::missing, {noun_of(o), what_runs(), read_before_the_end(f)});
    return line(place_of(f.offset), word + text + controlled_by(f, in_loop && f.pass > 1));
  }
  std::string found = quoted_cut(command_stream->failed_text());
  int32_t value = reads.at[r].integer ? f.integers[reads.at[r].value] : 0;
  // The body's operand groups ran out; a control command's groups hold
  // command words, so meeting one says nothing of the numbers after it.
  bool groups_hold_words = f.command == Command::if_ || f.command == Command::while_;
  if (in_loop && r == 0 && f.stream_failed == Stream::Failed::not_a_number && !groups_hold_words)
    return line(place_of(f.stream_offset),
                word + say(Text::no_more_numbers, {std::to_string(f.pass), at(f.controller_offset), found}) +
                    hint_for(f));
  if (in_loop && r == 0 && f.stream_failed == Stream::Failed::not_a_number)
    return line(
        place_of(f.stream_offset),
        word +
            say(Text::met_in_pass,
                {std::to_string(f.pass), at(f.controller_offset), found, noun_of(o), std::to_string(value)}) +
            (r + 1 < reads.count ? say(Text::and_after_it, {}) : "") + (e.text.empty() ? "" : ": " + e.text));
  std::string text =
      say(Text::unreadable, {noun_of(o), found, what_it_is(f.stream_failed), std::to_string(value)});
  if (r + 1 < reads.count) text += say(Text::and_after_it, {});
  if (!e.text.empty()) text += ": " + e.text;
  text += hint_for(f);
  if (at_the_prompt() && line_of(f.stream_offset) > line_of(f.offset))
    text += say(Text::still_waiting, {std::string(word_of(f.command)), at(f.offset)});
  return line(place_of(f.stream_offset), word + text + controlled_by(f));
}

std::string command_failed(const Failure& f) {
  Reads reads = reads_of(f.command);
  Explained e = explain(f);
  int named = -1;  // the read of the operand explained
  for (int r = 0; r < reads.count; ++r)
    if (reads.at[r].operand == e.operand) named = r;
  int r = failed_read(f, reads);
  if (r >= 0 && (named < 0 || named >= r) && f.cause == Cause::from_operands)
    return read_failed(f, reads, r, e);
  std::string text = std::string(word_of(f.command)) + ": " + e.text + hint_for(f);
  uint64_t place = f.offset;
  uint64_t places[kMaxOperands];
  uint64_t end = r >= 0 ? f.stream_offset : f.end_offset;
  int known = r >= 0 ? r : reads.count;
  if (named >= 0 && named < known && places_of_reads(f, reads, known, end, places)) {
    uint64_t own = places[named];
    bool next_line = named > 0 && line_of(places[named - 1]) < line_of(own);
    bool in_loop = f.controlled && f.controller == Command::while_;
    if (in_loop) place = own;
    if (next_line && reads.at[named].integer)
      text += say(Text::read_on_the_next_line, {at(own)});
    else if (!in_loop && line_of(own) != line_of(f.offset))
      text += say(Text::read_at, {at(own)});
  } else if (named < 0 && f.controlled && f.controller == Command::while_ &&
             places_of_reads(f, reads, known, end, places) && known > 0) {
    place = places[0];  // where this pass's operands begin, not the body word of the first
  }
  std::string report = line(place_of(place), text + controlled_by(f));
  if (f.command != Command::none) report += stopped_note(f);
  return report;
}

// The empty word where reading stopped at a command word: the command
// before took that word as a number. Which one, found backwards through
// the words before it: the nearest command word with an integer read that
// far along. "" when none is found.
std::string taken_as_operand(const Failure& f) {
  if (!f.empty_word || f.stream_failed != Stream::Failed::not_a_number) return "";
  std::string_view met = command_stream->failed_text();
  if (lookup(met) == Command::none) return "";
  std::string bytes;
  uint64_t from = 0;
  if (!bytes_before(f.stream_offset, bytes, from)) return "";
  size_t p = bytes.size();
  for (int distance = 1; distance <= kMaxOperands; ++distance) {
    while (p > 0 && space(bytes[p - 1])) --p;
    size_t stop = p;
    while (p > 0 && !space(bytes[p - 1])) --p;
    if (p == stop) return "";
    Command c = lookup(std::string_view(bytes).substr(p, stop - p));
    if (c == Command::none) continue;
    Reads reads = reads_of(c);
    if (reads.count < distance || !reads.at[distance - 1].integer) return "";
    const Operand& o = info(c).operands[reads.at[distance - 1].operand];
    return say(Text::taken_as_operand, {quoted(met), std::string(word_of(c)), at(from + p), noun_of(o)});
  }
  return "";
}

std::string loop_stopped(const Failure& f) {
  if (f.stream_failed == Stream::Failed::ended) return program_ended(f);
  return line(place_of(f.stream_offset), explain(f).text) + stopped_note(f);
}

}  // namespace

std::string failure_report() {
  command_stream->changed();  // places as offsets, if the file changed
  const Failure& f = last_failure();
  std::string report;
  if (f.cause == Cause::program_ends_inside_loop) {
    report = loop_stopped(f);
  } else if (f.empty_word && f.stream_failed == Stream::Failed::ended) {
    report = program_ended(f);
  } else if (std::string taken = taken_as_operand(f); !taken.empty()) {
    report = line(place_of(f.stream_offset), taken + controlled_by(f));
  } else if (f.command == Command::none) {
    std::string text = f.empty_word ? say(Text::no_word, {}) : not_a_command(f);
    report = line(place_of(f.offset), text + controlled_by(f)) + stopped_note(f);
  } else {
    report = command_failed(f);
  }
  return report + console_note(f);
}

void note_exec_refused(uint64_t offset) {
  static bool noted = false;
  if (noted) return;
  noted = true;
  std::string place = place_of(offset);
  const CommandInfo& exec = info(Command::exec);
  diagnose(std::string(get_program_name()) + ": " + place + (place.empty() ? "" : " ") + "note: \"" +
           std::string(exec.word) + "\" runs nothing here (host commands are turned off): its " +
           exec.operands[exec.count - 1].name + " gets -1\n");
}
