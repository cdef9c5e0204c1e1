// libFuzzer target: the language server fed the fuzz input as what a client
// sends (framing, JSON, requests on documents and their edits), its
// answers discarded. Documents are run in-process, so that hovers,
// completion, tokens and diagnostics are made from real runs; an input
// whose last byte is 0x01 is served as --no-run serves it.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  static int in = memfd_create("fuzz-lsp-input", MFD_CLOEXEC);
  if (ftruncate(in, 0) != 0 || pwrite(in, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  lseek(in, 0, SEEK_SET);
  Settings settings;
  settings.debounce_milliseconds = 0;
  settings.limits.milliseconds = 1000;
  settings.in_process = true;
  settings.no_run = size > 0 && data[size - 1] == 0x01;
  Server(in, out, settings).serve();
  return 0;
}
