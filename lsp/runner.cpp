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
                            const std::string& name, const Limits& limits, SharedPlace* place) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 ||
      dup2(stderr_fd, STDERR_FILENO) < 0)
    std::_Exit(1);
  analyze_and_exit(text, input, name, limits, result, place);
}

}  // namespace

bool Runner::start(const std::string& text, const std::string& input, const std::string& name,
                   const Limits& limits, std::string& error) {
  cancel();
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
  pid_t pid = fork();
  if (pid == 0) run_child(pipe_fds[1], stderr_fd, text, input, name, limits, place_);
  ::close(pipe_fds[1]);
  if (pid < 0) {
    error = std::string("cannot start a process: ") + std::strerror(errno);
    ::close(pipe_fds[0]);
    ::close(stderr_fd);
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
  if (place_) munmap(place_, sizeof(SharedPlace));
}

void Runner::cancel() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  close_fd(fd_);
  close_fd(stderr_fd_);
  received_.clear();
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
      Analysis sent = analysis_from_json(nlohmann::json::parse(received_.substr(0, newline)));
      size_t count = sent.tokens.size();
      size_t bytes = received_.size() - newline - 1;
      if (bytes / sizeof(Token) == count && bytes % sizeof(Token) == 0) {
        if (bytes > 0)
          std::memcpy(static_cast<void*>(sent.tokens.data()), received_.data() + newline + 1, bytes);
        a = std::move(sent);
      }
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
