#include "runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <nlohmann/json.hpp>

namespace {

// The child has this long after its own bound to send its result.
constexpr int kGraceMilliseconds = 1000;
// Standard error kept from a run, at most.
constexpr size_t kMaxStderr = 1 << 20;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

[[noreturn]] void run_child(int result, int stderr_fd, const std::string& text, const std::string& input,
                            const std::string& name, const Limits& limits, SharedRun shared) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 ||
      dup2(stderr_fd, STDERR_FILENO) < 0)
    std::_Exit(1);
  analyze_and_exit(text, input, name, limits, result, shared);
}

constexpr size_t kTokenBytes = kMaxTokens * sizeof(Token);

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older systems refuse it, and the pages come as they are touched
#endif

}  // namespace

bool Runner::start(const std::string& text, const std::string& input, const std::string& name,
                   const Limits& limits, std::string& error) {
  cancel();
  std::erase_if(ending_, [](pid_t p) { return waitpid(p, nullptr, WNOHANG) != 0; });
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  int stderr_fd = memfd_create("qrvm-lsp-stderr", MFD_CLOEXEC);
  if (stderr_fd < 0) {
    error = std::string("cannot make a memory file: ") + std::strerror(errno);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return false;
  }
  if (!place_) {
    void* shared =
        mmap(nullptr, sizeof(SharedPlace), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared != MAP_FAILED) place_ = new (shared) SharedPlace;
  }
  if (place_) *place_ = SharedPlace{};
  // Words and the blanks between them take two bytes each at least.
  tokens_ = free_tokens(std::min(kMaxTokens, text.size() / 2 + 1));
  if (!tokens_) {
    error = std::string("cannot map memory for a run: ") + std::strerror(errno);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::close(stderr_fd);
    return false;
  }
  pid_t pid = fork();
  if (pid == 0)
    run_child(pipe_fds[1], stderr_fd, text, input, name, limits, SharedRun{place_, tokens_.get()});
  ::close(pipe_fds[1]);
  if (pid < 0) {
    error = std::string("cannot start a process: ") + std::strerror(errno);
    ::close(pipe_fds[0]);
    ::close(stderr_fd);
    tokens_.reset();
    return false;
  }
  fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  pid_ = pid;
  fd_ = pipe_fds[0];
  stderr_fd_ = stderr_fd;
  received_.clear();
  deadline_ = Clock::now() + std::chrono::milliseconds(limits.milliseconds + kGraceMilliseconds);
  return true;
}

int Runner::milliseconds_left() const {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  // The cast cuts off the fraction and 1 makes up for it: 0.4 ms left gives 1, so the caller does
  // not wake early and spin.
  return left < 0 ? 0 : static_cast<int>(left) + 1;
}

std::optional<Analysis> Runner::step() {
  if (!busy()) return std::nullopt;
  for (;;) {
    // Read straight into what was received: no buffer on the stack.
    constexpr size_t kChunk = 1 << 16;
    size_t have = received_.size();
    received_.resize(have + kChunk);
    ssize_t n = ::read(fd_, received_.data() + have, kChunk);
    received_.resize(have + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Clock::now() < deadline_) return std::nullopt;
      return collect(true);
    }
    return collect(false);  // the end of the pipe, or an error on it
  }
}

Runner::~Runner() {
  cancel();
  for (pid_t p : ending_)
    while (waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
    }
  if (place_) munmap(place_, sizeof(SharedPlace));
}

void Runner::reap() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

void Runner::cancel() {
  reap();
  close_fd(fd_);
  close_fd(stderr_fd_);
  received_.clear();
  tokens_.reset();
}

std::shared_ptr<Token> Runner::free_tokens(size_t count) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t bytes = std::min(kTokenBytes, (count * sizeof(Token) + page - 1) / page * page);
  // The first run makes two: while an analysis holds the tokens of one
  // run, the next run writes to the other. Free ones beyond two are given
  // back.
  if (regions_.empty() && !(add_region(bytes) && add_region(bytes))) return nullptr;
  int free = 0;
  std::erase_if(regions_, [&](const Region& r) { return r.tokens.use_count() == 1 && ++free > 2; });
  auto it = std::find_if(regions_.begin(), regions_.end(),
                         [](const Region& r) { return r.tokens.use_count() == 1; });
  if (it == regions_.end()) {
    if (!add_region(bytes)) return nullptr;
    it = regions_.end() - 1;
  }
  make_ready(*it, bytes);
  return it->tokens;
}

bool Runner::add_region(size_t bytes) {
  void* m =
      mmap(nullptr, kTokenBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) return false;
  regions_.push_back(
      {std::shared_ptr<Token>(static_cast<Token*>(m), [](Token* t) { munmap(t, kTokenBytes); })});
  make_ready(regions_.back(), bytes);
  return true;
}

// The pages a run may write, made now: in a new region each page costs a
// fault in the child and another in the server, taken one at a time.
void Runner::make_ready(Region& r, size_t bytes) {
  if (r.ready >= bytes) return;
  char* base = reinterpret_cast<char*>(r.tokens.get());
  if (madvise(base + r.ready, bytes - r.ready, MADV_POPULATE_WRITE) == 0) r.ready = bytes;
}

Analysis Runner::collect(bool overdue) {
  Analysis a;
  a.ending = overdue ? Ending::timed_out : Ending::crashed;
  if (place_) {  // where the run was when it ended, or was ended
    a.last_offset = place_->offset;
    a.last_length = place_->length;
    a.last_pass = place_->pass;
    a.last_loop = place_->loop;
  }
  size_t newline = received_.find('\n');
  if (!overdue && newline != std::string::npos) {
    try {
      size_t count = 0;
      Analysis sent = analysis_from_json(nlohmann::json::parse(received_.substr(0, newline)), count);
      // The child wrote everything before it closed the pipe: it is only
      // ending now, and is waited for later.
      kill(pid_, SIGKILL);
      ending_.push_back(pid_);
      pid_ = -1;
      sent.tokens.share(tokens_, count);
      a = std::move(sent);
    } catch (const std::exception&) {
      // A result cut short: the child died while sending it.
    }
  }
  struct stat st;
  if (fstat(stderr_fd_, &st) == 0 && st.st_size > 0) {
    a.stderr_text.resize(std::min<size_t>(static_cast<size_t>(st.st_size), kMaxStderr));
    ssize_t n = pread(stderr_fd_, a.stderr_text.data(), a.stderr_text.size(), 0);
    a.stderr_text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  cancel();
  return a;
}
