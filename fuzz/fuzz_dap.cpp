// libFuzzer target: the debug adapter fed what a client sends (framing,
// JSON, requests), its answers discarded. The input is a program, a NUL
// byte, then the session: the program is written to program.qa in a
// directory of the fuzzer's own, where a session's launch finds it, and
// is run for real in the adapter's thread.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  static int in = memfd_create("fuzz-dap-input", MFD_CLOEXEC);
  static bool moved = [] {
    char dir[] = "/tmp/qrvm-fuzz-dap.XXXXXX";
    return mkdtemp(dir) && chdir(dir) == 0;
  }();
  if (!moved) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(data, 0, size);
  size_t program = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : 0;
  size_t session = nul ? program + 1 : 0;
  int file = open("program.qa", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0 || write(file, text, program) != static_cast<ssize_t>(program)) {
    if (file >= 0) close(file);
    return 0;
  }
  close(file);
  if (ftruncate(in, 0) != 0 ||
      pwrite(in, text + session, size - session, 0) != static_cast<ssize_t>(size - session))
    return 0;
  lseek(in, 0, SEEK_SET);
  DapLimits limits;
  limits.recorder_bytes = 4096;  // small enough that steps are dropped
  limits.output_bytes = 4096;
  Adapter(in, out, limits).serve();
  return 0;
}
