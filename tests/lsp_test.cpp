// qrvm-lsp driven over its pipes by a scripted client: the protocol's
// life cycle, the diagnostics against qrvm's own reports, hovers,
// completion, semantic tokens, bad input and clients that go away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "commands.h"
#include "process.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A client: the server as a child process on two pipes.
class Client {
 public:
  // `nonblocking`: the server's standard input and output are, as a
  // careless client may leave them. `stack_bytes`: its stack limit.
  explicit Client(std::vector<std::string> options = {}, bool nonblocking = false, rlim_t stack_bytes = 0) {
    int in[2], out[2];
    if (pipe(in) || pipe(out)) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 2);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      if (nonblocking)
        for (int fd : {0, 1}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      rlimit stack{stack_bytes, stack_bytes};
      if (stack_bytes) setrlimit(RLIMIT_STACK, &stack);
      std::vector<char*> args{const_cast<char*>(QRVM_LSP_PATH), const_cast<char*>("--debounce=20")};
      for (std::string& o : options) args.push_back(o.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    signal(SIGPIPE, SIG_IGN);
  }
  ~Client() {
    close_input();
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void raw(const std::string& bytes) {
    if (::write(to_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      ADD_FAILURE() << "write";
  }
  void send(const json& m) {
    std::string body = m.dump();
    raw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  void notify(const std::string& method, json params) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
  }
  // Sends a request and returns its response; notifications that come
  // first are kept.
  json request(const std::string& method, json params = json::object()) {
    int id = ++last_id_;
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    for (;;) {
      json m = receive();
      if (m.is_null() || (m.contains("id") && m["id"] == id && !m.contains("method"))) return m;
      if (m.contains("method")) notifications_.push_back(m);
    }
  }
  // The next diagnostics published for a URI.
  json diagnostics(const std::string& uri) {
    return next("textDocument/publishDiagnostics",
                [&](const json& m) { return m["params"]["uri"] == uri; })["params"];
  }
  // The next message from the server with this method (and for which
  // `wanted` holds), or null.
  json next(const std::string& method, std::function<bool(const json&)> wanted = nullptr) {
    for (;;) {
      for (auto it = notifications_.begin(); it != notifications_.end(); ++it) {
        if ((*it)["method"] == method && (!wanted || wanted(*it))) {
          json m = *it;
          notifications_.erase(it);
          return m;
        }
      }
      json m = receive();
      if (m.is_null()) return m;
      notifications_.push_back(m);
    }
  }
  // The next message, or null when none comes within ten seconds.
  json receive() {
    if (from_ < 0) return nullptr;
    for (;;) {
      size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t length = std::stoul(buffer_.substr(buffer_.find(':') + 1));
        if (buffer_.size() >= end + 4 + length) {
          json m = json::parse(buffer_.substr(end + 4, length));
          buffer_.erase(0, end + 4 + length);
          return m;
        }
      }
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return nullptr;
      char chunk[65536];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  void initialize(json capabilities = json::object()) {
    json r = request("initialize", {{"processId", nullptr}, {"capabilities", capabilities}});
    ASSERT_TRUE(r.contains("result")) << r;
    notify("initialized", json::object());
  }
  void open(const std::string& uri, const std::string& text, int64_t version = 1,
            const std::string& language = "quorine") {
    notify(
        "textDocument/didOpen",
        {{"textDocument", {{"uri", uri}, {"languageId", language}, {"version", version}, {"text", text}}}});
  }
  void close_input() {
    if (to_ >= 0) close(to_);
    to_ = -1;
  }
  void close_output() {
    if (from_ >= 0) close(from_);
    from_ = -1;
  }
  // How many messages with this method have come and are kept.
  size_t kept(const std::string& method) const {
    return static_cast<size_t>(std::count_if(notifications_.begin(), notifications_.end(),
                                             [&](const json& m) { return m["method"] == method; }));
  }
  pid_t pid() const { return pid_; }
  // The exit status once the server has ended by itself.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int last_id_ = 0;
  // Bytes read from the server that receive() has not yet taken as a message, perhaps ending in
  // the middle of one.
  std::string buffer_;
  // Messages with a method that came while another was awaited, in order of arrival. The server's
  // own requests are kept here as well as its notifications.
  std::vector<json> notifications_;
};

// Lines and characters count from 0 and a range ends before its last position, so range(1, 0, 4)
// is the first four characters of the second line. qrvm's own messages count from 1.
json position(int line, int character) { return {{"line", line}, {"character", character}}; }
json range(int line, int from, int to) {
  return {{"start", position(line, from)}, {"end", position(line, to)}};
}
json at(const std::string& uri, int line, int character) {
  return {{"textDocument", {{"uri", uri}}}, {"position", position(line, character)}};
}

// A scratch directory for programs and their console input.
struct Scratch {
  // The process id keeps test processes that run at the same time out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("qrvm-lsp-test-" + std::to_string(getpid()));
  Scratch() { fs::create_directories(dir); }
  ~Scratch() { fs::remove_all(dir); }
  std::string write(const std::string& name, const std::string& text) {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before its path is handed to the server or to qrvm. Binary mode keeps the bytes, and with
    // them the columns, as given.
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  }
};

// What qrvm says on standard error about a program, without its places:
// the texts the diagnostics must carry.
std::vector<std::string> qrvm_reports(const std::string& path, const std::string& input,
                                      const std::string& option = "") {
  Launch how;
  how.argv = {QRVM_PATH, fs::path(path).filename().string()};
  if (!option.empty()) how.argv.insert(how.argv.begin() + 1, option);
  how.input = input;
  std::string cwd = fs::current_path();
  // qrvm is given the bare file name, which resolves from the program's own directory; the old
  // directory is restored once it has run.
  fs::current_path(fs::path(path).parent_path());
  Outcome o = launch(how);
  fs::current_path(cwd);
  std::vector<std::string> lines;
  std::string prefix = "qrvm: " + fs::path(path).filename().string() + ":";
  size_t start = 0;
  while (start < o.err.size()) {
    size_t end = o.err.find('\n', start);
    // Each report is one line ending in a newline. From "qrvm: typo.qa:2:1: text" the prefix is
    // cut, leaving "2:1: text", and then everything through the first blank.
    std::string line = o.err.substr(start, end - start);
    start = end + 1;
    line = line.substr(prefix.size());
    line = line.substr(line.find(' ') + 1);  // after "LINE:COLUMN:"
    lines.push_back(line);
  }
  return lines;
}

TEST(LanguageServer, AnnouncesTheCommandTableAndShutsDownCleanly) {
  Client c;
  json r = c.request("initialize", {{"capabilities", json::object()}});
  json legend = r["result"]["capabilities"]["semanticTokensProvider"]["legend"];
  ASSERT_EQ(legend["tokenModifiers"].size(), static_cast<size_t>(kCommandCount) + 1);
  for (int i = 0; i < kCommandCount; ++i) EXPECT_EQ(legend["tokenModifiers"][i], kCommands[i].word);
  EXPECT_EQ(legend["tokenModifiers"][kCommandCount], "notRun");
  EXPECT_EQ(legend["tokenTypes"], json({"keyword", "number", "operator", "comment", "string"}));
  EXPECT_EQ(r["result"]["capabilities"]["positionEncoding"], "utf-16");
  EXPECT_EQ(c.request("shutdown")["result"], nullptr);
  EXPECT_EQ(c.request("textDocument/hover", at("file:///x.qa", 0, 0))["error"]["code"], -32600);
  c.notify("exit", nullptr);
  EXPECT_EQ(c.wait(), 0);
}

// Each mistake: the diagnostic's range, and its text as qrvm writes it.
TEST(LanguageServer, DiagnosticsAreQrvmsReportsAtTheirWords) {
  struct Case {
    const char* name;
    const char* program;
    const char* input;
    json range;
    size_t related;
  } cases[] = {
      {"typo", "set 0 1 1\nplsu 0 0 1 1\nend\n", "", range(1, 0, 4), 0},
      {"no-end", "set 0 1 1\nput 0 1\n", "", range(1, 0, 7), 0},
      {"few-groups", "set 0 3 1\nset 1 1 1\nwhile 1 0 grt 2 minus 0 1 0 1\n0 1 0 1\nput 0 1\nend\n", "",
       range(4, 0, 3), 0},
      {"console", "get 0 1\nget 1 1\ndivide 0 1 2 1\nend\n", "5 0\n", range(2, 0, 6), 0},
  };
  Scratch scratch;
  Client c;
  c.initialize();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string path = scratch.write(std::string(k.name) + ".qa", k.program);
    // The server takes a program's console input from the .in file of the same name beside it.
    // Cases without input get no such file, while qrvm_reports passes the same text on standard
    // input.
    if (*k.input) scratch.write(std::string(k.name) + ".in", k.input);
    std::string uri = "file://" + path;
    c.open(uri, k.program);
    json d = c.diagnostics(uri);
    ASSERT_EQ(d["version"], 1);
    ASSERT_EQ(d["diagnostics"].size(), 1u) << d;
    json first = d["diagnostics"][0];
    std::vector<std::string> reports = qrvm_reports(path, k.input);
    ASSERT_EQ(reports.size(), 1 + k.related);
    EXPECT_EQ(first["message"], reports[0]);
    EXPECT_EQ(first["severity"], 1);
    EXPECT_EQ(first["range"], k.range);
    for (size_t i = 0; i < k.related; ++i) {
      EXPECT_EQ(first["relatedInformation"][i]["message"], reports[1 + i]);
      EXPECT_EQ(first["relatedInformation"][i]["location"]["uri"], uri);
    }
  }
}

// qrvm's warning on standard error, without "qrvm: ".
std::string qrvm_warning(const std::string& path, const std::string& input) {
  Launch how;
  how.argv = {QRVM_PATH, path};
  how.input = input;
  Outcome o = launch(how);
  // "qrvm: warning: " has 15 characters. The next check makes the first newline the last
  // character, so there is exactly one line. The result loses the 6 characters of "qrvm: " and the
  // newline, and still starts with "warning: ".
  EXPECT_EQ(o.err.compare(0, 15, "qrvm: warning: "), 0) << o.err;
  EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
  return o.err.substr(6, o.err.size() - 7);
}

// A malformed number in the console input: a warning at the "get" that
// read it, its place in the .in file as related information.
TEST(LanguageServer, MalformedConsoleInputIsAWarningWithItsPlace) {
  std::string program = "get 0 1\nput 0 1\n  get 1 1\nput 1 1\nend\n";
  std::string input = "5\n \xc3\xa9x7 8\n";
  Scratch scratch;
  std::string path = scratch.write("console.qa", program);
  scratch.write("console.in", input);
  std::string uri = "file://" + path;
  Client c;
  c.initialize();
  c.open(uri, program);
  json d = c.diagnostics(uri)["diagnostics"];
  ASSERT_EQ(d.size(), 1u) << d;
  EXPECT_EQ(d[0]["severity"], 2);
  EXPECT_EQ(d[0]["message"], qrvm_warning(path, input));
  EXPECT_EQ(d[0]["range"], range(2, 2, 5));
  ASSERT_EQ(d[0]["relatedInformation"].size(), 1u) << d;
  json related = d[0]["relatedInformation"][0];
  EXPECT_EQ(related["location"]["uri"], "file://" + (scratch.dir / "console.in").string());
  // The word, in UTF-16 units: "\xc3\xa9" is one.
  EXPECT_EQ(related["location"]["range"], range(1, 1, 4));
}

// The lint's advice when the console input ran out names the program's .in
// file, where the server takes the input from, not qrvm's command line:
// the rest of each warning is qrvm --lint's.
TEST(LanguageServer, InputAdviceNamesTheInFile) {
  struct Case {
    const char* name;
    const char* program;
  } cases[] = {
      {"no-line", "sget 130\nsput 130\nend\n"},
      {"no-number", "get 0 3\nset 1 1 3\ndivide 1 0 2 3\nend\n"},
      {"no-character", "get 0 2\nput 0 2\nend\n"},
  };
  Scratch scratch;
  Client c;
  c.initialize();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string path = scratch.write(std::string(k.name) + ".qa", k.program);
    std::string uri = "file://" + path;
    std::vector<std::string> linted = qrvm_reports(path, "", "--lint");
    ASSERT_EQ(linted.size(), 1u);
    std::string said = linted[0], qrvms = "(qrvm FILE < INPUT)";
    ASSERT_NE(said.find(qrvms), std::string::npos) << said;
    said.replace(said.find(qrvms), qrvms.size(),
                 "(write it into " + std::string(k.name) + ".in beside the program)");
    c.open(uri, k.program);
    json d = c.diagnostics(uri)["diagnostics"];
    ASSERT_EQ(d.size(), 1u) << d;
    EXPECT_EQ(d[0]["severity"], 2);
    EXPECT_EQ(d[0]["message"], said);
  }
}

// The lint's warnings stand beside the errors, as warnings at their words,
// with qrvm --lint's texts; the client can turn them off when it starts
// and while it runs.
TEST(LanguageServer, LintWarningsAreOnUnlessTurnedOff) {
  std::string program = "set 0 7 1\ncopy 0 1 3\nsset 130  two blanks\nplsu 0 0 1 1\n";
  Scratch scratch;
  std::string path = scratch.write("lint.qa", program);
  std::string uri = "file://" + path;
  std::vector<std::string> linted = qrvm_reports(path, "", "--lint");
  ASSERT_EQ(linted.size(), 3u);
  Client c;
  c.initialize();
  c.open(uri, program);
  json d = c.diagnostics(uri)["diagnostics"];
  ASSERT_EQ(d.size(), 3u) << d;
  EXPECT_EQ(d[0]["severity"], 2);
  EXPECT_EQ(d[0]["message"], linted[0]);
  EXPECT_EQ(d[0]["range"], range(1, 0, 4));
  EXPECT_EQ(d[1]["severity"], 2);
  EXPECT_EQ(d[1]["message"], linted[1]);
  EXPECT_EQ(d[1]["range"], range(2, 0, 4));
  EXPECT_EQ(d[2]["severity"], 1);
  EXPECT_EQ(d[2]["message"], linted[2]);

  c.notify("workspace/didChangeConfiguration", {{"settings", {{"qrvm", {{"lint", false}}}}}});
  d = c.diagnostics(uri)["diagnostics"];
  ASSERT_EQ(d.size(), 1u) << d;
  EXPECT_EQ(d[0]["severity"], 1);
  c.notify("workspace/didChangeConfiguration", {{"settings", {{"lint", true}}}});
  EXPECT_EQ(c.diagnostics(uri)["diagnostics"].size(), 3u);

  Client off;
  json r = off.request("initialize", {{"processId", nullptr},
                                      {"capabilities", json::object()},
                                      {"initializationOptions", {{"lint", false}}}});
  ASSERT_TRUE(r.contains("result")) << r;
  off.notify("initialized", json::object());
  off.open(uri, program);
  EXPECT_EQ(off.diagnostics(uri)["diagnostics"].size(), 1u);
}

// The console input changes on disk: the server asks to hear of it where
// the client can be asked, and runs the program again when told, or when
// the program is saved.
TEST(LanguageServer, ConsoleInputChangesRunTheProgramAgain) {
  std::string program = "get 0 1\nput 0 1\nend\n";
  Scratch scratch;
  std::string path = scratch.write("watched.qa", program);
  std::string uri = "file://" + path, input_uri = "file://" + (scratch.dir / "watched.in").string();
  Client c;
  c.initialize({{"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", true}}}}}});
  json ask = c.next("client/registerCapability");
  ASSERT_TRUE(ask.contains("id")) << ask;
  EXPECT_EQ(ask["params"]["registrations"][0]["method"], "workspace/didChangeWatchedFiles");
  EXPECT_EQ(ask["params"]["registrations"][0]["registerOptions"],
            json::parse(R"({"watchers": [{"globPattern": "**/*.in"}]})"));
  // The registration is a request from the server, so it is answered under the server's own id
  // before the test goes on.
  c.send({{"jsonrpc", "2.0"}, {"id", ask["id"]}, {"result", nullptr}});
  c.open(uri, program);
  EXPECT_EQ(c.diagnostics(uri)["diagnostics"], json::array());
  // The protocol's numbers for the kinds of file change.
  enum { created = 1, changed = 2, deleted = 3 };
  auto told = [&](int type) {
    c.notify("workspace/didChangeWatchedFiles", {{"changes", {{{"uri", input_uri}, {"type", type}}}}});
  };
  // Waits for the next diagnostics and counts them, using up one publication a call. Each change
  // below must therefore be followed by exactly one call, or a later check would see the result of
  // an earlier run.
  auto warnings = [&] { return c.diagnostics(uri)["diagnostics"].size(); };
  scratch.write("watched.in", "x\n");
  told(created);
  EXPECT_EQ(warnings(), 1u);
  scratch.write("watched.in", "7\n");
  told(changed);
  EXPECT_EQ(warnings(), 0u);
  // This change is announced by a save of the program alone, not by a watched file, so it shows
  // that "didSave" by itself reads the input again.
  scratch.write("watched.in", "y\n");
  c.notify("textDocument/didSave", {{"textDocument", {{"uri", uri}}}});
  EXPECT_EQ(warnings(), 1u);
  fs::remove(scratch.dir / "watched.in");
  told(deleted);
  EXPECT_EQ(warnings(), 0u);
  // Another program's input changes: this one is not run again (the next
  // diagnostics are the close's, given time to be otherwise).
  c.notify("workspace/didChangeWatchedFiles",
           {{"changes", {{{"uri", "file://" + (scratch.dir / "other.in").string()}, {"type", created}}}}});
  usleep(300 * 1000);
  c.notify("textDocument/didClose", {{"textDocument", {{"uri", uri}}}});
  // Diagnostics from a run carry the document's version, those sent on closing do not. Had the
  // other file's change started a run, its diagnostics would have come first, with a version.
  json closed = c.diagnostics(uri);
  EXPECT_FALSE(closed.contains("version")) << closed;
}

// An input named like the program that is no regular file (a FIFO nobody
// writes, a directory) is no input: the run goes on without one.
TEST(LanguageServer, AnInputThatIsNoFileIsNoInput) {
  Scratch scratch;
  // Opening a FIFO for reading normally blocks until somebody writes. A server that did so would
  // publish nothing, and the comparison below would fail after the timeout.
  mkfifo((scratch.dir / "fifo.in").c_str(), 0600);
  fs::create_directory(scratch.dir / "directory.in");
  Client c;
  c.initialize();
  for (const char* name : {"fifo", "directory"}) {
    SCOPED_TRACE(name);
    std::string uri = "file://" + scratch.write(std::string(name) + ".qa", "get 0 1\nput 0 1\nend\n");
    c.open(uri, "get 0 1\nput 0 1\nend\n");
    EXPECT_EQ(c.diagnostics(uri)["diagnostics"], json::array());
  }
}

// A client that cannot register watchers is not asked to.
TEST(LanguageServer, AsksForWatchersOnlyWhereTheClientCanRegisterThem) {
  Client c;
  c.initialize({{"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", false}}}}}});
  // The shutdown response and the exit give the server every chance to ask first. A registration
  // sent before then would be among the kept messages or still in the pipe, and next() at the end
  // would find it; otherwise it meets end of file and returns null without a long wait.
  EXPECT_EQ(c.request("shutdown")["result"], nullptr);
  c.notify("exit", nullptr);
  EXPECT_EQ(c.wait(), 0);
  EXPECT_TRUE(c.next("client/registerCapability").is_null());
}

TEST(LanguageServer, ChangesAreRunAgainAndExecRunsNothing) {
  Scratch scratch;
  std::string marker = (scratch.dir / "exec-ran").string();
  // If the command were really run, it would create the marker file. Its absence is checked after
  // the diagnostics arrive, when the run is over.
  std::string program = "sset 128 touch " + marker + "\nexec 128 0\nput 0 1\nend\n";
  std::string uri = "file://" + scratch.write("exec.qa", program);
  Client c;
  c.initialize();
  c.open(uri, program);
  // qrvm --no-exec's note, as information at the "exec".
  json note = c.diagnostics(uri)["diagnostics"];
  EXPECT_FALSE(fs::exists(marker));
  ASSERT_EQ(note.size(), 1u) << note;
  EXPECT_EQ(note[0]["severity"], 3);
  EXPECT_EQ(note[0]["range"], range(1, 0, 4));
  EXPECT_EQ(note[0]["message"], qrvm_reports(scratch.dir / "exec.qa", "", "--no-exec").at(0));
  // "end" becomes "ned", then back: an edit of a range, then the whole text.
  c.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", 2}}},
                                      {"contentChanges", {{{"range", range(3, 0, 0)}, {"text", "n"}}}}});
  // The first edit makes "nend" and this one removes its character 2, leaving "ned". Its range
  // refers to the text after the first edit, so the server must apply the two in order. The next
  // diagnostics have to be for version 3: none may be published for the text in between.
  c.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", 3}}},
                                      {"contentChanges", {{{"range", range(3, 2, 3)}, {"text", ""}}}}});
  json d = c.diagnostics(uri);
  EXPECT_EQ(d["version"], 3);
  ASSERT_EQ(d["diagnostics"].size(), 2u) << d;
  EXPECT_EQ(d["diagnostics"][0], note[0]);
  EXPECT_EQ(d["diagnostics"][1]["range"], range(3, 0, 3));
  EXPECT_NE(d["diagnostics"][1]["message"].get<std::string>().find("\"ned\""), std::string::npos);
  // A change without a range replaces the whole document. The result must equal the first one,
  // with nothing left over from the edits.
  c.notify("textDocument/didChange",
           {{"textDocument", {{"uri", uri}, {"version", 4}}}, {"contentChanges", {{{"text", program}}}}});
  d = c.diagnostics(uri);
  EXPECT_EQ(d["version"], 4);
  EXPECT_EQ(d["diagnostics"], note);
  c.notify("textDocument/didClose", {{"textDocument", {{"uri", uri}}}});
  EXPECT_EQ(c.diagnostics(uri)["diagnostics"], json::array());
}

TEST(LanguageServer, HoverTellsTheCommandAndWhatEachNumberWasReadAs) {
  std::string uri = "file:///hover.qa";
  // A "while" of two passes: each pass reads the body's four numbers.
  std::string program = "set 0 2 1\nset 1 1  1\nwhile 1 0 grt 2 minus 0 1 0 1\n0 1 0 1\nend\n";
  Client c;
  c.initialize();
  c.open(uri, program);
  json minus = c.request("textDocument/hover", at(uri, 2, 17))["result"];
  std::string text = minus["contents"]["value"];
  EXPECT_EQ(text.find("**minus first second destination type-code**"), 0u) << text;
  EXPECT_NE(text.find(std::string(info(Command::minus).effect)), std::string::npos);
  EXPECT_EQ(minus["range"], range(2, 16, 21));
  json second = c.request("textDocument/hover", at(uri, 3, 2))["result"];
  EXPECT_EQ(second["contents"]["value"],
            "*second* of **minus** (numeric cell, 0..127), read as 1\n\npass 2 of the \"while\" at 3:1\n\n"
            "at the end of the run: `int 1 = 1`\n\n`minus first second destination type-code`");
  EXPECT_EQ(c.request("textDocument/hover", at(uri, 1, 8))["result"], nullptr);  // a blank
  // A cell's value at the end: a character, a string, a float.
  c.open(uri, "set 5 65 2\nsset 130 hi\nconvert 5 2 6 3\nend\n");
  auto value_of = [&](int line, int character) {
    std::string text =
        c.request("textDocument/hover", at(uri, line, character))["result"]["contents"]["value"];
    size_t at = text.find("at the end of the run: ");
    return at == std::string::npos ? text : text.substr(at, text.find('\n', at) - at);
  };
  EXPECT_EQ(value_of(0, 4), "at the end of the run: `char 5 = 'A' 65`");
  EXPECT_EQ(value_of(1, 6), "at the end of the run: `string 130 = \" hi\" (3 bytes)`");
  EXPECT_EQ(value_of(2, 12), "at the end of the run: `float 6 = 65`");
  // The operands are told by name, their kinds not repeated.
  std::string set = c.request("textDocument/hover", at(uri, 0, 1))["result"]["contents"]["value"];
  EXPECT_NE(set.find("- *type code*: 1 integer, 2 character, 3 float\n"), std::string::npos) << set;
  c.open(uri, "if 1 0 neq 0 put 0 1\nend\n");
  EXPECT_EQ(c.request("textDocument/hover", at(uri, 0, 17))["result"]["contents"]["value"],
            "*cell* of **put** (numeric cell, 0..127), read as 0, and skipped: the \"if\" before it did not "
            "hold\n\nat the end of the run: `int 0 = 0`\n\n`put cell type-code`");
}

TEST(LanguageServer, CompletionOffersTheWordsThatCanStandThere) {
  std::string uri = "file:///complete.qa";
  Client c;
  c.initialize();
  // Opens the text under the same URI again for each case, so the request that follows is answered
  // from the newest text.
  auto labels = [&](const std::string& text, int line, int character) {
    c.open(uri, text);
    json items = c.request("textDocument/completion", at(uri, line, character))["result"];
    std::vector<std::string> words;
    for (const json& i : items) words.push_back(i["label"]);
    return words;
  };
  std::vector<std::string> commands, comparisons;
  for (const CommandInfo& k : kCommands) commands.emplace_back(k.word);
  for (std::string_view w : kComparisonWords) comparisons.emplace_back(w);
  // Vectors are compared, so the words must come in the table's order. The case after this has
  // typed a "p" and still expects all commands: narrowing by what was typed is left to the client.
  EXPECT_EQ(labels("", 0, 0), commands);
  EXPECT_EQ(labels("set 0 1 1\np", 1, 1), commands);
  EXPECT_EQ(labels("if 1 0 e", 0, 8), comparisons);
  EXPECT_EQ(labels("if 1 0 equ 1 ", 0, 13), commands);
  EXPECT_EQ(labels("set 0 ", 0, 6), std::vector<std::string>());
}

// A program for each command of the table, with an operand of each kind
// it reads: hover names every operand, completion offers what its kind
// admits. A new command needs nothing more here.
TEST(LanguageServer, EveryCommandOfTheTableHasHoverAndCompletion) {
  // Gives a word that the kind accepts, so that the program reads all its operands. A body or
  // controlled command is "end", which needs no operands of its own.
  auto sample = [](Kind kind) -> std::string {
    switch (kind) {
      case Kind::numeric_cell: return "1";
      case Kind::string_cell: return "130";
      case Kind::type_code: return "1";
      case Kind::value: return "5";
      case Kind::comparison: return "equ";
      case Kind::body:
      case Kind::controlled: return "end";
      case Kind::line: return "some text";
    }
    return "";
  };
  std::vector<std::string> commands, comparisons;
  for (const CommandInfo& k : kCommands) commands.emplace_back(k.word);
  for (std::string_view w : kComparisonWords) comparisons.emplace_back(w);
  Client c;
  c.initialize();
  for (const CommandInfo& k : kCommands) {
    SCOPED_TRACE(std::string(k.word));
    std::string line(k.word);
    // The column where each operand begins, to point at it later. "put 1 1" gives 4 and 6.
    std::vector<int> starts;
    for (int i = 0; i < k.count; ++i) {
      line += " ";
      starts.push_back(static_cast<int>(line.size()));
      line += sample(k.operands[i].kind);
    }
    std::string uri = "file:///table-" + std::string(k.word) + ".qa";
    c.open(uri, line + "\nend\n");
    std::string word_hover = c.request("textDocument/hover", at(uri, 0, 0))["result"]["contents"]["value"];
    EXPECT_EQ(word_hover.find(std::string("**").append(k.word)), 0u) << word_hover;
    for (int i = 0; i < k.count; ++i) {
      const Operand& o = k.operands[i];
      SCOPED_TRACE(o.name);
      json hover = c.request("textDocument/hover", at(uri, 0, starts[i]))["result"];
      std::string text = hover["contents"]["value"];
      // Where an operand is itself a command, the word there is "end" and hover describes that
      // command, not an operand of the outer one. Completion likewise offers the commands there.
      bool command_word = o.kind == Kind::body || o.kind == Kind::controlled;
      std::string expected =
          command_word ? std::string("**end**") : std::string("*").append(o.name).append("* of **");
      if (!command_word) expected.append(k.word).append("**");
      EXPECT_EQ(text.find(expected), 0u) << text;
      std::vector<std::string> labels;
      json completion =
          c.request("textDocument/completion", at(uri, 0, starts[i]));  // kept: the loop reads it
      for (const json& item : completion["result"]) labels.push_back(item["label"]);
      // After a "nop" or "sset" word, the rest of the line is text: anything goes.
      std::vector<std::string> offered = command_word                 ? commands
                                         : o.kind == Kind::comparison ? comparisons
                                                                      : std::vector<std::string>();
      if (o.kind != Kind::line) {
        EXPECT_EQ(labels, offered);
      }
    }
  }
}

TEST(LanguageServer, SemanticTokensComeFromTheRun) {
  std::string uri = "file:///tokens.qa";
  // One pass of a "while", a comment, a text, and a word after "end".
  std::string program = "while 1 0 equ 1 set\n0 5 1\nnop \xc3\xa9\nsset 128 hi\nend\nnever\n";
  Client c;
  c.initialize();
  c.open(uri, program);
  json data =
      c.request("textDocument/semanticTokens/full", {{"textDocument", {{"uri", uri}}}})["result"]["data"];
  auto bit = [](Command k) { return 1 << static_cast<int>(k); };
  int w = bit(Command::while_), t = bit(Command::set), n = bit(Command::nop), s = bit(Command::sset);
  json expected = {
      0, 0, 5, 0, w,
      0, 6, 1, 1, w,
      0, 2, 1, 1, w,
      0, 2, 3, 2, w,
      0, 4, 1, 1, w,  // while 1 0 equ 1
      0, 2, 3, 0, t,  // set
      1, 0, 1, 1, t,
      0, 2, 1, 1, t,
      0, 2, 1, 1, t,  // 2 5 1
      1, 0, 3, 0, n,
      0, 4, 1, 3, n,  // nop, and one UTF-16 unit
      1, 0, 4, 0, s,
      0, 5, 3, 1, s,
      0, 4, 2, 4, s,                  // sset 128 hi
      1, 0, 3, 0, bit(Command::end),  // end; "never" names no command
  };
  EXPECT_EQ(data, expected);
}

// After a mistake the run stops; the rest is read as the command table
// reads it, marked notRun, and an integer ends at its last digit.
TEST(LanguageServer, TokensGoOnFromTheTableWhereTheRunStopped) {
  std::string uri = "file:///stopped.qa";
  Client c;
  c.initialize();
  c.open(uri, "sset 130Hello, world!\nplsu 0 0 1 1\nif 1 0 equ 1 put 0 1\n");
  json data =
      c.request("textDocument/semanticTokens/full", {{"textDocument", {{"uri", uri}}}})["result"]["data"];
  auto bit = [](Command k) { return 1 << static_cast<int>(k); };
  int s = bit(Command::sset), i = bit(Command::if_) | 1 << kCommandCount,
      p = bit(Command::put) | 1 << kCommandCount;
  json expected = {
      0, 0, 4, 0, s, 0, 5, 3, 1, s, 0, 3, 13, 4, s,                                // sset 130 "Hello, world!"
      2, 0, 2, 0, i, 0, 3, 1, 1, i, 0, 2, 1,  1, i, 0, 2, 3, 2, i, 0, 4, 1, 1, i,  // if 1 0 equ 1
      0, 2, 3, 0, p, 0, 4, 1, 1, p, 0, 2, 1,  1, p,                                // put 0 1
  };
  EXPECT_EQ(data, expected);
  // Completion and hover read the text the run did not reach the same way.
  c.open(uri, "plsu 0 0 1 1\nif 1 0 ");
  json items = c.request("textDocument/completion", at(uri, 1, 7))["result"];
  ASSERT_EQ(items.size(), std::size(kComparisonWords));
  EXPECT_EQ(items[0]["label"], kComparisonWords[0]);
  std::string left = c.request("textDocument/hover", at(uri, 1, 5))["result"]["contents"]["value"];
  EXPECT_EQ(left.find("*left* of **if**"), 0u) << left;
  EXPECT_NE(left.find("not run"), std::string::npos) << left;
  // The word in error tells the report.
  json typo = c.request("textDocument/hover", at(uri, 0, 2))["result"];
  std::string report = typo["contents"]["value"];
  EXPECT_NE(report.find("**qrvm**: \"plsu\" is not a command (did you mean \"plus\"?)"), std::string::npos)
      << report;
  EXPECT_EQ(typo["range"], range(0, 0, 4));
}

// The text a list of the protocol's edits makes (each edit's range in the
// text as it was; they do not overlap).
std::string edited(const std::string& text, json edits) {
  auto offset = [&](const json& p) {
    size_t at = 0;
    for (int line = p["line"]; line > 0; --line) at = text.find('\n', at) + 1;
    return at + p["character"].get<size_t>();
  };
  std::sort(edits.begin(), edits.end(), [&](const json& a, const json& b) {
    return offset(a["range"]["start"]) > offset(b["range"]["start"]);
  });
  std::string out = text;
  for (const json& e : edits) {
    size_t from = offset(e["range"]["start"]), to = offset(e["range"]["end"]);
    out.replace(from, to - from, e["newText"].get<std::string>());
  }
  return out;
}

// Each hint of a report is a quick fix; the fixed program runs cleanly.
// The cases are the playground's too (its browser test "help"): both
// offer the same fix for each hint.
TEST(LanguageServer, HintsAreQuickFixes) {
  std::ifstream file(QRVM_FIXES_PATH);
  json cases = json::parse(file);
  ASSERT_FALSE(cases.empty());
  std::string uri = "file:///fix.qa";
  Client c;
  c.initialize();
  for (const json& k : cases) {
    SCOPED_TRACE(k["hint"].get<std::string>());
    std::string text = k["text"], fixed = k["fixed"];
    c.open(uri, text);
    json d = c.diagnostics(uri)["diagnostics"];
    json at = position(k["line"], k["character"]);
    json asked = {{"start", at}, {"end", at}};
    json actions = c.request(
        "textDocument/codeAction",
        {{"textDocument", {{"uri", uri}}}, {"range", asked}, {"context", {{"diagnostics", d}}}})["result"];
    ASSERT_EQ(actions.size(), 1u) << actions << d;
    EXPECT_EQ(actions[0]["title"], k["title"]);
    EXPECT_EQ(actions[0]["kind"], "quickfix");
    EXPECT_EQ(edited(text, actions[0]["edit"]["changes"][uri]), fixed);
    c.open(uri, fixed);
    EXPECT_EQ(c.diagnostics(uri)["diagnostics"], json::array()) << fixed;
  }
}

// Formatting gives the edits of qrvm --format.
TEST(LanguageServer, FormattingIsQrvmFormat) {
  std::string uri = "file:///format.qa";
  std::string text =
      "set 0 6 1 set 1 7 1  nop two\nwhile 1 0 les 1 plus 0 1 0 1  0 1 0 1\nsset 130Hello,  world!\nend\n";
  Client c;
  c.initialize();
  c.open(uri, text);
  json edits = c.request(
      "textDocument/formatting",
      {{"textDocument", {{"uri", uri}}}, {"options", {{"tabSize", 4}, {"insertSpaces", true}}}})["result"];
  EXPECT_EQ(edited(text, edits),
            "set 0 6 1\nset 1 7 1  nop two\nwhile 1 0 les 1 plus\n  0 1 0 1\n  0 1 0 1\nsset 130Hello,  "
            "world!\nend\n");
  c.open(uri, "end\n");
  EXPECT_EQ(c.request("textDocument/formatting", {{"textDocument", {{"uri", uri}}}})["result"],
            json::array());
}

// A carriage return alone ends a line for the protocol; the core's places
// count line feeds. Text opened as plain text is not run.
TEST(LanguageServer, LoneCarriageReturnsEndLinesAndPlainTextIsNotRun) {
  Client c;
  c.initialize();
  c.open("file:///cr.qa", "set 0 1 1\rplsu 0 0 1 1\n");
  json d = c.diagnostics("file:///cr.qa")["diagnostics"];
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d[0]["range"], range(1, 0, 4)) << d;
  json data = c.request("textDocument/semanticTokens/full",
                        {{"textDocument", {{"uri", "file:///cr.qa"}}}})["result"]["data"];
  ASSERT_GE(data.size(), 20u);
  EXPECT_EQ(json({data[15], data[16], data[17]}), json({0, 2, 1}));  // the last 1 of "set 0 1 1"
  c.open("file:///notes.txt", "plsu 0 0 1 1\n", 1, "plaintext");
  EXPECT_EQ(c.diagnostics("file:///notes.txt")["diagnostics"], json::array());
  EXPECT_EQ(c.request("textDocument/semanticTokens/full",
                      {{"textDocument", {{"uri", "file:///notes.txt"}}}})["result"]["data"],
            json::array());
}

TEST(LanguageServer, NoRunRunsNothingAndStillGivesTokens) {
  // A failing program: no report, one token a word, a change answered too.
  std::string uri = "file:///untrusted.qa";
  std::string program = "plsu 0 0 1 1\nend\n";
  Client c({"--no-run"});
  c.initialize();
  c.open(uri, program);
  EXPECT_EQ(c.diagnostics(uri)["diagnostics"], json::array());
  json data =
      c.request("textDocument/semanticTokens/full", {{"textDocument", {{"uri", uri}}}})["result"]["data"];
  // Only "end" names a command; it is marked notRun.
  ASSERT_EQ(data.size(), 5u);
  EXPECT_EQ(data[4], 1 << static_cast<int>(Command::end) | 1 << kCommandCount);
  c.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", 2}}},
                                      {"contentChanges", {{{"text", "set 0 1 1 put 0 9\n"}}}}});
  json d = c.diagnostics(uri);
  EXPECT_EQ(d["version"], 2);
  EXPECT_EQ(d["diagnostics"], json::array());
}

TEST(LanguageServer, RunsThatCannotFinishSaySo) {
  std::string passes = "set 0 0 1\nwhile 1 0 equ 1 set\n";
  for (int i = 0; i < 200000; ++i) passes += "2 0 1\n";
  std::string flood = "sset 128 x\n";
  for (int i = 0; i < 21; ++i) flood += "splus 128 128 128\n";
  flood += "sput 128\nend\n";
  struct Case {
    const char* name;
    std::string program;
    const char* options;
    json range;
    const char* says;
  } cases[] = {
      {"long", passes, "--time-limit=1", range(1, 0, 5),
       "the run did not finish within 1 ms: it was here, in pass "},
      {"flood", flood, "--time-limit=60000", range(22, 0, 4),
       "the run printed more than 1048576 bytes and was stopped here"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Client c({k.options});
    c.initialize();
    std::string uri = std::string("file:///") + k.name + ".qa";
    c.open(uri, k.program);
    json d = c.diagnostics(uri)["diagnostics"];
    ASSERT_EQ(d.size(), 1u) << d;
    EXPECT_EQ(d[0]["severity"], 2);
    EXPECT_EQ(d[0]["range"], k.range);
    EXPECT_EQ(d[0]["message"].get<std::string>().find(k.says), 0u) << d;
    // What the stopped run never read is read from the table: "end".
    json data =
        c.request("textDocument/semanticTokens/full", {{"textDocument", {{"uri", uri}}}})["result"]["data"];
    ASSERT_GE(data.size(), 5u);
    if (std::string(k.name) == "flood") {
      EXPECT_EQ(json(std::vector<json>(data.end() - 5, data.end())),
                json({1, 0, 3, 0, 1 << static_cast<int>(Command::end) | 1 << kCommandCount}));
    }
  }
}

TEST(LanguageServer, SurvivesGarbageAndUnknownMethods) {
  Client c;
  c.initialize();
  // The framing is right and the body is not JSON: a parse error, with a null id because none
  // could be read.
  c.raw("Content-Length: 3\r\n\r\n{{{");
  json parse_error = c.receive();
  EXPECT_EQ(parse_error["error"]["code"], -32700);
  EXPECT_EQ(parse_error["id"], nullptr);
  // One header without a length, and one with a length beyond 64 bits. The answer read after them
  // must have the code for "[]", which is valid JSON but no request, so a parse error sent for
  // either would fail the test.
  c.raw("no header at all\r\n\r\n");
  c.raw("Content-Length: 99999999999999999999\r\n\r\n");
  c.raw("Content-Length: 2\r\n\r\n[]");
  EXPECT_EQ(c.receive()["error"]["code"], -32600);
  EXPECT_EQ(c.request("no/such/method")["error"]["code"], -32601);
  EXPECT_EQ(c.request("textDocument/hover", {{"textDocument", 5}})["error"]["code"], -32602);
  // Neither notification may be answered, whether it names a document never opened or a method
  // unknown. The diagnostics that follow show that the server got past both.
  c.notify("textDocument/didChange", {{"textDocument", {{"uri", "file:///nowhere.qa"}}}});
  c.notify("no/such/notification", json::object());
  // Still serving.
  std::string uri = "file:///after.qa";
  c.open(uri, "end\n");
  EXPECT_EQ(c.diagnostics(uri)["diagnostics"], json::array());
  c.close_input();
  EXPECT_EQ(c.wait(), 1);  // ended without "shutdown"
}

TEST(LanguageServer, AnswersWholeThroughNonBlockingPipes) {
  std::string program;
  for (int i = 0; i < 20000; ++i) program += "set 0 1 1\n";
  program += "end\n";
  Client c({}, true);
  c.initialize();
  c.open("file:///long.qa", program);
  // Megabytes of tokens, more than a pipe holds, read only once all sent.
  json tokens =
      c.request("textDocument/semanticTokens/full", {{"textDocument", {{"uri", "file:///long.qa"}}}});
  EXPECT_EQ(tokens["result"]["data"].size(), 5u * (4 * 20000 + 1));
}

TEST(LanguageServer, TokensCutAtTheirBoundAreSaidOnce) {
  // Four words a line: the bound falls at the end of line 65536.
  std::string program;
  for (int i = 0; i < 70000; ++i) program += "set 0 1 1\n";
  program += "end\n";
  const std::string uri = "file:///many.qa";
  Client c({"--time-limit=600000"});
  c.initialize();
  c.open(uri, program);
  json said = c.next("window/showMessage");
  ASSERT_FALSE(said.is_null());
  EXPECT_EQ(said["params"]["type"], 3);
  EXPECT_EQ(said["params"]["message"],
            "many.qa: colours from the run for its first 262144 words (up to line 65536); after them, the "
            "editor's own");
  json data =
      c.request("textDocument/semanticTokens/full", {{"textDocument", {{"uri", uri}}}})["result"]["data"];
  EXPECT_EQ(data.size(), 5u * 262144);
  // A change runs it again, and the bound is not said again.
  c.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", 2}}},
                                      {"contentChanges", {{{"text", "set 0 2 1\n" + program}}}}});
  c.diagnostics(uri);
  c.diagnostics(uri);
  c.request("textDocument/semanticTokens/full", {{"textDocument", {{"uri", uri}}}});
  EXPECT_EQ(c.kept("window/showMessage"), 0u);
}

TEST(LanguageServer, EndsWhenTheClientVanishes) {
  {
    // The client goes away in the middle of a run that would not end.
    Client c({"--time-limit=60000"});
    c.initialize();
    // Cell 0 is not changed in the loop, so the run could last its full minute. The server has to
    // notice the end of its input while the program runs.
    c.open("file:///endless.qa", "set 0 1 1\nwhile 1 0 equ 0 nop\n");
    c.close_input();
    EXPECT_EQ(c.wait(), 1);
  }
  {
    // The client stops reading: the answers cannot be written.
    Client c;
    c.initialize();
    c.close_output();
    // The request is sent, but with the output closed receive() returns null at once, so this does
    // not wait for an answer. Writing that answer is what fails in the server and must make it end
    // with 1.
    c.request("shutdown");
    EXPECT_EQ(c.wait(), 1);
  }
}

// Framing: after a header that cannot be used, reading goes on at the
// next one; the session answers again.
TEST(LanguageServer, FindsTheNextHeaderAfterABadOne) {
  std::string initialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}})";
  std::string frame = "Content-Length: " + std::to_string(initialize.size()) + "\r\n\r\n" + initialize;
  struct Case {
    const char* name;
    std::string before;
  } cases[] = {
      {"negative length", "Content-Length: -5\r\n\r\nabcde"},
      {"header ended by line feeds", "Content-Length: 2\n\n{}"},
      {"length shorter than its body", "Content-Length: 2\r\n\r\n{}}}]]\"garbage"},
      {"no length at all", "Content-Type: x\r\n\r\n"},
      {"header that never ends", std::string(9000, 'h')},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Client c;
    c.raw(k.before);
    c.raw(frame);
    json answer;
    do answer = c.receive();
    while (!answer.is_null() && answer["id"] != 1);
    EXPECT_TRUE(answer.contains("result")) << answer;
    EXPECT_EQ(c.request("shutdown")["result"], nullptr);
  }
}

// JSON nested without bound: refused before it is copied, with the
// request's id where it has one at the top; the server lives on.
TEST(LanguageServer, RefusesJsonNestedTooDeep) {
  auto nest = [](const std::string& open, const std::string& close, size_t levels) {
    std::string s;
    s.reserve(levels * (open.size() + close.size()));
    for (size_t i = 0; i < levels; ++i) s += open;
    for (size_t i = 0; i < levels; ++i) s += close;
    return s;
  };
  struct Case {
    const char* name;
    std::string message;
    json id;
  } cases[] = {
      {"id", R"({"jsonrpc":"2.0","method":"textDocument/hover","id":)" + nest("[", "]", 100000) + "}",
       nullptr},
      {"params of objects",
       R"({"jsonrpc":"2.0","id":7,"method":"textDocument/hover","params":)" + nest(R"({"a":)", "}", 100000) +
           "}",
       7},
      {"params of arrays",
       R"({"jsonrpc":"2.0","id":"x","method":"textDocument/hover","params":)" + nest("[", "]", 1000000) + "}",
       "x"},
      {"notification",
       R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":)" + nest("[", "]", 100000) + "}",
       json()},
  };
  Client c;
  c.initialize();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c.raw("Content-Length: " + std::to_string(k.message.size()) + "\r\n\r\n" + k.message);
    if (k.id.is_null() && std::string(k.name) == "notification") continue;  // ignored, and said on stderr
    json refusal = c.receive();
    EXPECT_EQ(refusal["id"], k.id) << refusal.dump().substr(0, 200);
    EXPECT_EQ(refusal["error"]["code"], -32600);
  }
  EXPECT_EQ(c.request("textDocument/hover", at("file:///none.qa", 0, 0))["result"], nullptr);
  EXPECT_EQ(c.request("shutdown")["result"], nullptr);
}

// One message holds at most 64 MiB and 1,048,576 values: more is refused,
// within a bound on memory, and the session kept.
TEST(LanguageServer, BoundsWhatOneMessageMayHold) {
  std::string values = R"({"jsonrpc":"2.0","id":3,"method":"textDocument/hover","params":[)";
  values.reserve(values.size() + (size_t{64} << 20));
  for (size_t i = 0; i < (size_t{30} << 20); ++i) values += "0,";
  values += "0]}";
  Client c({}, false);
  c.initialize();
  c.raw("Content-Length: " + std::to_string(values.size()) + "\r\n\r\n" + values);
  json refusal = c.receive();
  EXPECT_EQ(refusal["id"], 3);
  EXPECT_EQ(refusal["error"]["code"], -32600);
  EXPECT_NE(refusal["error"]["message"].get<std::string>().find("values"), std::string::npos) << refusal;
  // Over 64 MiB: dropped as it arrives.
  std::string big(size_t{64} << 20, ' ');
  c.raw("Content-Length: " + std::to_string(big.size() + 1) + "\r\n\r\n" + big + " ");
  EXPECT_EQ(c.request("shutdown")["result"], nullptr);
}

// Numbers out of range are malformed, never converted: a request with one
// is refused, a notification ignored, and the session goes on.
TEST(LanguageServer, NumbersOutOfRangeAreMalformed) {
  std::string uri = "file:///numbers.qa";
  Client c;
  c.initialize();
  for (const char* version : {"1e300", "-1e300", "0.5", "18446744073709551615", "\"7\""}) {
    SCOPED_TRACE(version);
    c.send(json::parse(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":)"
                       R"({"uri":"file:///bad.qa","languageId":"quorine","version":)" +
                       std::string(version) + R"(,"text":"end\n"}}})"));
  }
  for (const char* p : {"1e300", "-1e300", "-1", "2.5", "18446744073709551616"}) {
    SCOPED_TRACE(p);
    json params = json::parse(R"({"textDocument":{"uri":")" + uri + R"("},"position":{"line":)" + p +
                              R"(,"character":)" + p + "}}");
    c.open(uri, "end\n");
    EXPECT_EQ(c.request("textDocument/hover", params)["error"]["code"], -32602);
  }
  // The largest version, then a change without one: no overflow.
  // The opens above may each have published diagnostics: the ones of the
  // largest version are waited for (none: a null after ten seconds).
  const int64_t largest = std::numeric_limits<int64_t>::max();
  auto of_largest = [&] {
    return c.next("textDocument/publishDiagnostics", [&](const json& m) {
      return m["params"]["uri"] == uri && m["params"]["version"] == largest;
    });
  };
  c.open(uri, "end\n", largest);
  EXPECT_FALSE(of_largest().is_null());
  c.notify("textDocument/didChange",
           {{"textDocument", {{"uri", uri}}}, {"contentChanges", {{{"text", "end\nend\n"}}}}});
  EXPECT_FALSE(of_largest().is_null());
}

// A change with a malformed part is applied not at all: the text and its
// run stay as they were.
TEST(LanguageServer, AChangeIsAppliedWholeOrNotAtAll) {
  std::string uri = "file:///whole.qa";
  Client c;
  c.initialize();
  c.open(uri, "set 0 1 1\nplsu 0 0 1 1\nend\n");  // cell 0 written: the lint has nothing to say
  EXPECT_EQ(c.diagnostics(uri)["diagnostics"].size(), 1u);
  c.notify(
      "textDocument/didChange",
      {{"textDocument", {{"uri", uri}, {"version", 2}}},
       {"contentChanges", {{{"range", range(1, 0, 4)}, {"text", "plus"}}, {{"range", "x"}, {"text", ""}}}}});
  // Still the old text: "plsu" names no command (its hover is the report),
  // and the hover waits for no run.
  json hover = c.request("textDocument/hover", at(uri, 1, 1))["result"];
  EXPECT_NE(hover["contents"]["value"].get<std::string>().find("\"plsu\" is not a command"),
            std::string::npos)
      << hover;
  c.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", 3}}},
                                      {"contentChanges", {{{"range", range(1, 0, 4)}, {"text", "plus"}}}}});
  json d = c.diagnostics(uri);
  EXPECT_EQ(d["version"], 3);
  EXPECT_EQ(d["diagnostics"], json::array());
}

// Names with bytes the core escapes in its reports: the diagnostics are
// still at their words, their text without the name.
TEST(LanguageServer, NamesTheCoreEscapesAreMatched) {
  Scratch scratch;
  Client c;
  c.initialize();
  for (const char* name : {"caf\xc3\xa9.qa", "tab\there.qa", " blank.qa"}) {
    SCOPED_TRACE(name);
    std::string program = "set 0 1 1\nplsu 0 0 1 1\nend\n";
    std::string path = scratch.write(name, program);
    std::string uri = "file://" + path;
    c.open(uri, program);
    json d = c.diagnostics(uri)["diagnostics"];
    ASSERT_EQ(d.size(), 1u) << d;
    EXPECT_EQ(d[0]["range"], range(1, 0, 4));
    EXPECT_EQ(d[0]["message"], qrvm_reports(path, "").at(0));
  }
}

// An unknown option is written escaped: no control byte reaches the
// terminal.
TEST(LanguageServer, UnknownOptionsAreEscaped) {
  Launch how;
  how.argv = {QRVM_LSP_PATH, "--\x1b]0;x\x07"};
  Outcome o = launch(how);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "qrvm-lsp: unknown option \"--\\x1b]0;x\\x07\" (qrvm-lsp --help tells more)\n");
}

// The console input is read up to 16 MiB, with a warning when there was
// more: a file in /proc that never ends, a large file.
TEST(LanguageServer, TheConsoleInputIsReadUpToABound) {
  Scratch scratch;
  fs::create_symlink("/proc/self/pagemap", scratch.dir / "pagemap.in");
  scratch.write("large.in", std::string((size_t{16} << 20) + 1, '1'));
  Client c;
  c.initialize();
  for (const char* name : {"pagemap", "large"}) {
    SCOPED_TRACE(name);
    std::string program = "get 0 1\nend\n";
    std::string uri = "file://" + scratch.write(std::string(name) + ".qa", program);
    c.open(uri, program);
    json d = c.diagnostics(uri)["diagnostics"];
    ASSERT_FALSE(d.empty());
    json cut = d.back();
    EXPECT_EQ(cut["severity"], 2);
    EXPECT_EQ(cut["message"],
              "the console input file is longer than 16777216 bytes: the run read its first "
              "16777216 bytes only");
  }
  EXPECT_EQ(c.request("shutdown")["result"], nullptr);
}

// Small stacks: no large buffer on the stack, and the nesting limit
// fitted where the run happens.
TEST(LanguageServer, SmallStacksEndInAReportNeverACrash) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "while 1 0 equ 0 ";
  deep += "end\n";
  for (rlim_t kib : {96, 128, 160, 200, 210, 256, 512}) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    Client c({}, false, kib * 1024);
    c.initialize();
    c.open("file:///deep.qa", deep);
    json d = c.diagnostics("file:///deep.qa")["diagnostics"];
    ASSERT_EQ(d.size(), 1u) << d;
    EXPECT_NE(d[0]["message"].get<std::string>().find("control commands inside one another"),
              std::string::npos)
        << d;
    EXPECT_EQ(d[0]["source"], "qrvm");
    EXPECT_EQ(c.request("shutdown")["result"], nullptr);
  }
}

// The children of a process, as the system lists them.
std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; list >> child;) children.push_back(child);
  return children;
}

// A run that cannot end by itself (here: stopped) is killed after its
// time and its grace: it still says where it was.
TEST(LanguageServer, AKilledRunSaysWhereItWas) {
  if (!fs::exists("/proc/self/task/" + std::to_string(getpid()) + "/children"))
    GTEST_SKIP() << "the system does not list a process's children";
  std::string program = "set 0 0 1\nwhile 1 0 equ 1 set\n";
  for (int i = 0; i < 2000000; ++i) program += "2 0 1\n";
  Client c({"--time-limit=300"});
  c.initialize();
  c.open("file:///stopped.qa", program);
  std::vector<pid_t> children;
  for (int i = 0; i < 1000 && children.empty(); ++i) {
    usleep(10 * 1000);
    children = children_of(c.pid());
  }
  ASSERT_EQ(children.size(), 1u);
  usleep(100 * 1000);  // well into its passes
  kill(children[0], SIGSTOP);
  json d = c.diagnostics("file:///stopped.qa")["diagnostics"];
  ASSERT_EQ(d.size(), 1u) << d;
  EXPECT_EQ(d[0]["range"]["start"]["line"], 1) << d;
  EXPECT_EQ(
      d[0]["message"].get<std::string>().find("the run did not finish within 300 ms: it was here, in pass "),
      0u)
      << d;
}

}  // namespace
