// The language server: reads the protocol's messages from one descriptor,
// writes its answers to another, runs each changed document once it has
// rested (a child process per run, runner.h) and answers from the run.
#pragma once

#include <chrono>
#include <initializer_list>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "analysis.h"
#include "diagnostics.h"
#include "document.h"
#include "framing.h"
#include "runner.h"

struct Settings {
  int debounce_milliseconds = 250;
  Limits limits;
  // Runs in the server's own process, with no bounds on memory: for the
  // fuzzer only.
  bool in_process = false;
  // Runs no document (an editor's untrusted workspace): no diagnostics,
  // the tokens of text no run has read.
  bool no_run = false;
};

class Server {
 public:
  // Bytes that are written before they are read.
  struct Bytes {
    std::unique_ptr<char[]> data;
    size_t size = 0, capacity = 0;
    std::string_view view() const { return {data.get(), size}; }
  };
  Server(int in, int out, Settings settings) : in_(in), out_(out), settings_(settings) {}
  // Serves until "exit" or the end of the input; the exit status.
  int serve();

 private:
  using Clock = std::chrono::steady_clock;
  struct Open {
    Document document;
    std::string uri;
    std::string path;       // "" when the URI names no local file
    int64_t version = 0;    // the client's
    uint64_t revision = 0;  // the server's: one more for each open and change
    bool dirty = true;      // changed since its last run was started
    Clock::time_point due;
    uint64_t analyzed = 0;  // the revision the analysis is of (0: none)
    Analysis analysis;
    nlohmann::json diagnostics = nlohmann::json::array();  // of that analysis, as sent
    bool plain = false;                                    // opened as plain text: never run
    bool has_input = false;                                // the run read a console input file: `input`
    bool input_cut = false;                                // only its first Limits::input_bytes
    bool tokens_cut_told = false;                          // the cap of its tokens was said
    Document input;
    std::vector<nlohmann::json> waiting;  // requests that need the run
    // The semantic tokens' numbers, as sent, of the revision analyzed
    // (`tokens_of`; 0: not written yet). Written once for each run, into
    // the same bytes.
    Bytes tokens;
    uint64_t tokens_of = 0;
  };

  void handle(const std::string& body);
  void dispatch(const nlohmann::json& message);
  void request(const nlohmann::json& id, const std::string& method, const nlohmann::json& params);
  void notification(const std::string& method, const nlohmann::json& params);
  void answer(const nlohmann::json& id, nlohmann::json result);
  void refuse(const nlohmann::json& id, int code, const std::string& message);
  void send(const nlohmann::json& message);
  void send_body(const std::string& body);
  // A body in pieces, framed as one.
  void send_pieces(std::initializer_list<std::string_view> pieces);
  void log(const std::string& text);
  void tell_tokens_cut(Open& doc);

  nlohmann::json initialize(const nlohmann::json& params);
  // The text all open documents hold, at most: an open or a change that
  // would hold more is refused, and the client told.
  static constexpr size_t kMaxOpenBytes = size_t{256} << 20;
  static_assert(kMaxOpenBytes <= kMaxTextBytes, "a token's offsets fit every document");
  bool room_for(const std::string& uri, size_t bytes);
  size_t held_by_others(const std::string& uri) const;
  static constexpr size_t kChangesInPlace = 4;
  void open(const nlohmann::json& params);
  void change(const nlohmann::json& params);
  void close(const nlohmann::json& params);
  // The document's text or its console input changed on disk: run it again.
  void saved(const nlohmann::json& params);
  void files_changed(const nlohmann::json& params);
  bool set_lint(const nlohmann::json& options);
  void configuration_changed(const nlohmann::json& params);
  void rerun_reading(const std::string& path);
  void rerun(Open& doc);
  void watch_input_files();
  // A request about a document: answered now when its run is current,
  // later otherwise.
  void about_document(const nlohmann::json& message);
  nlohmann::json respond(const nlohmann::json& message, Open& doc);
  nlohmann::json hover(const nlohmann::json& params, Open& doc);
  nlohmann::json completion(const nlohmann::json& params, Open& doc);
  // The semantic tokens' numbers, comma-separated, in doc.tokens.
  std::string_view semantic_tokens(Open& doc);
  // Answers a request about a document that the run has analyzed.
  void reply(const nlohmann::json& message, Open& doc);
  void cancel(const nlohmann::json& params);

  Open* find(const nlohmann::json& params);
  int wait_milliseconds() const;
  void start_due_runs();
  void finish_run(Analysis analysis);
  const Token* token_at(const Open& doc, uint64_t offset) const;
  RunContext context_of(const Open& doc) const;

  int in_, out_;
  Settings settings_;
  Encoding encoding_ = Encoding::utf16;
  FrameReader reader_;
  std::map<std::string, Open> documents_;
  Runner runner_;
  std::string running_uri_;
  uint64_t running_revision_ = 0;
  bool initialized_ = false;
  bool can_register_watchers_ = false;  // the client registers file watchers when asked
  int64_t last_request_id_ = 0;         // of the requests the server sends
  bool shut_down_ = false;
  bool exited_ = false;
  bool broken_ = false;  // the output cannot be written
};
