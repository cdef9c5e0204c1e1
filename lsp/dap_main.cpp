// qrvm-dap: the debug adapter of Quorine Assembly on standard input and
// output (dap.h).
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "dap.h"
#include "machine.h"
#include "output.h"
#include "visible.h"

namespace {

constexpr const char* kUsage =
    "Usage: qrvm-dap [--stdio] [--recorder-bytes=N]\n"
    "Serves the debug adapter protocol on standard input and output for Quorine\n"
    "Assembly: a launched program runs as qrvm runs it, stopping at breakpoints\n"
    "and steps, and steps back over the commands it has run.\n"
    "\n"
    "  --stdio          the transport (the only one, and the default)\n"
    "  --recorder-bytes=N  keep the steps recorded in N bytes at most (64 MiB)\n"
    "  --help           print this text and exit\n"
    "  --version        print the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
  prepare_process(argv);
  set_program_name("qrvm-dap");
  // A client that has gone is seen as a failed write, not a signal.
  signal(SIGPIPE, SIG_IGN);
  DapLimits limits;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--stdio") continue;
    if (a.substr(0, 17) == "--recorder-bytes=") {
      std::string_view digits = a.substr(17);
      auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), limits.recorder_bytes);
      if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
          limits.recorder_bytes >= 1024)
        continue;
    }
    if (a == "--version") {
      std::printf("qrvm-dap %s\n%s\n", kVersion, kBanner[0]);
      return 0;
    }
    // Escaped: no byte of it reaches the terminal raw.
    std::string line = "qrvm-dap: unknown option \"" + visible(a) + "\" (qrvm-dap --help tells more)\n";
    std::fputs(line.c_str(), stderr);
    return 2;
  }
  return Adapter(0, 1, limits).serve();
}
