// libFuzzer target: the real input path. Runs each input as qrvm and as
// qrasm would (like fuzz_qrvm), once from memory and once through real
// descriptors: the program from a memfd read in blocks of 1 to 64 bytes,
// console input (and qrasm's whole input) from a sequenced-packet socket
// fed by a writer thread in packets of 1 to 16 bytes, so that every read
// returns short, at a size the input chooses; the output goes to standard
// output, a non-blocking pipe of one page that a thread drains, so that
// writes meet a full pipe and wait. Both runs must print the same bytes and
// end with the same status.
//
// Input: two bytes choosing the block and packet sizes, then the program,
// then, after a "\n%%\n" separator, console input.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "loop.h"
#include "machine.h"
#include "output.h"
#include "report.h"
#include "run.h"

// Host commands are never run.
int host_system(const char*) { return 0; }

namespace {

std::string printed;
void capture(const char* data, size_t size) { printed.append(data, size); }

// Standard output, the status, and the report of a failure: the places it
// names come from the bytes in memory in one run and are worked out again
// from the descriptor in the other, so they must agree too.
struct Result {
  std::string out;
  int status;
  std::string report;
  bool operator==(const Result&) const = default;
};

// The text a note quotes is what the block held where reading stopped,
// which depends on the block size: it is left out.
std::string report_of(int status) {
  if (status == 0) return "";
  std::string report = failure_report();
  size_t from = report.find("reading stopped at \"");
  size_t to = report.find("\", which", from);
  if (from != std::string::npos && to != std::string::npos) report.erase(from, to - from);
  return report;
}

Result run_with(Stream& commands, Stream& console, Loop kind) {
  reset_machine();
  printed.clear();
  set_output_sink(capture);
  bind_streams(commands, console);
  int status = read_execute(kind, false);
  flush_output();
  return {printed, status, report_of(status)};
}

// Standard output on a small non-blocking pipe while it lives; what was
// written comes back from finish().
class OutputPipe {
 public:
  OutputPipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    saved_ = dup(STDOUT_FILENO);
    if (saved_ < 0 || dup2(fds[1], STDOUT_FILENO) < 0) std::abort();
    close(fds[1]);
    read_end_ = fds[0];
    reader_ = std::thread([this] {
      char buffer[1024];
      for (ssize_t n; (n = read(read_end_, buffer, sizeof buffer)) != 0;) {
        if (n > 0) out_.append(buffer, static_cast<size_t>(n));
        usleep(50);  // a slow reader: a burst of output fills the pipe and waits
      }
    });
  }
  std::string finish() {
    dup2(saved_, STDOUT_FILENO);  // the last write end: the reader sees the end
    close(saved_);
    reader_.join();
    close(read_end_);
    return out_;
  }

 private:
  int saved_ = -1, read_end_ = -1;
  std::string out_;
  std::thread reader_;
};

Result run_on_descriptors(Stream& commands, Stream& console, Loop kind) {
  reset_machine();
  set_output_sink(nullptr);
  OutputPipe out;
  bind_streams(commands, console);
  int status = read_execute(kind, false);
  flush_output();
  return {out.finish(), status, report_of(status)};
}

// A memfd holding the bytes, at offset 0.
int memfd_with(std::string_view bytes) {
  int fd = memfd_create("program", MFD_CLOEXEC);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    std::abort();
  }
  return fd;
}

// A socket whose reads return the bytes in packets of 1 to `largest`
// bytes, sizes drawn from `seed`, then the end of input.
class PacketFeed {
 public:
  PacketFeed(std::string_view bytes, size_t largest, uint32_t seed) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    read_end_ = fds[0];
    writer_ = std::thread([bytes, largest, seed, fd = fds[1]]() mutable {
      for (size_t at = 0; at < bytes.size();) {
        seed = seed * 1103515245 + 12345;
        size_t n = std::min<size_t>(1 + (seed >> 16) % largest, bytes.size() - at);
        if (send(fd, bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;  // reader gone
        at += n;
      }
      close(fd);
    });
  }
  ~PacketFeed() {
    close(read_end_);  // a writer still sending fails and ends
    writer_.join();
  }
  int fd() const { return read_end_; }

 private:
  int read_end_;
  std::thread writer_;
};

// The hint after a word that is no command may weigh the words after it
// on its line, which a stream read in pieces may not hold yet when the
// reading stops there: where the two runs differ, that hint is left out.
Result without_word_hint(Result r) {
  const std::string_view lead = "is not a command";
  size_t at = r.report.find(lead);
  if (at == std::string::npos) return r;
  size_t hint = at + lead.size();
  size_t line_end = r.report.find('\n', hint);
  r.report.erase(hint, line_end == std::string::npos ? std::string::npos : line_end - hint);
  return r;
}

bool agree(const Result& memory, const Result& descriptors) {
  return memory == descriptors || without_word_hint(memory) == without_word_hint(descriptors);
}

// The two runs, for the one who reads the finding.
void differ(const Result& memory, const Result& descriptors) {
  std::fprintf(stderr, "from memory: status %d, report:\n%s\nthrough descriptors: status %d, report:\n%s\n",
               memory.status, memory.report.c_str(), descriptors.status, descriptors.report.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t block = 1 + data[0] % 64;
  size_t packet = 1 + data[1] % 16;
  uint32_t seed = data[0] * 256u + data[1];
  std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  size_t split = input.find("\n%%\n");
  std::string_view program = input.substr(0, split);
  std::string_view typed = split == std::string_view::npos ? "" : input.substr(split + 4);

  Result from_memory, from_descriptors;
  {
    Stream source, console;
    source.assign(program);
    console.assign(typed);
    from_memory = run_with(source, console, Loop::file);
  }
  {
    int fd = memfd_with(program);
    PacketFeed feed(typed, packet, seed);
    Stream source, console;
    source.attach(fd, block);
    console.attach(feed.fd(), 16);
    from_descriptors = run_on_descriptors(source, console, Loop::file);
    close(fd);
  }
  if (!agree(from_memory, from_descriptors)) differ(from_memory, from_descriptors);

  {
    Stream both;
    both.assign(input);
    from_memory = run_with(both, both, Loop::prompt);
  }
  {
    PacketFeed feed(input, packet, seed);
    Stream both;
    both.attach(feed.fd(), 16);
    from_descriptors = run_on_descriptors(both, both, Loop::prompt);
  }
  if (!agree(from_memory, from_descriptors)) differ(from_memory, from_descriptors);
  return 0;
}
