// Runs an analysis in a child process, so that no program can take the
// server down: the child runs the core on the document and sends its
// result over a pipe, its tokens through memory shared with it, its
// reports go to a memory file, and the server kills it when it overstays
// its time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  // Kills the child if it still runs, and waits for its end.
  void reap();
  // Memory for a run's tokens, `count` at most, that no analysis holds:
  // one kept from an earlier run (its pages are there already), or new.
  struct Region {
    std::shared_ptr<Token> tokens;  // room for kMaxTokens
    size_t ready = 0;               // the bytes whose pages are made
  };
  std::shared_ptr<Token> free_tokens(size_t count);
  bool add_region(size_t bytes);
  static void make_ready(Region& r, size_t bytes);
  pid_t pid_ = -1;
  std::vector<pid_t> ending_;  // children that sent their result, not waited for yet
  int fd_ = -1;
  int stderr_fd_ = -1;
  std::string received_;
  Clock::time_point deadline_;
  SharedPlace* place_ = nullptr;  // shared with the child
  // Shared memory for tokens, each room for kMaxTokens; the analyses hold
  // those of their runs, and the child of the run going on `tokens_`.
  std::vector<Region> regions_;
  std::shared_ptr<Token> tokens_;
};
