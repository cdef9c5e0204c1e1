// qrvm-dap, the debug adapter: the Debug Adapter Protocol on two
// descriptors, over the core's own run. The program runs in a thread of
// its own, watched by the step recorder (recorder.h): the thread waits
// inside the recorder's hook when the program is stopped, so that the
// adapter answers "pause" at the next command in any loop, and reads the
// machine and the recorded steps while the thread holds still. Step back
// moves a view over the recorded steps; the machine never runs backwards.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "document.h"
#include "framing.h"
#include "recorder.h"

struct DapLimits {
  uint64_t output_bytes = uint64_t{1} << 20;  // as the language server's
  uint64_t memory_bytes = uint64_t{1} << 30;  // on top of what the adapter has
  size_t recorder_bytes = Recorder::kDefaultBudget;
};

class Adapter {
 public:
  Adapter(int in, int out, DapLimits limits = {});
  ~Adapter();
  // Serves until "disconnect" or the end of the input; the exit status.
  int serve();
  // One message's body, as it came (the fuzzer's way in).
  void handle(const std::string& body);

 private:
  using json = nlohmann::json;
  // What the machine does when it goes on: where it stops next.
  enum class Mode { run, step_in, next, out };
  enum class State { idle, running, stopped, ended };
  struct Breakpoint {
    uint64_t line;  // from 0
    std::string condition, log;
  };
  struct Launch {
    std::string program, input_path;
    bool input_from_console = false;
    bool stop_on_entry = false;
    bool exec = false;
    bool no_debug = false;
  };

  // The protocol.
  void dispatch(const json& message);
  void send(json message);
  void respond(const json& request, json body = json::object());
  void refuse(const json& request, const std::string& message);
  void event(const std::string& name, json body = json::object());
  void output(const std::string& category, const std::string& text);
  // Sends what a run wrote (`done` bytes so far on that stream), leaving
  // out the first `shown` bytes, which an earlier run of the same program
  // already sent.
  void output_unsaid(const std::string& category, const char* data, size_t size, uint64_t& done,
                     uint64_t& shown);

  // Requests.
  json initialize(const json& args);
  void launch(const json& request);
  json set_breakpoints(const json& args);
  json stack_trace();
  json scopes();
  json variables(const json& args);
  json set_variable(const json& args);
  json evaluate(const json& request);
  void go(Mode mode);
  void step_back(bool to_breakpoint);
  void replay(uint64_t first, bool to_breakpoint);
  bool repeatable() const;

  // The run.
  void start_run();
  void end_run();
  void end_run_when_halted();
  void machine();
  static int on_event(const TraceEvent& e, void* self);
  int observe(const TraceEvent& e);
  void stop(const std::string& reason, const std::string& text = "");
  // Whether step k stops the machine going on in mode_ (`at`: the machine
  // at that step; nullptr, the live one); logpoints speak when `live`.
  bool should_stop(uint64_t k, const Recorder::View* at, bool live, std::string& reason);
  bool breakpoint_at(uint64_t k, const Recorder::View* at, bool log);
  std::string interpolate(const std::string& message) const;
  static void output_sink(const char* data, size_t size);
  static void diagnostics_sink(const char* data, size_t size);

  // The machine as shown: the live one, or a recorded step.
  void refresh_view();
  std::string cell_text(Bank bank, int cell) const;
  static std::string value_text(const Recorder::View& v, Bank bank, int cell);
  bool evaluate_cell(const std::string& expression, std::string& result) const;
  // 1 when "int 3 > 10" holds, 0 when not, -1 when it is no condition.
  int condition_value(const std::string& condition) const;
  uint64_t line_of(uint64_t offset) const;
  uint64_t place_of(uint64_t k) const;

  int in_, out_;
  DapLimits limits_;
  FrameReader reader_;
  std::mutex send_mutex_;
  bool broken_ = false;
  int64_t seq_ = 1;
  bool lines_from_1_ = true, columns_from_1_ = true;
  bool configured_ = false, launched_ = false, disconnected_ = false;
  Launch launch_;
  std::string text_;                  // the program
  Document document_;                 // its lines
  std::vector<uint64_t> step_words_;  // by line: where a step begins, plus one
  void find_step_words();
  std::string input_;  // console input from a file
  std::string typed_;  // console input typed and not read yet: under mutex_
  static size_t typed_source(char* buffer, size_t size);

  // Shared with the machine's thread: under mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  State state_ = State::idle;
  Mode mode_ = Mode::run;
  int depth_ = 0;        // the depth the step began at (next, out)
  uint64_t origin_ = 0;  // the step it began at
  std::vector<Breakpoint> breakpoints_;
  std::atomic<bool> pause_{false}, halt_{false};
  pthread_t thread_id_{};
  bool has_thread_ = false;

  Recorder recorder_;
  // The step shown and its view; the view of the last stop, for what
  // changed since.
  uint64_t cursor_ = 0;
  Recorder::View view_, last_stop_;
  bool have_last_stop_ = false;
  const Recorder::View* shown_ = nullptr;  // where conditions look, when not view_
  // The step each cell was first written at (UINT64_MAX: never), bank by bank.
  std::vector<uint64_t> first_written_;
  // A run repeated from its start: to the step `target`, where it stops
  // for `reason`; or, searching, to the last breakpoint before `target`.
  struct Replay {
    bool active = false, searching = false;
    uint64_t target = 0, last_hit = UINT64_MAX;
    std::string reason;
  };
  Replay replay_;
  uint64_t printed_ = 0;       // bytes the run printed
  uint64_t reported_ = 0;      // and wrote on standard error
  uint64_t shown_output_ = 0;  // what the client was sent of them, in all runs
  uint64_t shown_stderr_ = 0;
  bool said_bound_ = false;  // that steps were dropped, once a session
  bool too_much_ = false;    // over the output bound: the run was halted
  std::string report_;       // standard error since the last step
  int status_ = 0;
};
