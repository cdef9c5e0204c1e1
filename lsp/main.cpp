// qrvm-lsp: the language server of Quorine Assembly on standard input and
// output.
#include <malloc.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "machine.h"
#include "output.h"
#include "server.h"
#include "visible.h"

namespace {

constexpr const char* kUsage =
    "Usage: qrvm-lsp [--stdio] [--debounce=MS] [--time-limit=MS] [--no-run]\n"
    "Serves the language server protocol on standard input and output for Quorine\n"
    "Assembly: each document is run as qrvm runs it, and its reports, hovers,\n"
    "completion and semantic tokens come from that run.\n"
    "\n"
    "  --stdio          the transport (the only one, and the default)\n"
    "  --debounce=MS    run a changed document once it has rested MS milliseconds (250)\n"
    "  --time-limit=MS  stop a run after MS milliseconds and say so (2000)\n"
    "  --no-run         run no document (for a workspace the editor does not trust)\n"
    "  --help           print this text and exit\n"
    "  --version        print the version and exit\n";

// Takes a whole decimal number from 0 to 3600000, an hour: "--debounce=250" stores 250, while
// "--debounce=", "--debounce=5s" and "--debounce=-1" return false and leave `value` as it was.
bool milliseconds(std::string_view arg, std::string_view option, int& value) {
  if (arg.substr(0, option.size()) != option) return false;
  std::string_view digits = arg.substr(option.size());
  int v = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() || v < 0 || v > 3600000)
    return false;
  value = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  prepare_process(argv);
  set_program_name("qrvm-lsp");
  // Blocks of a megabyte or more are mapped each for itself and given back
  // when freed (the threshold otherwise grows with the blocks freed, and
  // the heap keeps a long document's old copies): a run's fork copies the
  // page tables of all the server holds.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // A client that has gone is seen as a failed write, not a signal.
  signal(SIGPIPE, SIG_IGN);
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("qrvm-lsp %s\n%s\n", kVersion, kBanner[0]);
      return 0;
    }
    if (a == "--no-run") {
      settings.no_run = true;
      continue;
    }
    if (a == "--stdio" || milliseconds(a, "--debounce=", settings.debounce_milliseconds) ||
        milliseconds(a, "--time-limit=", settings.limits.milliseconds))
      continue;
    // Escaped: no byte of it reaches the terminal raw.
    std::string line = "qrvm-lsp: unknown option \"" + visible(a) + "\" (qrvm-lsp --help tells more)\n";
    std::fputs(line.c_str(), stderr);
    return 2;
  }
  return Server(0, 1, settings).serve();
}
