// Runs an analysis in a child process, so that no program can take the
// server down: the child runs the core on the document and sends its
// result over a pipe, its reports go to a memory file, and the server
// kills it when it overstays its time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "analysis.h"

class Runner {
 public:
  using Clock = std::chrono::steady_clock;
  ~Runner();

  // Starts a run (ending one still going); false when no process could be
  // made, with the reason in `error`.
  bool start(const std::string& text, const std::string& input, const std::string& name, const Limits& limits,
             std::string& error);
  bool busy() const { return pid_ > 0; }
  // The descriptor to wait on while busy, and how long the run has left.
  int fd() const { return fd_; }
  int milliseconds_left() const;
  // Reads what the child sent; once the run is over (or overdue: then it
  // is killed), its result.
  std::optional<Analysis> step();
  void cancel();

 private:
  Analysis collect(bool overdue);
  pid_t pid_ = -1;
  int fd_ = -1;
  int stderr_fd_ = -1;
  std::string received_;
  Clock::time_point deadline_;
  SharedPlace* place_ = nullptr;  // shared with the child
};
