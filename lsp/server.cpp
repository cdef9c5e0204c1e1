#include "server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "actions.h"
#include "client_json.h"
#include "files.h"
#include "language.h"
#include "machine.h"
#include "output.h"
#include "place.h"

using nlohmann::json;

namespace {

// The protocol's error codes.
constexpr int kParseError = -32700, kInvalidRequest = -32600, kMethodNotFound = -32601,
              kInvalidParams = -32602, kInternalError = -32603, kNotInitialized = -32002, kCancelled = -32800;

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of a "file:" URI, "" for any other.
std::string path_of(const std::string& uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.compare(0, kScheme.size(), kScheme) != 0) return "";
  std::string path;
  for (size_t i = kScheme.size(); i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 && hex(uri[i + 2]) >= 0) {
      path += static_cast<char>(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
      i += 2;
    } else {
      path += uri[i];
    }
  }
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return "";
  return path;
}

// Uses the URI when there is no local path, and "program" when nothing follows the last slash.
std::string name_of(const std::string& uri, const std::string& path) {
  const std::string& s = path.empty() ? uri : path;
  size_t slash = s.rfind('/');
  std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
  return name.empty() ? "program" : name;
}

Position position_of_json(const json& p) { return {natural(p.at("line")), natural(p.at("character"))}; }

Position position_param(const json& params) { return position_of_json(params.at("position")); }

}  // namespace

void Server::log(const std::string& text) {
  std::string line = "qrvm-lsp: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void Server::send(const json& message) {
  send_body(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

void Server::send_body(const std::string& body) {
  if (broken_) return;
  std::string bytes = frame(body);
  // A client that has gone: nothing more can be said.
  if (write_fully(out_, bytes.data(), bytes.size()) != 0) broken_ = true;
}

void Server::send_pieces(std::initializer_list<std::string_view> pieces) {
  if (broken_) return;
  size_t size = 0;
  for (std::string_view p : pieces) size += p.size();
  std::string header = "Content-Length: " + std::to_string(size) + "\r\n\r\n";
  if (write_fully(out_, header.data(), header.size()) != 0) broken_ = true;
  for (std::string_view p : pieces)
    if (!broken_ && write_fully(out_, p.data(), p.size()) != 0) broken_ = true;
}

void Server::answer(const json& id, json result) {
  send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void Server::refuse(const json& id, int code, const std::string& message) {
  send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

int Server::serve() {
  // A pipe to the client that holds 1 MiB, where the system allows it: a
  // long answer (the tokens of a long program) in fewer turns.
  if (fcntl(out_, F_GETPIPE_SZ) > 0) fcntl(out_, F_SETPIPE_SZ, 1 << 20);
  std::vector<char> buffer(1 << 16);  // not on the stack, which may be small
  while (!exited_ && !broken_) {
    pollfd fds[2] = {{in_, POLLIN, 0}, {runner_.fd(), POLLIN, 0}};
    int ready = poll(fds, runner_.busy() ? 2 : 1, wait_milliseconds());
    if (ready < 0 && errno != EINTR) {
      log(std::string("cannot wait for input: ") + std::strerror(errno));
      return 1;
    }
    if (ready > 0 && fds[0].revents) {
      ssize_t n = ::read(in_, buffer.data(), buffer.size());
      if (n < 0 && errno != EINTR && errno != EAGAIN) n = 0;
      if (n == 0) {
        log(shut_down_ ? "the input ended before \"exit\"" : "the client went away without \"shutdown\"");
        return 1;
      }
      if (n > 0) reader_.feed(buffer.data(), static_cast<size_t>(n));
      reader_.drain([this](const std::string& body) { handle(body); },
                    [this](const std::string& error) { log(error); }, [this] { return exited_; });
    }
    if (std::optional<Analysis> result = runner_.step()) finish_run(std::move(*result));
    start_due_runs();
  }
  return shut_down_ && !broken_ ? 0 : 1;
}

void Server::handle(const std::string& body) {
  json message, id;
  bool has_id = false;
  try {
    message = parse_bounded(body, "id", has_id, id);
  } catch (const json::exception& e) {
    refuse(nullptr, kParseError, std::string("not JSON: ") + e.what());
    return;
  } catch (const Malformed& e) {
    if (has_id) return refuse(id, kInvalidRequest, e.what());
    return log(std::string("a notification was ignored: ") + e.what());
  } catch (const std::bad_alloc&) {
    if (has_id) return refuse(id, kInternalError, "out of memory reading the message");
    return log("out of memory reading a notification: it was ignored");
  }
  try {
    dispatch(message);
  } catch (const std::bad_alloc&) {
    if (message.is_object() && message.contains("id") && message.contains("method"))
      refuse(message["id"], kInternalError, "out of memory");
    else
      log("out of memory: a notification was ignored");
  } catch (const std::exception& e) {  // json::exception or Malformed
    if (message.is_object() && message.contains("id") && message.contains("method"))
      refuse(message["id"], kInvalidParams, std::string("malformed parameters: ") + e.what());
    else
      log(std::string("a malformed notification was ignored: ") + e.what());
  }
}

void Server::dispatch(const json& message) {
  if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) {
    // A response to nothing the server asked, or not a message at all.
    if (message.is_object() && (message.contains("result") || message.contains("error"))) return;
    refuse(message.is_object() && message.contains("id") ? message["id"] : json(nullptr), kInvalidRequest,
           "not a request or notification");
    return;
  }
  std::string method = message["method"];
  // Not copied: a document's text may be large.
  static const json kNoParams = json::object();
  const json& params = message.contains("params") ? message["params"] : kNoParams;
  if (message.contains("id")) {
    const json& id = message["id"];
    if (!id.is_string() && !id.is_number_integer()) {
      refuse(nullptr, kInvalidRequest, "a request's id is a number or a string");
      return;
    }
    request(id, method, params);
  } else {
    notification(method, params);
  }
}

void Server::request(const json& id, const std::string& method, const json& params) {
  if (method == "initialize") {
    if (initialized_) return refuse(id, kInvalidRequest, "initialized already");
    initialized_ = true;
    return answer(id, initialize(params));
  }
  if (!initialized_) return refuse(id, kNotInitialized, "\"initialize\" comes first");
  if (shut_down_) return refuse(id, kInvalidRequest, "shut down: only \"exit\" is left");
  if (method == "shutdown") {
    shut_down_ = true;
    runner_.cancel();
    return answer(id, nullptr);
  }
  if (method == "textDocument/hover" || method == "textDocument/completion" ||
      method == "textDocument/semanticTokens/full" || method == "textDocument/codeAction") {
    return about_document({{"id", id}, {"method", method}, {"params", params}});
  }
  if (method == "textDocument/formatting" || method == "textDocument/rangeFormatting") {
    // The text alone: no run is needed.
    Open* doc = find(params);
    if (!doc || doc->plain) return answer(id, json::array());
    if (method == "textDocument/formatting") return answer(id, formatting_edits(doc->document, encoding_));
    const json& r = params.at("range");
    uint64_t from = doc->document.offset_of(position_param({{"position", r.at("start")}}), encoding_);
    uint64_t to = doc->document.offset_of(position_param({{"position", r.at("end")}}), encoding_);
    return answer(id, formatting_edits(doc->document, encoding_, from, to));
  }
  refuse(id, kMethodNotFound, "no method " + method);
}

void Server::notification(const std::string& method, const json& params) {
  if (method == "exit") {
    exited_ = true;
    return;
  }
  if (!initialized_ || shut_down_) return;
  if (method == "textDocument/didOpen") return open(params);
  if (method == "textDocument/didChange") return change(params);
  if (method == "textDocument/didClose") return close(params);
  if (method == "textDocument/didSave") return saved(params);
  if (method == "workspace/didChangeWatchedFiles") return files_changed(params);
  if (method == "workspace/didChangeConfiguration") return configuration_changed(params);
  if (method == "initialized") return watch_input_files();
  if (method == "$/cancelRequest") return cancel(params);
  // "$/..." and whatever else: nothing to do.
}

json Server::initialize(const json& params) {
  // UTF-8 positions when the client offers them, UTF-16 (the protocol's
  // default) otherwise.
  json encodings = params.value("/capabilities/general/positionEncodings"_json_pointer, json::array());
  if (encodings.is_array() && std::find(encodings.begin(), encodings.end(), "utf-8") != encodings.end())
    encoding_ = Encoding::utf8;
  json dynamic = params.value(
      "/capabilities/workspace/didChangeWatchedFiles/dynamicRegistration"_json_pointer, json(false));
  can_register_watchers_ = dynamic.is_boolean() && dynamic.get<bool>();
  set_lint(params.value("initializationOptions", json::object()));
  json capabilities = {
      {"positionEncoding", encoding_ == Encoding::utf8 ? "utf-8" : "utf-16"},
      {"textDocumentSync", {{"openClose", true}, {"change", 2}, {"save", {{"includeText", false}}}}},
      {"hoverProvider", true},
      // Said in full: a client (Vim's ALE) takes an empty object for no completion.
      {"completionProvider", {{"resolveProvider", false}}},
      {"semanticTokensProvider", {{"legend", token_legend()}, {"full", true}}},
      {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}},
      {"documentFormattingProvider", true},
      {"documentRangeFormattingProvider", true},
  };
  return {{"capabilities", capabilities}, {"serverInfo", {{"name", "qrvm-lsp"}, {"version", kVersion}}}};
}

// Gives null for a document that is not open, and throws when the parameters have no URI.
Server::Open* Server::find(const json& params) {
  auto it = documents_.find(params.at("textDocument").at("uri").get<std::string>());
  return it == documents_.end() ? nullptr : &it->second;
}

size_t Server::held_by_others(const std::string& uri) const {
  size_t held = 0;
  for (const auto& [other, doc] : documents_)
    if (other != uri) held += doc.document.text().size();
  return held;
}

bool Server::room_for(const std::string& uri, size_t bytes) {
  size_t held = bytes + held_by_others(uri);
  if (held <= kMaxOpenBytes) return true;
  std::string text = "the open documents would hold more than " + std::to_string(kMaxOpenBytes) +
                     " bytes: " + uri + " is not " + (documents_.count(uri) ? "changed" : "opened");
  log(text);
  send({{"jsonrpc", "2.0"}, {"method", "window/showMessage"}, {"params", {{"type", 1}, {"message", text}}}});
  return false;
}

void Server::open(const json& params) {
  const json& item = params.at("textDocument");
  std::string uri = item.at("uri");
  int64_t version = item.contains("version") ? version_number(item["version"]) : 0;
  std::string text = item.at("text").get<std::string>();
  if (!room_for(uri, text.size())) return;
  Open& doc = documents_[uri];
  doc.uri = uri;
  doc.path = path_of(uri);
  doc.document.replace(std::move(text));
  doc.document.make_editable();
  doc.version = version;
  ++doc.revision;
  doc.plain = item.contains("languageId") && item["languageId"] == "plaintext";
  doc.dirty = true;
  doc.due = Clock::now();
  doc.analyzed = 0;
}

// The changes are read whole, and checked, before any is applied: a
// malformed one leaves the document as it was.
void Server::change(const json& params) {
  Open* doc = find(params);
  if (!doc) return;
  std::vector<Change> changes;
  for (const json& c : params.at("contentChanges")) {
    Change change;
    change.ranged = c.contains("range");
    if (change.ranged) {
      const json& r = c["range"];
      change.start = position_of_json(r.at("start"));
      change.end = position_of_json(r.at("end"));
    }
    change.text = c.at("text").get<std::string>();
    changes.push_back(std::move(change));
  }
  const json& item = params.at("textDocument");
  // Without a version of its own, the next one (when there is one).
  int64_t version = item.contains("version")                             ? version_number(item["version"])
                    : doc->version < std::numeric_limits<int64_t>::max() ? doc->version + 1
                                                                         : doc->version;
  // A few changes (a keystroke's, a few cursors') are made in the text
  // itself when what they may grow it to has room; more are made in one
  // pass over a copy.
  size_t most = doc->document.text().size();
  for (const Change& c : changes) most = (c.ranged ? most : 0) + c.text.size();
  if (changes.size() <= kChangesInPlace && most + held_by_others(doc->uri) <= kMaxOpenBytes) {
    for (Change& c : changes) {
      if (c.ranged)
        doc->document.edit(c.start, c.end, c.text, encoding_);
      else
        doc->document.replace(std::move(c.text));
    }
  } else {
    std::string text = apply_changes(doc->document.text(), changes, encoding_);
    if (!room_for(doc->uri, text.size())) return;
    doc->document.replace(std::move(text));
  }
  doc->version = version;
  ++doc->revision;
  doc->dirty = true;
  doc->due = Clock::now() + std::chrono::milliseconds(settings_.debounce_milliseconds);
  if (running_uri_ == doc->uri) runner_.cancel();  // its text is gone
}

void Server::close(const json& params) {
  Open* doc = find(params);
  if (!doc) return;
  // The queue disappears with the document, so its requests must be answered now or they never
  // would be.
  for (const json& m : doc->waiting) answer(m["id"], nullptr);
  if (running_uri_ == doc->uri) runner_.cancel();
  // Its diagnostics go with it.
  send({{"jsonrpc", "2.0"},
        {"method", "textDocument/publishDiagnostics"},
        {"params", {{"uri", doc->uri}, {"diagnostics", json::array()}}}});
  // Must come last, because doc points into the entry being erased.
  documents_.erase(doc->uri);
}

// The version stays the same here, so `dirty` alone tells about_document and finish_run that an
// analysis is out of date.
void Server::rerun(Open& doc) {
  doc.dirty = true;
  doc.due = Clock::now() + std::chrono::milliseconds(settings_.debounce_milliseconds);
  if (running_uri_ == doc.uri) runner_.cancel();  // it read the old input
}

// Every open document whose text or console input is the file at `path`.
void Server::rerun_reading(const std::string& path) {
  // An empty path would match the documents that have no local file, whose path is empty too.
  if (path.empty()) return;
  for (auto& [uri, doc] : documents_)
    if (doc.path == path || input_path_of(doc.path) == path) rerun(doc);
}

void Server::saved(const json& params) {
  std::string uri = params.at("textDocument").at("uri");
  // Looking up the URI also serves a document without a local path. rerun_reading then reaches the
  // others: saving "/a/b.in" runs an open "/a/b.qa" again.
  if (Open* doc = find(params)) rerun(*doc);
  rerun_reading(path_of(uri));
}

// {"lint": false} (or {"qrvm": {"lint": false}}) turns the lint's warnings
// off; anything else leaves the setting as it was.
bool Server::set_lint(const json& options) {
  if (!options.is_object()) return false;
  const json& own = options.contains("qrvm") && options["qrvm"].is_object() ? options["qrvm"] : options;
  if (!own.contains("lint") || !own["lint"].is_boolean()) return false;
  bool changed = settings_.limits.lint != own["lint"].get<bool>();
  settings_.limits.lint = own["lint"].get<bool>();
  return changed;
}

// The lint turned on or off: every document is run again.
void Server::configuration_changed(const json& params) {
  if (!params.is_object() || !set_lint(params.value("settings", json::object()))) return;
  for (auto& [uri, doc] : documents_) rerun(doc);
}

void Server::files_changed(const json& params) {
  for (const json& change : params.at("changes")) rerun_reading(path_of(change.at("uri").get<std::string>()));
}

// Asks the client to say when a console input file is created, changed or
// deleted; a client that cannot be asked may still say so unasked.
void Server::watch_input_files() {
  // An id above 0 means the registration was sent already, so a repeated "initialized" does not
  // send a second one. The client's reply is dropped in dispatch.
  if (!can_register_watchers_ || last_request_id_ > 0) return;
  json watcher = {{"globPattern", "**/*.in"}};
  json registration = {{"id", "qrvm-lsp-console-input"},
                       {"method", "workspace/didChangeWatchedFiles"},
                       {"registerOptions", {{"watchers", {watcher}}}}};
  send({{"jsonrpc", "2.0"},
        {"id", ++last_request_id_},
        {"method", "client/registerCapability"},
        {"params", {{"registrations", {registration}}}}});
}

void Server::cancel(const json& params) {
  json id = params.at("id");
  for (auto& [uri, doc] : documents_) {
    auto it =
        std::find_if(doc.waiting.begin(), doc.waiting.end(), [&](const json& m) { return m["id"] == id; });
    // An id found in no queue has nothing left to cancel and gets no answer here.
    if (it == doc.waiting.end()) continue;
    refuse(id, kCancelled, "cancelled");
    doc.waiting.erase(it);
    return;
  }
}

void Server::about_document(const json& message) {
  // Its position is checked now: a malformed one is refused at once.
  const json& params = message["params"];
  if (message["method"] == "textDocument/codeAction") {
    for (const char* end : {"start", "end"}) position_param({{"position", params.at("range").at(end)}});
  } else if (message["method"] != "textDocument/semanticTokens/full") {
    position_param(params);
  }
  Open* doc = find(message["params"]);
  if (!doc) return answer(message["id"], nullptr);
  if (doc->analyzed == doc->revision && !doc->dirty) return reply(message, *doc);
  doc->waiting.push_back(message);
}

void Server::reply(const json& message, Open& doc) {
  if (message["method"] != "textDocument/semanticTokens/full")
    return answer(message["id"], respond(message, doc));
  // Five numbers a token, millions for a long program: written as text
  // once rather than as a JSON value each, and sent as they are.
  std::string head = R"({"jsonrpc":"2.0","id":)" +
                     message["id"].dump(-1, ' ', false, json::error_handler_t::replace) +
                     R"(,"result":{"data":[)";
  send_pieces({head, semantic_tokens(doc), "]}}"});
}

json Server::respond(const json& message, Open& doc) {
  const std::string& method = message["method"].get_ref<const std::string&>();
  try {
    if (method == "textDocument/hover") return hover(message["params"], doc);
    if (method == "textDocument/completion") return completion(message["params"], doc);
    if (method == "textDocument/codeAction")
      return quick_fixes(doc.document, doc.diagnostics, message["params"].at("range"), encoding_, doc.uri);
    return nullptr;                  // the semantic tokens: reply() writes them
  } catch (const std::exception&) {  // json::exception or Malformed
    return nullptr;
  }
}

int Server::wait_milliseconds() const {
  // -1 makes poll wait without limit, which is right when nothing runs and no document is dirty.
  // During a run only its deadline counts, since no other run can start before it is over.
  int wait = -1;
  if (runner_.busy()) wait = runner_.milliseconds_left();
  if (!runner_.busy()) {
    auto now = Clock::now();
    for (const auto& [uri, doc] : documents_) {
      if (!doc.dirty) continue;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(doc.due - now).count();
      // Adds 1 for the fraction the cast cut off, so that poll does not return just before the
      // document is due.
      int ms = left <= 0 ? 0 : static_cast<int>(left) + 1;
      if (wait < 0 || ms < wait) wait = ms;
    }
  }
  return wait;
}

// The context points to the document instead of copying it, so it must not outlive `doc`. The
// console input is added by finish_run.
RunContext Server::context_of(const Open& doc) const {
  RunContext c;
  c.document = &doc.document;
  c.encoding = encoding_;
  c.uri = doc.uri;
  c.name = name_of(doc.uri, doc.path);
  c.limits = settings_.limits;
  return c;
}

void Server::start_due_runs() {
  if (runner_.busy() || shut_down_) return;
  auto now = Clock::now();
  for (auto& [uri, doc] : documents_) {
    if (!doc.dirty || doc.due > now) continue;
    if (settings_.no_run || doc.plain) {
      doc.dirty = false;
      running_uri_ = uri;
      running_revision_ = doc.revision;
      // Plain text is no program: nothing to run, nothing to colour.
      finish_run(doc.plain ? Analysis{} : analyze_unrun(doc.document.text()));
      return;
    }
    std::string input;
    std::string input_path = input_path_of(doc.path);
    doc.has_input =
        !input_path.empty() && read_bounded(input_path, settings_.limits.input_bytes, input, doc.input_cut);
    doc.input_cut = doc.has_input && doc.input_cut;
    doc.input.replace(std::move(input));
    const std::string& console = doc.input.text();
    std::string error;
    doc.dirty = false;
    running_uri_ = uri;
    running_revision_ = doc.revision;
    if (settings_.in_process) {
      finish_run(analyze_here(doc.document.text(), console, name_of(doc.uri, doc.path), settings_.limits));
      return;
    }
    if (!runner_.start(doc.document.text(), console, name_of(doc.uri, doc.path), settings_.limits, error)) {
      log(error);
      doc.due = now + std::chrono::seconds(1);  // try again later
      doc.dirty = true;
      running_uri_.clear();
      return;
    }
    return;
  }
}

void Server::finish_run(Analysis analysis) {
  auto it = documents_.find(running_uri_);
  running_uri_.clear();
  if (it == documents_.end() || it->second.revision != running_revision_ || it->second.dirty) return;
  Open& doc = it->second;
  doc.analysis = std::move(analysis);
  doc.analyzed = doc.revision;
  doc.tokens_of = 0;  // a run again of the same revision (a save) may colour it otherwise
  RunContext context = context_of(doc);
  // The input's URI is the document's, spelt the same way.
  if (doc.has_input) {
    context.input = &doc.input;
    context.input_cut = doc.input_cut;
    bool qa = doc.uri.size() > 3 && doc.uri.compare(doc.uri.size() - 3, 3, ".qa") == 0;
    context.input_uri = (qa ? doc.uri.substr(0, doc.uri.size() - 3) : doc.uri) + ".in";
  }
  doc.diagnostics = diagnostics_of(doc.analysis, context);
  doc.input = Document();  // read again for each run: up to 16 MiB a document is not kept
  json params = {{"uri", doc.uri}, {"version", doc.version}, {"diagnostics", doc.diagnostics}};
  send({{"jsonrpc", "2.0"}, {"method", "textDocument/publishDiagnostics"}, {"params", params}});
  if (doc.analysis.tokens_cut) tell_tokens_cut(doc);
  std::vector<json> waiting = std::move(doc.waiting);
  doc.waiting.clear();
  for (const json& m : waiting) reply(m, doc);
}

// A program with more words than kMaxTokens is coloured from its run up to
// the last of them, and by the editor's grammar after: said once for each
// document, since a change of a long program runs it again.
void Server::tell_tokens_cut(Open& doc) {
  if (doc.tokens_cut_told || doc.analysis.tokens.empty()) return;
  doc.tokens_cut_told = true;
  const Token& last = doc.analysis.tokens.back();
  uint64_t line = doc.document.position_of(last.offset, encoding_).line + 1;
  std::string text = name_of(doc.uri, doc.path) + ": colours from the run for its first " +
                     std::to_string(kMaxTokens) + " words (up to line " + std::to_string(line) +
                     "); after them, the editor's own";
  log(text);
  send({{"jsonrpc", "2.0"}, {"method", "window/showMessage"}, {"params", {{"type", 3}, {"message", text}}}});
}

const Token* Server::token_at(const Open& doc, uint64_t offset) const {
  const Tokens& tokens = doc.analysis.tokens;
  auto it = std::upper_bound(tokens.begin(), tokens.end(), offset,
                             [](uint64_t o, const Token& t) { return o < t.offset; });
  if (it == tokens.begin()) return nullptr;
  --it;
  return offset <= it->offset + it->length ? &*it : nullptr;
}

namespace {

bool within(const json& range, Position p) {
  auto before = [](Position a, const json& b) {
    uint64_t line = b.at("line"), character = b.at("character");
    return a.line < line || (a.line == line && a.character <= character);
  };
  auto after = [](Position a, const json& b) {
    uint64_t line = b.at("line"), character = b.at("character");
    return a.line > line || (a.line == line && a.character >= character);
  };
  return after(p, range.at("start")) && before(p, range.at("end"));
}

// "at the end of the run: `int 3 = 42`", for a cell the token names.
std::string cell_note(const Token& t, const Analysis& a) {
  if (t.bank == Bank::none || t.role != Role::number || t.not_run) return "";
  bool string = t.bank == Bank::mems;
  if (string ? t.value < kCells || t.value >= 2 * kCells : t.value < 0 || t.value >= kCells) return "";
  std::string value = string ? "\"\" (empty)" : "0";
  for (const CellValue& c : a.cells)
    if (c.bank == t.bank && c.address == t.value) value = c.text;
  return "at the end of the run: `" + std::string(bank_info(t.bank).traced) + " " + std::to_string(t.value) +
         " = " + value + "`";
}

}  // namespace

json Server::hover(const json& params, Open& doc) {
  Position at = position_param(params);
  uint64_t offset = doc.document.offset_of(at, encoding_);
  const Token* t = token_at(doc, offset);
  std::vector<std::string> notes;
  if (t && t->pass) {
    Position p = doc.document.position_of(t->loop, Encoding::utf8);
    notes.push_back("pass " + std::to_string(t->pass) + " of the \"while\" at " + std::to_string(p.line + 1) +
                    ":" + std::to_string(p.character + 1));
  }
  if (t) {
    std::string cell = cell_note(*t, doc.analysis);
    if (!cell.empty()) notes.push_back(cell);
  }
  // The reports of the run at this word: the failure itself, for a word
  // the run took for no command.
  const json* report_range = nullptr;
  for (const json& d : doc.diagnostics) {
    if (!within(d.at("range"), at)) continue;
    notes.push_back("**" + d.value("source", std::string("qrvm")) +
                    "**: " + d.value("message", std::string()));
    if (!report_range) report_range = &d.at("range");
  }
  std::string text;
  if (t) {
    text = token_hover(*t, notes);
  } else {
    // A word the run did not take as a command: its hover all the same,
    // when it names one.
    const std::string& s = doc.document.text();
    uint64_t start = offset;
    while (start > 0 && !is_blank(s[start - 1])) --start;
    Command c = lookup(std::string_view(s).substr(start, word_length(s, start)));
    if (c != Command::none) text = command_hover(c);
    for (const std::string& note : notes) text += (text.empty() ? "" : "\n\n") + note;
  }
  if (text.empty()) return nullptr;
  json result = {{"contents", {{"kind", "markdown"}, {"value", text}}}};
  if (t)
    result["range"] = range_of(doc.document, t->offset, t->length, encoding_);
  else if (report_range)
    result["range"] = *report_range;
  return result;
}

json Server::completion(const json& params, Open& doc) {
  uint64_t offset = doc.document.offset_of(position_param(params), encoding_);
  const std::string& s = doc.document.text();
  uint64_t start = offset;
  while (start > 0 && !is_blank(s[start - 1])) --start;
  // What the run read last before the word being typed, or the command
  // table where the run did not reach, decides what may stand here: the
  // next operand of its command, or a command word.
  const Tokens& tokens = doc.analysis.tokens;
  auto it = std::lower_bound(tokens.begin(), tokens.end(), start,
                             [](const Token& t, uint64_t o) { return t.offset + t.length <= o; });
  if (it == tokens.begin()) return command_items();
  const Token& before = *(it - 1);
  if (before.role == Role::comment || before.role == Role::text) {
    // Within the line a "nop" or an "sset" reads, nothing is a word.
    size_t feed = s.find('\n', before.offset);
    return feed == std::string::npos || feed >= start ? json::array() : command_items();
  }
  if (before.command == Command::none) return command_items();
  const CommandInfo& shape = info(before.command);
  int next = before.operand + 1;
  if (next >= shape.count) return command_items();
  Kind kind = shape.operands[next].kind;
  if (kind == Kind::comparison) return comparison_items();
  if (kind == Kind::body || kind == Kind::controlled) return command_items();
  return json::array();  // a number stands here
}

namespace {

// Numbers written into bytes, a comma before each but the first: at most
// kRoom bytes at a time, into room made beforehand (never filled with
// zeros first: the tokens of a long program take megabytes).
class NumberWriter {
 public:
  static constexpr size_t kRoom = 128;
  NumberWriter(Server::Bytes& out, size_t expected) : out_(out) {
    if (out_.capacity < expected) grow(expected);
  }
  // Done: the bytes written are the output's.
  void finish() { out_.size = size_; }
  void make_room() {
    if (size_ + kRoom > out_.capacity) grow(2 * out_.capacity + kRoom);
  }
  void add(uint64_t n) {
    char* p = out_.data.get() + size_;
    if (size_ > 0) *p++ = ',';
    if (n < 10) {
      *p++ = static_cast<char>('0' + n);
    } else if (n < 100) {
      *p++ = static_cast<char>('0' + n / 10);
      *p++ = static_cast<char>('0' + n % 10);
    } else {
      p = std::to_chars(p, p + 20, n).ptr;
    }
    size_ = static_cast<size_t>(p - out_.data.get());
  }

 private:
  void grow(size_t capacity) {
    std::unique_ptr<char[]> bytes(new char[capacity]);
    if (size_ > 0) std::memcpy(bytes.get(), out_.data.get(), size_);
    out_.data = std::move(bytes);
    out_.capacity = capacity;
  }
  Server::Bytes& out_;
  size_t size_ = 0;
};

}  // namespace

std::string_view Server::semantic_tokens(Open& doc) {
  if (doc.tokens_of == doc.analyzed) return doc.tokens.view();
  doc.tokens_of = doc.analyzed;
  // Some 12 bytes a token, as most are written.
  NumberWriter data(doc.tokens, doc.analysis.tokens.size() * 14 + NumberWriter::kRoom);
  PositionWalk walk(doc.document, encoding_);
  Position last{0, 0};
  for (const Token& t : doc.analysis.tokens) {
    uint64_t length = walk.width(t.offset, t.length);
    if (length == 0) continue;
    Position p = walk.at(t.offset);
    uint64_t line = p.line - last.line;
    uint64_t character = line == 0 ? p.character - last.character : p.character;
    uint32_t modifiers = t.command == Command::none ? 0 : 1u << static_cast<int>(t.command);
    if (t.not_run) modifiers |= 1u << kCommandCount;
    data.make_room();
    for (uint64_t n : {line, character, length, static_cast<uint64_t>(t.role), uint64_t{modifiers}})
      data.add(n);
    last = p;
  }
  data.finish();
  return doc.tokens.view();
}
