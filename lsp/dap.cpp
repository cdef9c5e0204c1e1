/*
 * Answers debugger requests on the thread that calls serve, while the debugged program runs on a
 * machine thread that start_run makes for each run. The machine calls observe ahead of a step;
 * when it must stop, stop publishes a view and sleeps on wake_ until go releases it or end_run
 * halts it. The view, breakpoints and typed text pass between the threads under mutex_. Stepping
 * moves the view through recorded steps first; when the wanted ones were dropped, replay runs the
 * program again. launch and configurationDone may come in either order: the second starts the run.
 */
#include "dap.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

#include "client_json.h"
#include "files.h"
#include "loop.h"
#include "machine.h"
#include "memory_limit.h"
#include "output.h"
#include "place.h"
#include "run.h"
#include "scan.h"
#include "values.h"
#include "visible.h"

namespace {

using json = nlohmann::json;

// The adapter whose run the core's output and reports go to.
Adapter* current = nullptr;
// Made anew by start_run, when no machine thread is alive, and not replaced while one runs.
std::unique_ptr<Stream> program_stream, console_stream;

// The machine's thread has a stack of its own, deep enough for the
// nesting limit with every command observed.
constexpr size_t kMachineStack = size_t{64} << 20;

// The row of a bank in first_written_, equal to its variablesReference minus one, so observe and
// variables reach the same entry.
int bank_index(Bank b) { return static_cast<int>(b) - 1; }

// The file's bytes, or nothing when it cannot be read (`error` says why)
// or holds more than `limit` bytes.
bool read_file(const std::string& path, std::string& text, std::string& error, size_t limit) {
  std::string bytes;
  bool cut = false;
  if (!read_bounded(path, limit, bytes, cut, &error)) return false;
  if (cut) {
    error = "longer than " + std::to_string(limit) + " bytes";
    return false;
  }
  // The caller's text changes only once the whole file is in, so a restart that cannot read the
  // program leaves text_ as it was.
  text = std::move(bytes);
  return true;
}

// A program and its console input are read up to these, as the language
// server reads them.
constexpr size_t kMaxProgram = size_t{64} << 20, kMaxInput = size_t{16} << 20;

// The request's sequence number, where it is one, for its response.
json seq_of(const json& request) {
  if (request.is_object() && request.contains("seq") && request["seq"].is_number_integer())
    return request["seq"];
  // handle passes a null seq when it found none in a broken message; the response then carries 0.
  return 0;
}

// A message's text field, or "" where it is missing or no text: the
// answer to a malformed message must not fail on the same field.
std::string text_field(const json& message, const char* key) {
  if (!message.is_object()) return "";
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : "";
}

// The path with no symbolic link, "." or "..": how the client's and the
// launch's names of one file compare equal.
std::string canonical(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  // A path that does not resolve, such as one of a missing file, is compared as written.
  if (!real) return path;
  std::string r = real;
  std::free(real);
  return r;
}

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Memory for the runs (and the machine's stack) on top of what the adapter
// holds already, once.
void limit_runs_memory(uint64_t bytes) {
  static bool limited = false;
  if (limited) return;
  limited = true;
  limit_memory(bytes + kMachineStack);
}

bool parse_int(std::string_view s, int64_t& v) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // from_chars takes a minus sign but no plus.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used and fit 64 bits: "12x" stops before its end and an overflow sets
  // error, so both fail.
  return !s.empty() && error == std::errc() && end == s.data() + s.size();
}

bool parse_number(std::string_view s, double& v) {
  std::string t(s);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  size_t start = t.find_first_not_of(' ');
  if (start == std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtod(t.c_str() + start, &end);
  // strtod also reads forms such as 0x10, inf and 1e3; the text must end right after the number,
  // so "3 x" fails.
  return end && *end == '\0' && end != t.c_str() + start;
}

// A character written as 'A' (one byte), or as its number.
bool parse_char(std::string_view s, int64_t& v) {
  if (s.size() == 3 && s.front() == '\'' && s.back() == '\'') {
    // Signed, as memc holds it: the byte 0xE9 becomes -23, which is what a condition compares with
    // the cell.
    v = static_cast<signed char>(s[1]);
    return true;
  }
  return parse_int(s, v) && v >= -128 && v <= 255;
}

// "int 3", "char 3", "float 3", "string 130", "cell N" or "N": the
// bank (Bank::none for every bank a number names) and the address.
bool parse_cell(std::string_view s, Bank& bank, int& address) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  bank = Bank::none;
  size_t space = s.find(' ');
  if (space != std::string_view::npos) {
    std::string_view word = s.substr(0, space);
    s.remove_prefix(space + 1);
    bool known = word == "cell";
    for (const BankInfo& b : kBanks)
      if (word == b.traced) bank = b.bank, known = true;
    if (!known) return false;
  }
  int64_t a = 0;
  if (!parse_int(s, a) || a < 0 || a >= 2 * kCells) return false;
  address = static_cast<int>(a);
  // Addresses from kCells to 2 * kCells - 1 are strings, lower ones belong to the numeric banks. A
  // bare number or "cell N" in the upper range therefore becomes Bank::mems, while a numeric bank
  // with such an address fails, and so does the string bank with one below kCells.
  if (address >= kCells) return bank == Bank::none || bank == Bank::mems ? (bank = Bank::mems, true) : false;
  return bank != Bank::mems;
}

}  // namespace

Adapter::Adapter(int in, int out, DapLimits limits)
    : in_(in), out_(out), limits_(limits), recorder_(limits.recorder_bytes) {}

// Joins the machine thread, which uses this object, before the members go.
Adapter::~Adapter() { end_run(); }

// --- The protocol ---------------------------------------------------------------

void Adapter::send(json message) {
  // Both threads send, so numbering and writing share one lock: messages leave whole and in the
  // order of their seq. mutex_ is not taken here, which lets callers hold it while they send.
  std::lock_guard<std::mutex> lock(send_mutex_);
  if (broken_) return;
  message["seq"] = seq_++;
  // Program output may hold bytes that are not UTF-8; with replace, dump substitutes them instead
  // of throwing.
  std::string bytes = frame(message.dump(-1, ' ', false, json::error_handler_t::replace));
  if (write_fully(out_, bytes.data(), bytes.size()) != 0) broken_ = true;  // the client has gone
}

void Adapter::respond(const json& request, json body) {
  send({{"type", "response"},
        {"request_seq", seq_of(request)},
        {"success", true},
        {"command", text_field(request, "command")},
        {"body", std::move(body)}});
}

void Adapter::refuse(const json& request, const std::string& message) {
  send({{"type", "response"},
        {"request_seq", seq_of(request)},
        {"success", false},
        {"command", text_field(request, "command")},
        {"message", message},
        {"body", {{"error", {{"id", 1}, {"format", message}, {"showUser", true}}}}}});
}

void Adapter::event(const std::string& name, json body) {
  send({{"type", "event"}, {"event", name}, {"body", std::move(body)}});
}

void Adapter::output(const std::string& category, const std::string& text) {
  event("output", {{"category", category}, {"output", text}});
}

int Adapter::serve() {
  std::vector<char> buffer(1 << 16);  // not on the stack, which may be small
  while (!disconnected_ && !broken_) {
    ssize_t n = ::read(in_, buffer.data(), buffer.size());
    // A non-blocking input gives EAGAIN; poll then sleeps until there is something to read, where
    // a bare retry would spin.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      pollfd readable{in_, POLLIN, 0};
      poll(&readable, 1, -1);
      continue;
    }
    if (n <= 0) break;  // the client went away without "disconnect"
    reader_.feed(buffer.data(), static_cast<size_t>(n));
    reader_.drain([this](const std::string& body) { handle(body); },
                  [](const std::string& error) {
                    std::string line = "qrvm-dap: " + error + "\n";
                    write_fully(STDERR_FILENO, line.data(), line.size());
                  },
                  [this] { return disconnected_; });
  }
  // Also reached at the end of input or when the output broke, so the machine thread is joined
  // before serve returns.
  end_run();
  return disconnected_ ? 0 : 1;
}

void Adapter::handle(const std::string& body) {
  // parse_bounded stores the sequence number here as it meets it: after a failed parse there is no
  // message to take it from.
  json message, seq;
  bool has_seq = false;
  try {
    // Bounded in depth and values: refused as it is read, with its
    // sequence number where it has one.
    message = parse_bounded(body, "seq", has_seq, seq);
  } catch (const Malformed& e) {
    refuse({{"seq", seq}}, e.what());
    return;
  } catch (const std::exception& e) {
    refuse({{"seq", seq}}, std::string("not JSON: ") + e.what());
    return;
  }
  try {
    // A bad field throws out of the request that reads it and is answered as a refusal here, so
    // the session goes on; locks held on the way are released by the unwinding.
    dispatch(message);
  } catch (const std::bad_alloc&) {
    refuse(message, "no memory for this request");
  } catch (const std::exception& e) {  // json::exception or Malformed
    refuse(message, std::string("malformed arguments: ") + e.what());
  }
}

void Adapter::dispatch(const json& m) {
  if (text_field(m, "type") != "request" || !m.contains("command") || !m["command"].is_string()) {
    if (text_field(m, "type") == "response") return;  // to nothing the adapter asked
    refuse(m.is_object() ? m : json::object(), "not a request");
    return;
  }
  const std::string command = m["command"];
  const json args = m.contains("arguments") && m["arguments"].is_object() ? m["arguments"] : json::object();
  if (command == "initialize") {
    respond(m, initialize(args));
  } else if (command == "launch") {
    launch(m);
  } else if (command == "configurationDone") {
    respond(m);
    configured_ = true;
    // launch makes the matching test on configured_. has_thread_ keeps a repeated
    // configurationDone from starting a second machine thread beside the first.
    if (launched_ && !has_thread_) start_run();
  } else if (command == "setBreakpoints") {
    respond(m, set_breakpoints(args));
  } else if (command == "setExceptionBreakpoints") {
    respond(m, {{"breakpoints", json::array()}});
  } else if (command == "threads") {
    respond(m, {{"threads", {{{"id", 1}, {"name", "qrvm"}}}}});
  } else if (command == "stackTrace" || command == "scopes" || command == "variables" ||
             command == "setVariable") {
    // Held for the whole answer, since these requests use view_ and cursor_; while state_ is
    // stopped the machine thread waits in stop.
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::stopped) return refuse(m, "the program is not stopped");
    if (command == "stackTrace") respond(m, stack_trace());
    if (command == "scopes") respond(m, scopes());
    if (command == "variables") respond(m, variables(args));
    if (command == "setVariable") {
      json answer = set_variable(args);
      if (answer.contains("error")) return refuse(m, answer["error"]);
      respond(m, answer);
    }
  } else if (command == "evaluate") {
    // evaluate locks mutex_ itself, and it can also be of use while the program runs, so the test
    // for a stopped program is left to it.
    json answer = evaluate(m);
    if (answer.contains("error")) return refuse(m, answer["error"]);
    respond(m, answer);
  } else if (command == "continue" || command == "next" || command == "stepIn" || command == "stepOut") {
    {
      // Locked for the test alone, because go locks mutex_ itself and a std::mutex cannot be
      // locked twice by one thread.
      std::lock_guard<std::mutex> lock(mutex_);
      if (state_ != State::stopped) return refuse(m, "the program is not stopped");
    }
    // Answered before go, which may send "stopped" at once when the next stop lies among the
    // recorded steps.
    respond(m, command == "continue" ? json{{"allThreadsContinued", true}} : json::object());
    go(command == "continue" ? Mode::run
       : command == "next"   ? Mode::next
       : command == "stepIn" ? Mode::step_in
                             : Mode::out);
  } else if (command == "stepBack" || command == "reverseContinue") {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (state_ != State::stopped) return refuse(m, "the program is not stopped");
    }
    respond(m);
    step_back(command == "reverseContinue");
  } else if (command == "pause") {
    respond(m);
    std::lock_guard<std::mutex> lock(mutex_);
    // observe tests this at the next step and typed_source while it waits for input; stop clears
    // it.
    pause_ = true;
    wake_.notify_all();  // a program waiting for typed input stops there
  } else if (command == "restart") {
    if (!launched_) return refuse(m, "nothing was launched");
    end_run();
    std::string error;
    // Read again, so edits made since the launch take effect; start_run rebuilds document_ when
    // the text differs.
    if (!read_file(launch_.program, text_, error, kMaxProgram))
      return refuse(m, "cannot read " + launch_.program + ": " + error);
    respond(m);
    // A replay still pending would steer the new run to its old target step.
    replay_ = {};
    shown_output_ = shown_stderr_ = 0;  // said again from the start
    start_run();
  } else if (command == "terminate") {
    // The join comes first: a machine halted by end_run sends no "terminated" of its own, so it is
    // sent here, after the last output.
    end_run();
    respond(m);
    event("terminated");
  } else if (command == "disconnect") {
    end_run();
    respond(m);
    disconnected_ = true;
  } else {
    refuse(m, "unknown request \"" + visible(command) + "\"");
  }
}

json Adapter::initialize(const json& args) {
  lines_from_1_ = args.value("linesStartAt1", true);
  columns_from_1_ = args.value("columnsStartAt1", true);
  return {{"supportsConfigurationDoneRequest", true},
          {"supportsConditionalBreakpoints", true},
          {"supportsLogPoints", true},
          {"supportsStepBack", true},
          {"supportsSetVariable", true},
          {"supportsEvaluateForHovers", true},
          {"supportsRestartRequest", true},
          {"supportsTerminateRequest", true},
          {"supportTerminateDebuggee", true},
          {"supportsExceptionInfoRequest", false}};
}

void Adapter::launch(const json& m) {
  const json args = m.contains("arguments") && m["arguments"].is_object() ? m["arguments"] : json::object();
  if (launched_) return refuse(m, "launched already");
  if (!args.contains("program") || !args["program"].is_string())
    return refuse(m, "launch: \"program\" names the .qa file to run");
  // Filled in locally and moved to launch_ only when all was read; a refused launch leaves
  // launched_ false, so the client may try again.
  Launch l;
  l.program = canonical(args["program"]);
  l.stop_on_entry = args.value("stopOnEntry", false);
  l.exec = args.value("exec", false);
  l.no_debug = args.value("noDebug", false);
  std::string input =
      args.contains("input") && args["input"].is_string() ? args["input"].get<std::string>() : "";
  l.input_from_console = args.value("inputFromConsole", false) || input == "console";
  std::string error;
  if (!read_file(l.program, text_, error, kMaxProgram))
    return refuse(m, "cannot read " + l.program + ": " + error);
  input_.clear();
  if (!l.input_from_console) {
    // With no input named, input_path_of gives the file to try; only a named input that cannot be
    // read fails the launch.
    l.input_path = input.empty() ? input_path_of(l.program) : input;
    if (!read_file(l.input_path, input_, error, kMaxInput)) {
      if (!input.empty()) return refuse(m, "cannot read the input " + input + ": " + error);
      // The input beside the program is optional; one too long is said so.
      if (error.rfind("longer than", 0) == 0)
        output("stderr",
               "qrvm-dap: the console input " + l.input_path + " is " + error + ": it is not read\n");
    }
  }
  launch_ = std::move(l);
  document_ = Document(text_);
  // Needed before "initialized" goes out, since the breakpoints sent in answer are placed with
  // document_ and step_words_.
  find_step_words();
  limit_runs_memory(limits_.memory_bytes);
  launched_ = true;
  respond(m);
  // Breakpoints come once the program is known: they are checked against it.
  event("initialized");
  if (configured_) start_run();
}

json Adapter::set_breakpoints(const json& args) {
  std::string path = canonical(args.contains("source") ? args["source"].value("path", "") : "");
  json answer = json::array();
  // Gathered here and swapped in whole at the end under mutex_, because the machine thread goes
  // through breakpoints_ while it runs.
  std::vector<Breakpoint> set;
  int id = 1;
  const json none = json::array();
  const json& wanted = args.contains("breakpoints") ? args["breakpoints"] : none;
  // Before the launch there is no text to check against, so breakpoints are accepted as verified,
  // without a column.
  bool ours = launched_ ? path == launch_.program : true;
  const Document& doc = document_;
  for (const json& b : wanted) {
    uint64_t line = natural(b.at("line"));
    uint64_t from0 = lines_from_1_ && line > 0 ? line - 1 : line;
    Breakpoint bp{from0, b.value("condition", ""), b.value("logMessage", "")};
    json shown = {{"id", id++}, {"line", line}, {"verified", false}};
    if (!ours) {
      shown["message"] = "not the program being debugged";
    } else if (from0 >= doc.line_count() && launched_) {
      shown["message"] = "after the end of the program";
    } else if (!bp.condition.empty() && condition_value(bp.condition) < 0) {
      // condition_value gives -1 for text it cannot read; 0 and 1 both pass, as the condition need
      // not hold yet.
      shown["message"] = "a condition is a cell, a comparison and a value: int 3 > 10";
    } else {
      // At the command word that stands there, or a pass group's first
      // word, as the command table reads the text.
      uint64_t at = from0 < step_words_.size() ? step_words_[from0] : 0;
      if (launched_ && at == 0) {
        shown["message"] = "no command begins on this line";
      } else {
        shown["verified"] = true;
        if (launched_)
          shown["column"] = doc.position_of(at - 1, Encoding::utf16).character + (columns_from_1_ ? 1 : 0);
        set.push_back(bp);
      }
    }
    answer.push_back(shown);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  breakpoints_ = std::move(set);
  return {{"breakpoints", answer}};
}

// For each line, where the first step read from it begins, plus one (0:
// none): its command word, or the first word of a pass group.
void Adapter::find_step_words() {
  step_words_.assign(document_.line_count(), 0);
  for (const ScannedWord& w : scan(text_)) {
    // A command word with an operand index does not count unless its place is a pass group. A line
    // with no counting word keeps 0 and takes no breakpoint.
    bool begins_step = (w.role == ScannedWord::Role::command && w.operand < 0) ||
                       w.role == ScannedWord::Role::stray || w.place == ScannedWord::Place::group;
    if (!begins_step) continue;
    uint64_t line = document_.position_of(w.offset, Encoding::utf8).line;
    if (line < step_words_.size() && step_words_[line] == 0) step_words_[line] = w.offset + 1;
  }
}

// --- The run ------------------------------------------------------------------------

void Adapter::start_run() {
  if (document_.text() != text_) {  // read again for a restart
    document_ = Document(text_);
    find_step_words();
  }
  // From here to pthread_create the run's state is set without mutex_: callers have joined any
  // earlier machine thread, so no other thread reads it yet.
  reset_machine();
  program_stream = std::make_unique<Stream>();
  program_stream->assign(text_);
  program_stream->skip_shebang();
  console_stream = std::make_unique<Stream>();
  typed_.clear();
  if (launch_.input_from_console) {
    console_stream->attach(typed_source);
  } else {
    console_stream->assign(input_);
  }
  bind_streams(*program_stream, *console_stream);
  set_program_name("qrvm");
  set_source_name(launch_.program.c_str());
  set_exec_allowed(launch_.exec);
  // The sinks and typed_source are given no adapter and reach it through current, so it is set
  // before they can be called.
  current = this;
  set_output_sink(output_sink);
  set_diagnostics_sink(diagnostics_sink);
  // One entry for each cell of the four banks: the step that first wrote it, UINT64_MAX while
  // there is none.
  first_written_.assign(4 * kCells, UINT64_MAX);
  // These counts restart while shown_output_ and shown_stderr_ stay, so a replay passes over
  // output the client has had; "restart" zeroes those two itself.
  printed_ = 0;
  reported_ = 0;
  too_much_ = false;
  report_.clear();
  have_last_stop_ = false;
  // Mode::step_in stops at step 0; noDebug wins over stopOnEntry.
  mode_ = launch_.stop_on_entry && !launch_.no_debug ? Mode::step_in : Mode::run;
  state_ = State::running;
  halt_ = false;
  pause_ = false;
  recorder_.attach(on_event, this);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kMachineStack);
  pthread_t id;
  auto body = [](void* self) -> void* {
    static_cast<Adapter*>(self)->machine();
    return nullptr;
  };
  if (pthread_create(&id, &attr, body, this) != 0) {
    pthread_attr_destroy(&attr);
    output("stderr", "qrvm-dap: cannot start the program's thread\n");
    // has_thread_ stays false, so a later end_run finds nothing to join.
    state_ = State::ended;
    event("terminated");
    return;
  }
  pthread_attr_destroy(&attr);
  thread_id_ = id;
  has_thread_ = true;
}

// Waits for a run that ends by itself (a search that halts at its step).
void Adapter::end_run_when_halted() {
  if (!has_thread_) return;
  // halt_ is left alone, so the search runs on to its target step. The sinks and current stay set
  // too; the start_run that follows in replay sets them again.
  pthread_join(thread_id_, nullptr);
  has_thread_ = false;
  recorder_.detach();
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = State::idle;
}

// Halts the run wherever it is and waits for its thread.
void Adapter::end_run() {
  if (!has_thread_) return;
  // Set before the lock is taken and the notice sent: a machine thread that tested halt_ just
  // before is asleep in its wait once the lock is free, so the notice cannot slip past it.
  halt_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_.notify_all();
  }
  // Joined without mutex_, which the machine thread needs to get out of its wait; callers must not
  // hold it either.
  pthread_join(thread_id_, nullptr);
  has_thread_ = false;
  recorder_.detach();
  // Only after the join: the machine flushes its last output through the sinks, and they use
  // current.
  set_output_sink(nullptr);
  set_diagnostics_sink(nullptr);
  current = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = State::idle;
  halt_ = false;
}

void Adapter::machine() {
  print_banner();
  int status = read_execute(Loop::file, true);
  // Flushed ahead of "exited", so that the program's last output reaches the client first.
  flush_output();
  flush_diagnostics();
  recorder_.detach();
  // observe answers kHalt for end_run, for a finished search and for too much output. Only the
  // last goes on from here, to "exited" with code 255, because no one else announces it.
  if (status == kHalt && !too_much_) return;  // ended by the adapter, which says so
  // A failed program is held in its last state so that its cells can be looked at; once let go, it
  // reports its end below.
  if (status == -1 && !launch_.no_debug && !halt_) stop("exception", report_);
  if (halt_ && !too_much_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = State::ended;
  }
  status_ = status == 0 ? 0 : 255;
  event("exited", {{"exitCode", status_}});
  event("terminated");
}

int Adapter::on_event(const TraceEvent& e, void* self) { return static_cast<Adapter*>(self)->observe(e); }

// Runs in the machine thread; the answer lets the machine go on or halts it. Only a "before" event
// can stop, at a point where the recorder has counted the step, hence size() - 1, but the step has
// not run.
int Adapter::observe(const TraceEvent& e) {
  if (e.what == TraceEvent::What::executed && e.result == kContinue) {
    for (int i = 0; i < e.written_count; ++i) {
      const CellRef& c = e.written[i];
      // Each bank has kCells entries in a row. String addresses begin at kCells, so that much is
      // taken off to get the cell within its bank.
      int index = bank_index(c.bank) * kCells + (c.bank == Bank::mems ? c.address - kCells : c.address);
      uint64_t& first = first_written_[static_cast<size_t>(index)];
      // Later writes leave it alone. variables lists a cell while the cursor is past this step:
      // one first written by step 4 appears at step 5 and is gone again after a step back to 4.
      if (first == UINT64_MAX) first = recorder_.size() - 1;
    }
  }
  if (e.what != TraceEvent::What::before) return kContinue;
  if (halt_ || too_much_) return kHalt;
  // Emptied as a step begins, so that on a failure report_ holds what came since the failing step
  // began.
  report_.clear();
  uint64_t k = recorder_.size() - 1;
  std::string reason;
  bool stopping;
  if (replay_.active) {
    if (replay_.searching) {
      std::lock_guard<std::mutex> lock(mutex_);
      // The target is the oldest step that was kept, where step_back has already been, so it is
      // not searched. A later hit overwrites an earlier one, which leaves the nearest before the
      // target.
      if (k == replay_.target) return kHalt;
      if (breakpoint_at(k, nullptr, false)) replay_.last_hit = k;
      return kContinue;
    }
    if (k != replay_.target) return kContinue;
    // Cleared before the stop, so that the run obeys breakpoints, mode_ and pause_ again once it
    // is released.
    replay_.active = false;
    stop(replay_.reason);
    return halt_ ? kHalt : kContinue;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // true lets logpoints print as the step first runs; go and step_back pass false when they walk
    // over the same steps later.
    stopping = should_stop(k, nullptr, true, reason);
  }
  if (pause_) stopping = true, reason = "pause";
  if (!stopping) return kContinue;
  // A breakpoint or a pause at the first step keeps its own reason.
  if (k == 0 && launch_.stop_on_entry && reason == "step") reason = "entry";
  stop(reason);
  return halt_ ? kHalt : kContinue;
}

// In the machine's thread: shows the live machine and waits until the
// adapter lets it go on (or halts it).
void Adapter::stop(const std::string& reason, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pause_ = false;
    // The view is in place before state_ says stopped, and the event follows both, so a request
    // sent in answer to "stopped" finds the view ready.
    refresh_view();
    state_ = State::stopped;
  }
  if (recorder_.dropped() > 0 && !said_bound_) {
    // Once a session: the recorder's bound is reached.
    said_bound_ = true;
    output("console", "The recorder keeps the last steps in " + std::to_string(limits_.recorder_bytes) +
                          " bytes: step back reaches step " + std::to_string(recorder_.first() + 1) +
                          " now; before it, " +
                          (repeatable() ? "the program runs again from its start.\n"
                                        : "the steps are not kept (this run cannot be repeated exactly).\n"));
  }
  json body = {{"reason", reason}, {"threadId", 1}, {"allThreadsStopped", true}};
  if (!text.empty()) body["text"] = text, body["description"] = "the program failed";
  event("stopped", body);
  std::unique_lock<std::mutex> lock(mutex_);
  // The client may resume before this wait begins; the test then finds state_ changed and does not
  // sleep. A notice meant for typed text or a pause leaves it waiting.
  wake_.wait(lock, [&] { return state_ != State::stopped || halt_; });
}

// The view moves to the live machine; what it showed is what changed is
// told against. Under mutex_.
void Adapter::refresh_view() {
  if (state_ == State::stopped || have_last_stop_) last_stop_ = view_;
  have_last_stop_ = state_ == State::stopped || have_last_stop_;
  recorder_.view_live(view_);
  cursor_ = view_.step;
}

// Whether step k stops the machine that goes on in mode_, and why; `at`
// is the machine at that step (nullptr: the live one). Under mutex_.
bool Adapter::should_stop(uint64_t k, const Recorder::View* at, bool live, std::string& reason) {
  if (launch_.no_debug) return false;
  // Asked first in every mode, so a breakpoint is named over a plain step.
  if (breakpoint_at(k, at, live)) {
    reason = "breakpoint";
    return true;
  }
  if (!recorder_.kept(k)) return false;
  const Recorder::Step& s = recorder_.step(k);
  // depth_ belongs to the step resumed from. From depth 2, step_in stops at the next step of
  // whatever depth, next passes deeper ones and stops at 2 or less, and out waits for 1 or less.
  bool step = mode_ == Mode::step_in || (mode_ == Mode::next && s.depth <= depth_) ||
              (mode_ == Mode::out && s.depth < depth_);
  if (step) reason = "step";
  return step;
}

// Where step k's reads began: its command word, or for a pass of a
// "while" its operand group.
uint64_t Adapter::place_of(uint64_t k) const {
  const Recorder::Step& s = recorder_.step(k);
  if (s.pass == 0) return s.offset;
  // A pass does not begin at the command word, so its place is the first non-blank byte it read;
  // where only blanks lie before position, the word's offset serves.
  uint64_t p = recorder_.reads_from(k);
  const std::string& t = document_.text();
  while (p < s.position && p < t.size() && is_blank(t[p])) ++p;
  return p < s.position ? p : s.offset;
}

uint64_t Adapter::line_of(uint64_t offset) const {
  return document_.position_of(offset, Encoding::utf16).line;
}

bool Adapter::breakpoint_at(uint64_t k, const Recorder::View* at, bool log) {
  if (breakpoints_.empty() || !recorder_.kept(k)) return false;
  const Recorder::Step& s = recorder_.step(k);
  uint64_t begin = place_of(k);
  // A step can span lines, and a breakpoint on any of them counts. position is one past the last
  // byte read: a step from offset 10 with position 25 ends at byte 24.
  uint64_t first = line_of(begin), last = line_of(s.position > begin ? s.position - 1 : begin);
  bool stops = false;
  const Recorder::View* saved = shown_;
  // Points the cell readers at the machine of this step for the length of the loop; the earlier
  // value is put back below.
  shown_ = at;
  for (const Breakpoint& b : breakpoints_) {
    if (b.line < first || b.line > last) continue;
    // Both 0, does not hold, and -1, cannot be read, pass the breakpoint by.
    if (!b.condition.empty() && condition_value(b.condition) != 1) continue;
    if (!b.log.empty()) {
      if (log) output("console", interpolate(b.log) + "\n");
      // A logpoint is not a stop, whether it printed or not.
      continue;
    }
    stops = true;
  }
  shown_ = saved;
  return stops;
}

// A logpoint's message with each {expression} replaced by its value.
std::string Adapter::interpolate(const std::string& message) const {
  std::string out;
  // Braces around anything but a cell stay as text, and only the "{" is passed, so a later one
  // gets its turn: "{x {int 3}}" gives "{x ", the value and "}".
  for (size_t i = 0; i < message.size(); ++i) {
    size_t close = message[i] == '{' ? message.find('}', i) : std::string::npos;
    std::string value;
    if (close != std::string::npos && evaluate_cell(message.substr(i + 1, close - i - 1), value)) {
      out += value;
      i = close;
    } else {
      out += message[i];
    }
  }
  return out;
}

// In the main thread, stopped: moves through the recorded steps as the
// machine would run them; at the live step, lets the machine go on.
void Adapter::go(Mode mode) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (state_ != State::stopped) return;
  mode_ = mode;
  // Held to the last recorded step, and to 0 when there is none, where size() - 1 would wrap.
  uint64_t from = std::min(cursor_, recorder_.size() - (recorder_.size() > 0 ? 1 : 0));
  depth_ = recorder_.kept(from) ? recorder_.step(from).depth : 0;
  uint64_t live = recorder_.live_step();
  // Only the view moves here; nothing is executed. With the cursor at 5 and the live step 9, up to
  // four steps are tried, 6 to 9, and state_ stays stopped if one of them stops.
  while (cursor_ < live) {
    last_stop_ = view_;
    have_last_stop_ = true;
    recorder_.seek(view_, cursor_ + 1);
    cursor_ = view_.step;
    std::string reason;
    bool is_live = cursor_ == live;
    if (should_stop(cursor_, is_live ? nullptr : &view_, false, reason)) {
      lock.unlock();
      event("stopped", {{"reason", reason}, {"threadId", 1}, {"allThreadsStopped", true}});
      return;
    }
  }
  // Nothing stopped up to the live step, so the waiting machine thread goes on from there with the
  // same mode_ and depth_.
  state_ = State::running;
  wake_.notify_all();
}

// In the main thread, stopped: the step before, or the last one before
// it where a breakpoint stops.
void Adapter::step_back(bool to_breakpoint) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::string reason = "step";
  if (cursor_ > recorder_.first()) {
    last_stop_ = view_;
    have_last_stop_ = true;
  }
  uint64_t moved = 0;
  while (cursor_ > recorder_.first() && recorder_.seek(view_, cursor_ - 1)) {
    cursor_ = view_.step;
    ++moved;
    if (!to_breakpoint) break;
    if (breakpoint_at(cursor_, &view_, false)) {
      reason = "breakpoint";
      break;
    }
  }
  uint64_t first = recorder_.first();
  // first > 0 means that older steps were dropped; with first at 0 the cursor is at the program's
  // real start and a replay could go no further.
  bool at_start = moved == 0 && cursor_ == first && first > 0;
  // A reverse continue that used up the kept steps without a hit may still have one among the
  // dropped steps.
  bool searched_out = to_breakpoint && reason == "step" && cursor_ == first && first > 0;
  // Released before replay, whose end_run locks mutex_ and joins the machine thread.
  lock.unlock();
  if ((at_start || searched_out) && repeatable()) return replay(first, to_breakpoint);
  if (at_start || searched_out)
    output("console", "The steps before step " + std::to_string(first + 1) +
                          " are no longer kept, and this run cannot be repeated exactly (" +
                          (launch_.exec ? "exec ran host commands" : "its input was typed") +
                          "): restart to see them.\n");
  event("stopped", {{"reason", reason}, {"threadId", 1}, {"allThreadsStopped", true}});
}

// Runs the program again from its start (exec off, the same input: it
// runs exactly as before) to the step before `first`, or for a reverse
// continue to the last step before it where a breakpoint stops (a first
// run finds it), else to the first step.
void Adapter::replay(uint64_t first, bool to_breakpoint) {
  output("console", "Step " + std::to_string(first) +
                        " is before the steps kept: the program runs again from its start to it.\n");
  // step_back calls this only with first > 0, so this cannot wrap. With first at 500, a plain step
  // back goes to 499.
  uint64_t target = first - 1;
  std::string reason = "step";
  if (to_breakpoint) {
    end_run();
    // Set before start_run, as the machine thread reads it from its first step. With hits at steps
    // 120 and 300 and first at 500, this run halts at 500 with last_hit 300, and the second run
    // stops at 300.
    replay_ = {true, true, first, UINT64_MAX, ""};
    start_run();
    end_run_when_halted();
    target = replay_.last_hit == UINT64_MAX ? 0 : replay_.last_hit;
    reason = replay_.last_hit == UINT64_MAX ? "step" : "breakpoint";
  }
  // Ends the run that was stopped; after a search its thread is joined already and this returns at
  // once.
  end_run();
  replay_ = {true, false, target, UINT64_MAX, reason};
  start_run();
}

bool Adapter::repeatable() const { return !launch_.exec && !launch_.input_from_console; }

// --- What a stopped program shows -------------------------------------------------

json Adapter::stack_trace() {
  json frames = json::array();
  if (recorder_.size() == 0) return {{"stackFrames", frames}, {"totalFrames", 0}};
  uint64_t k = std::min(cursor_, recorder_.size() - 1);
  if (!recorder_.kept(k)) return {{"stackFrames", frames}, {"totalFrames", 0}};
  json source = {{"name", base_name(launch_.program)}, {"path", launch_.program}};
  auto frame = [&](int64_t id, std::string name, uint64_t offset) {
    Position p = document_.position_of(offset, Encoding::utf16);
    frames.push_back({{"id", id},
                      {"name", std::move(name)},
                      {"source", source},
                      {"line", p.line + (lines_from_1_ ? 1 : 0)},
                      {"column", p.character + (columns_from_1_ ? 1 : 0)}});
  };
  const Recorder::Step* s = &recorder_.step(k);
  std::string word = s->command == Command::none ? "(no command)" : std::string(word_of(s->command));
  frame(1, word, place_of(k));
  int64_t id = 2;
  // controller is the distance back to the controlling step, 0 for none: step 12 with 4 leads to
  // step 8. The test against k keeps the subtraction from wrapping, and a controller no longer
  // kept ends the stack early.
  while (s->controller != 0 && s->controller <= k && recorder_.find(k - s->controller)) {
    // Taken before s moves on: the pass is recorded with the controlled step but named in its
    // controller's frame.
    uint32_t pass = s->pass;
    k -= s->controller;
    s = recorder_.find(k);
    std::string name(word_of(s->command));
    if (pass) name += ", pass " + std::to_string(pass);
    frame(id++, name, s->offset);
  }
  return {{"stackFrames", frames}, {"totalFrames", frames.size()}};
}

json Adapter::scopes() {
  json list = json::array();
  // In the order of Bank, whose values from 1 to 4 serve as references; being fixed, they name the
  // same bank at every stop.
  const char* names[] = {"Integers", "Characters", "Floats", "Strings"};
  for (int i = 0; i < 4; ++i)
    list.push_back({{"name", names[i]}, {"variablesReference", i + 1}, {"expensive", false}});
  return {{"scopes", list}};
}

// A cell's value as the machine shown holds it.
std::string Adapter::cell_text(Bank bank, int cell) const {
  const Recorder::View& v = shown_ ? *shown_ : view_;
  return value_text(v, bank, cell);
}

// Takes its view as an argument so that variables can compare one cell in two views by its text.
std::string Adapter::value_text(const Recorder::View& v, Bank bank, int cell) {
  char buffer[32];
  switch (bank) {
    case Bank::memi: return std::to_string(v.memi[cell]);
    case Bank::memc: {
      char byte = static_cast<char>(v.memc[cell]);
      return "'" + visible(std::string_view(&byte, 1)) + "' " +
             std::to_string(static_cast<int>(v.memc[cell]));
    }
    case Bank::memf: return std::string(format_float(v.memf[cell], buffer));
    case Bank::mems: return "\"" + visible(v.mems[cell]) + "\" (" + std::to_string(v.mems[cell].size()) + ")";
    default: return "";
  }
}

json Adapter::variables(const json& args) {
  // Clamped before the cast: 2^32 + 1 becomes 5, which is refused below, where a bare cast to int
  // could have made it 1.
  int ref = static_cast<int>(std::min<uint64_t>(natural(args.at("variablesReference")), 5));
  json list = json::array();
  if (ref < 1 || ref > 4) return {{"variables", list}};
  Bank bank = static_cast<Bank>(ref);
  uint64_t at = cursor_;
  for (int i = 0; i < kCells; ++i) {
    if (first_written_[static_cast<size_t>((ref - 1) * kCells + i)] >= at) continue;
    int address = bank == Bank::mems ? i + kCells : i;
    std::string value = value_text(view_, bank, i);
    if (have_last_stop_) {
      std::string before = value_text(last_stop_, bank, i);
      if (before != value) value += bank == Bank::mems ? "  (changed)" : "  (was " + before + ")";
    }
    list.push_back({{"name", std::string(kBanks[ref - 1].traced) + " " + std::to_string(address)},
                    {"value", value},
                    {"variablesReference", 0}});
  }
  return {{"variables", list}};
}

json Adapter::set_variable(const json& args) {
  int ref = static_cast<int>(std::min<uint64_t>(natural(args.at("variablesReference")), 5));
  std::string name = args.at("name").get<std::string>();
  std::string value = args.at("value").get<std::string>();
  Bank bank;
  int address;
  if (ref < 1 || ref > 4 || !parse_cell(name, bank, address) || bank != static_cast<Bank>(ref))
    return {{"error", "no such cell: " + visible(name)}};
  // The writes below go to the machine's own memory, which stands at the live step, while an
  // earlier step is only a record. The machine thread is waiting meanwhile, since dispatch holds
  // mutex_ and found the program stopped.
  if (cursor_ != recorder_.live_step())
    return {{"error", "a cell is set at the live step only: step forward to it"}};
  int cell = bank == Bank::mems ? address - kCells : address;
  int64_t n = 0;
  double d = 0;
  switch (bank) {
    case Bank::memi:
      if (!parse_int(value, n) || n < INT32_MIN || n > INT32_MAX) return {{"error", "an integer is needed"}};
      memi[cell] = static_cast<int32_t>(n);
      break;
    case Bank::memc:
      if (!parse_char(value, n)) return {{"error", "a character is 'A' or a number -128..255"}};
      // Both ways to number a byte meet here: 200 and -56 have the same low eight bits and are
      // stored as -56.
      memc[cell] = static_cast<signed char>(static_cast<uint8_t>(n & 0xff));
      break;
    case Bank::memf:
      if (!parse_number(value, d)) return {{"error", "a number is needed"}};
      memf[cell] = static_cast<float>(d);
      break;
    default: {
      std::string text = value;
      // Quotes are optional: "abc" with them and abc without both store three characters.
      if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
      mems[cell] = text;
    }
  }
  // view_ was filled at the stop, so it is filled again for the answer to show the new value.
  recorder_.view_live(view_);
  // As if step 0 had written it, so that variables lists the cell at later steps even if the
  // program itself never wrote it.
  first_written_[static_cast<size_t>((ref - 1) * kCells + cell)] = 0;
  return {{"value", value_text(view_, bank, cell)}, {"variablesReference", 0}};
}

bool Adapter::evaluate_cell(const std::string& expression, std::string& result) const {
  Bank bank;
  int address;
  if (!parse_cell(expression, bank, address)) return false;
  if (bank != Bank::none) {
    result = cell_text(bank, bank == Bank::mems ? address - kCells : address);
    return true;
  }
  // Only a number below kCells gets here, since parse_cell turns the upper range into Bank::mems.
  // So "3" shows cell 3 of all three numeric banks in one line.
  result.clear();
  for (Bank b : {Bank::memi, Bank::memc, Bank::memf}) {
    if (!result.empty()) result += ", ";
    result +=
        std::string(bank_info(b).traced) + " " + std::to_string(address) + " = " + cell_text(b, address);
  }
  return true;
}

// "int 3 > 10": a cell, a comparison (> < >= <= == != or grt les equ
// neq) and a number or a character; false when it is not one.
int Adapter::condition_value(const std::string& condition) const {
  // The result is 1 when the condition holds, 0 when it does not and -1 when it cannot be read.
  // Words are split at blanks, so "int 3 > 10" can be read and "int 3>10" cannot.
  std::istringstream in(condition);
  std::string bank_word, address, op, value;
  if (!(in >> bank_word >> address >> op >> value)) return -1;
  std::string rest;
  if (in >> rest) return -1;
  Bank bank;
  int a;
  // One numeric cell is needed: "cell 3" stands for three banks at once, and strings are not
  // compared.
  if (!parse_cell(bank_word + " " + address, bank, a) || bank == Bank::none || bank == Bank::mems) return -1;
  const Recorder::View& v = shown_ ? *shown_ : view_;
  // While the program runs, view_ still shows an earlier stop, so the machine's own memory is
  // read.
  bool live = !shown_ && state_ != State::stopped;
  // A double holds every 32-bit integer, character and float exactly, so the cell's value loses
  // nothing here.
  double x = bank == Bank::memi   ? (live ? memi[a] : v.memi[a])
             : bank == Bank::memc ? (live ? memc[a] : v.memc[a])
                                  : (live ? memf[a] : v.memf[a]);
  double y = 0;
  int64_t c = 0;
  if (value.size() == 3 && value.front() == '\'' && parse_char(value, c))
    y = static_cast<double>(c);
  else if (!parse_number(value, y))
    return -1;
  if (op == ">" || op == "grt") return x > y;
  if (op == "<" || op == "les") return x < y;
  if (op == ">=") return x >= y;
  if (op == "<=") return x <= y;
  if (op == "==" || op == "=" || op == "equ") return x == y;
  if (op == "!=" || op == "neq") return x != y;
  return -1;
}

json Adapter::evaluate(const json& m) {
  const json& args = m.at("arguments");
  std::string expression = args.at("expression").get<std::string>();
  std::string context = args.value("context", "");
  std::lock_guard<std::mutex> lock(mutex_);
  std::string result;
  // A cell comes first while the program is stopped; other text then falls through and may serve
  // as console input.
  if (state_ == State::stopped && evaluate_cell(expression, result))
    return {{"result", result}, {"variablesReference", 0}};
  if (context == "repl" && launch_.input_from_console && has_thread_) {
    // typed_source hands this to the program; the newline ends the line as the Enter key would.
    typed_ += expression + "\n";
    wake_.notify_all();
    return {{"result", ""}, {"variablesReference", 0}};
  }
  if (state_ != State::stopped) return {{"error", "the program is not stopped"}};
  return {{"error", "not a cell: write int 3, char 3, float 3, string 130 or cell N"}};
}

// Console input typed into the debug console, in the machine's thread:
// waits for a line, and meanwhile stops the program when it is paused
// (inside its "get" or "sget"); nothing more once the run is ended.
size_t Adapter::typed_source(char* buffer, size_t size) {
  Adapter& a = *current;
  // A prompt still in the buffer must reach the client before the program waits for its answer.
  flush_output();
  std::unique_lock<std::mutex> lock(a.mutex_);
  for (;;) {
    if (a.halt_) return 0;
    if (!a.typed_.empty()) {
      // What does not fit waits for the next call: with size 4, "hello" and its newline come as
      // "hell", then "o" and the newline.
      size_t n = std::min(size, a.typed_.size());
      std::memcpy(buffer, a.typed_.data(), n);
      a.typed_.erase(0, n);
      return n;
    }
    if (a.pause_) {
      // stop locks mutex_ itself. The loop then tests everything again, since text or a halt may
      // have come during the stop.
      lock.unlock();
      a.stop("pause");
      lock.lock();
      continue;
    }
    // Needs no condition of its own, as the loop tests halt_, typed_ and pause_ again after any
    // wake.
    a.wake_.wait(lock);
  }
}

// --- Output -------------------------------------------------------------------------

void Adapter::output_sink(const char* data, size_t size) {
  Adapter& a = *current;
  if (a.too_much_) return;
  // Cannot wrap: a write larger than the room is cut below, so printed_ does not pass
  // output_bytes.
  uint64_t room = a.limits_.output_bytes - a.printed_;
  if (size > room) {
    // observe halts the machine at its next step on this flag, and further output is dropped until
    // then. With a limit of 100 and 90 printed, a write of 25 sends its first 10 bytes.
    a.too_much_ = true;
    if (room && a.printed_ + room > a.shown_output_) a.output("stdout", std::string(data, room));
    a.printed_ += room;
    a.output("stderr", "qrvm-dap: the program printed more than " + std::to_string(a.limits_.output_bytes) +
                           " bytes: its run is stopped\n");
    return;
  }
  a.output_unsaid("stdout", data, size, a.printed_, a.shown_output_);
}

void Adapter::output_unsaid(const std::string& category, const char* data, size_t size, uint64_t& done,
                            uint64_t& shown) {
  // A run repeated from the start says again only what it had not said.
  uint64_t from = done;
  done += size;
  if (done <= shown) return;
  // With 100 bytes shown and 90 done, a write of 25 skips 10, sends the last 15 and leaves both
  // counts at 115. In a first run the counts are equal and nothing is skipped.
  size_t skip = from < shown ? static_cast<size_t>(shown - from) : 0;
  shown = done;
  output(category, std::string(data + skip, size - skip));
}

void Adapter::diagnostics_sink(const char* data, size_t size) {
  Adapter& a = *current;
  // Kept as well for machine, which passes it to stop as the text of an exception.
  a.report_.append(data, size);
  a.output_unsaid("stderr", data, size, a.reported_, a.shown_stderr_);
}
