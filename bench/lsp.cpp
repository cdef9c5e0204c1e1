// Times the language server on a program: opens it, then changes one line
// and takes the time from the change to its diagnostics, then the time
// from a request for the semantic tokens to their answer. The server runs
// with no debounce and no time limit that could stop the run. Prints
// "CHANGE_SECONDS TOKENS_SECONDS TOKENS".
//
//   lsp QRVM_LSP FILE
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int to_server = -1, from_server = -1;
std::string received;

// The text as a JSON string.
std::string quoted(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += c;
    } else if (c == '\n') {
      q += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      q += hex;
    } else {
      q += c;
    }
  }
  return q + "\"";
}

void send(const std::string& body) {
  std::string message = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  for (size_t done = 0; done < message.size();) {
    ssize_t n = ::write(to_server, message.data() + done, message.size() - done);
    if (n <= 0) {
      std::fprintf(stderr, "lsp: the server stopped reading\n");
      std::exit(1);
    }
    done += static_cast<size_t>(n);
  }
}

// The body of the next message. Read as a client that knows the length
// from the header would read it: into room made for all of it at once,
// a megabyte at a time, and not copied again.
std::string receive() {
  for (;;) {
    size_t head = received.find("\r\n\r\n");
    if (head != std::string::npos) {
      size_t length = std::stoul(received.substr(received.find(':') + 1));
      size_t end = head + 4 + length;
      if (received.size() >= end) {
        std::string rest = received.substr(end);
        received.resize(end);
        received.erase(0, head + 4);
        std::string body = std::move(received);
        received = std::move(rest);
        return body;
      }
      received.reserve(end);
    }
    pollfd p{from_server, POLLIN, 0};
    constexpr size_t kChunk = 1 << 20;
    size_t have = received.size();
    received.resize(have + kChunk);
    ssize_t n = poll(&p, 1, 600000) > 0 ? ::read(from_server, received.data() + have, kChunk) : 0;
    if (n <= 0) {
      std::fprintf(stderr, "lsp: the server sent nothing more\n");
      std::exit(1);
    }
    received.resize(have + static_cast<size_t>(n));
  }
}

// Waits for a message whose body holds `mark`.
std::string await(const std::string& mark) {
  for (;;) {
    std::string body = receive();
    if (body.find(mark) != std::string::npos) return body;
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lsp QRVM_LSP FILE\n");
    return 2;
  }
  std::ifstream file(argv[2], std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  std::string text = bytes.str();
  int in[2], out[2];
  if (pipe(in) || pipe(out)) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    execl(argv[1], argv[1], "--debounce=0", "--time-limit=600000", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  to_server = in[1];
  from_server = out[0];
  std::signal(SIGPIPE, SIG_IGN);

  const std::string uri = "\"file:///bench.qa\"";
  send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}})");
  await(R"("id":1)");
  send(R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
  send(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":)" + uri +
       R"(,"languageId":"quorine","version":1,"text":)" + quoted(text) + "}}}");
  await("publishDiagnostics");
  // The change: the first line written again with another value.
  std::string change =
      R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":)" + uri +
      R"(,"version":2},"contentChanges":[{"range":{"start":{"line":0,"character":0},)" +
      R"("end":{"line":0,"character":0}},"text":"set 9 7 1 "}]}})";
  auto start = std::chrono::steady_clock::now();
  send(change);
  await("publishDiagnostics");
  double change_seconds = seconds_since(start);
  start = std::chrono::steady_clock::now();
  send(
      R"({"jsonrpc":"2.0","id":2,"method":"textDocument/semanticTokens/full","params":{"textDocument":{"uri":)" +
      uri + "}}}");
  std::string tokens = await(R"("id":2)");
  double tokens_seconds = seconds_since(start);
  size_t numbers = 0;  // five a token
  for (char c : tokens) numbers += c == ',';
  send(R"({"jsonrpc":"2.0","id":3,"method":"shutdown"})");
  await(R"("id":3)");
  send(R"({"jsonrpc":"2.0","method":"exit"})");
  close(to_server);
  waitpid(pid, nullptr, 0);
  std::printf("%.4f %.4f %zu\n", change_seconds, tokens_seconds, (numbers + 1) / 5);
  return 0;
}
