/*
 * Runs a program as a child process and collects its output, exit status and peak memory; two
 * small helpers build text for tests to compare or print. launch wires three pipes to the child,
 * then feeds its input and drains both outputs from one poll loop, so that neither side stalls on
 * a full pipe. The child is reaped after that loop, once its input is closed.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "machine.h"

namespace {

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

Outcome launch(const Launch& how) {
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) {
    std::perror("pipe");
    return {};
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    if (!how.stdout_path.empty()) {
      int fd = open(how.stdout_path.c_str(), O_WRONLY);
      dup2(fd, 1);
    } else {
      dup2(out[1], 1);
    }
    dup2(err[1], 2);
    // The child must drop its copy of in[1] too, or it would hold its own input open and wait for
    // an end that cannot come.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // An ignored signal stays ignored across fork and exec, and an earlier launch leaves SIGPIPE
    // ignored in this process.
    signal(SIGPIPE, SIG_DFL);
    if (how.stack_kib > 0) {
      rlimit limit{static_cast<rlim_t>(how.stack_kib) * 1024, static_cast<rlim_t>(how.stack_kib) * 1024};
      setrlimit(RLIMIT_STACK, &limit);
    }
    alarm(how.timeout_seconds);  // survives exec: a hang ends as SIGALRM
    std::vector<char*> args;
    for (const std::string& a : how.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::perror(args[0]);
    // _exit skips flushing stdio buffers copied from the parent, whose pending output would
    // otherwise appear twice.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  set_nonblocking(in[1]);
  set_nonblocking(out[0]);
  set_nonblocking(err[0]);

  Outcome result;
  std::string chunk(64 * 1024, '\0');
  size_t chunk_pos = 0, chunk_end = 0;
  size_t input_pos = 0;
  bool input_open = true, out_open = true, err_open = true;
  auto next_input = [&]() -> bool {  // refills `chunk` with pending input
    if (chunk_pos < chunk_end) return true;
    if (how.produce) {
      chunk_end = how.produce(chunk.data(), chunk.size());
    } else {
      chunk_end = std::min(chunk.size(), how.input.size() - input_pos);
      how.input.copy(chunk.data(), chunk_end, input_pos);
      input_pos += chunk_end;
    }
    chunk_pos = 0;
    return chunk_end > 0;
  };
  signal(SIGPIPE, SIG_IGN);
  while (out_open || err_open) {
    if (input_open && !next_input()) {
      close(in[1]);
      input_open = false;
    }
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    // poll skips a negative descriptor and sets its revents to 0, so the indexes can stay fixed.
    if (!out_open) fds[0].fd = -1;
    if (!err_open) fds[1].fd = -1;
    if (!input_open) fds[2].fd = -1;
    if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
    if (fds[2].revents) {
      ssize_t n = write(in[1], chunk.data() + chunk_pos, chunk_end - chunk_pos);
      if (n > 0) {
        chunk_pos += n;
      } else if (n < 0 && errno != EAGAIN) {  // the child stopped reading
        close(in[1]);
        input_open = false;
      }
    }
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      // Any event counts: a hang-up without data still needs the read that returns 0 and closes
      // the stream.
      if (!fds[i].revents) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, n);
      } else if (n == 0 || errno != EAGAIN) {
        close(fds[i].fd);
        (i == 0 ? out_open : err_open) = false;
      }
    }
    // Zero turns this off. After the close, the child's next write raises SIGPIPE, which by
    // default ends it with status 128 + 13 = 141.
    if (out_open && how.close_stdout_after && result.out.size() >= how.close_stdout_after) {
      close(out[0]);
      out_open = false;
    }
  }
  // A child still reading its input would otherwise never see the end of it, and wait4 would
  // block.
  if (input_open) close(in[1]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.status = 128 + WTERMSIG(status);
    result.timed_out = WTERMSIG(status) == SIGALRM;
  }
  return result;
}

std::string visible(const std::string& bytes) {
  std::string s;
  // Unsigned, the byte 0xc3 prints as \xc3; a negative char would widen to ffffffc3 before
  // formatting.
  for (unsigned char c : bytes) {
    switch (c) {
      case '\n': s += "\\n\n"; break;
      case '\t': s += "\\t"; break;
      case '\r': s += "\\r"; break;
      case '\\': s += "\\\\"; break;
      default:
        if (c < 32 || c >= 127) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          s += hex;
        } else {
          s += static_cast<char>(c);
        }
    }
  }
  return s;
}

std::string banner_output() {
  std::string s;
  for (const char* line : kBanner) s += std::string(line) + "\n";
  return s;
}
