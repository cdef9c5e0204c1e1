// The programs in a hostile environment, as real processes: endless
// input, little memory, closed or broken descriptors, non-blocking pipes,
// a small stack. Each ends with a clear outcome: the language's output and
// status, or a failure with its reason on standard error; never a crash,
// a hang, or a failure reported as success.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "process.h"

namespace {

// The plain-iostreams build is the baseline the buffered reader and writer
// are measured against: the standard streams read and print as they do,
// keeping every digit of a number, allocating as they go, and taking a
// read error or EAGAIN for the end of input.
#ifdef QRVM_IOSTREAMS
#define SKIP_ON_IOSTREAMS() GTEST_SKIP() << "the plain-iostreams reader and writer are the standard streams"
#else
#define SKIP_ON_IOSTREAMS() (void)0
#endif

const std::string kStopped = "QrVM Stopped\n";
const std::string kFailed = "QrVM Terminated by an error\n";
const std::string kUnreadable = "Invalid operation\n" + kFailed;

// The files written, removed as the process ends.
struct Written {
  std::vector<std::string> paths;
  ~Written() {
    for (const std::string& p : paths) unlink(p.c_str());
  }
} written;

// In a file of this process's own: tests run in parallel, each in a
// process.
std::string write_file(const std::string& name, const std::string& text) {
  std::string path = testing::TempDir() + "hostile-" + std::to_string(getpid()) + "-" + name;
  written.paths.push_back(path);
  FILE* f = std::fopen(path.c_str(), "w");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return path;
}

// Runs `script` in /bin/sh with $0 = qrvm, $1 = qrasm and the arguments.
Outcome shell(const std::string& script, const std::string& input = "", std::vector<std::string> args = {}) {
  Launch how;
  how.argv = {"/bin/sh", "-c", script, QRVM_PATH, QRASM_PATH};
  how.argv.insert(how.argv.end(), args.begin(), args.end());
  how.input = input;
  return launch(how);
}

// `text` `times` times over, then `tail`, as standard input.
std::function<size_t(char*, size_t)> repeat(std::string text, long times, std::string tail) {
  auto left = std::make_shared<long>(times);
  auto pending = std::make_shared<std::string>();
  return [=](char* buffer, size_t size) -> size_t {
    while (pending->size() < size && *left > 0) {
      pending->append(text);
      if (--*left == 0) pending->append(tail);
    }
    size_t n = std::min(size, pending->size());
    pending->copy(buffer, n);
    pending->erase(0, n);
    return n;
  };
}

TEST(HostileTest, EndlessDigitsAreReadInConstantMemory) {
  SKIP_ON_IOSTREAMS();
  std::string program = write_file("getf.qa", "get 0 3 put 0 3 end\n");
  Launch how;
  how.argv = {QRVM_PATH, program};
  how.input = "1e39\n";
  Outcome small = launch(how);
  ASSERT_EQ(small.out, banner_output() + "3.40282e+38\n" + kStopped);
  // 256 MiB of digits (too large a float: the largest), alone and with a
  // fraction after them.
  for (const char* tail : {"\n", ".0\n"}) {
    how.produce = repeat(std::string(1 << 20, '1'), 256, tail);
    Outcome got = launch(how);
    EXPECT_EQ(got.out, small.out);
    EXPECT_EQ(got.status, 0);
    EXPECT_LT(got.max_rss_kib, small.max_rss_kib + 32 * 1024);
  }
  // 0.7, written with two million zeros after the point.
  how.produce = repeat("0." + std::string(1 << 20, '0'), 1, std::string(1 << 20, '0') + "7e2097152\n");
  EXPECT_EQ(launch(how).out, banner_output() + "0.7\n" + kStopped);
}

// Under every address-space limit from too small to start to ample, a
// program that fills the string bank and then reads from console input
// ends cleanly: it runs, or fails with "String too long", or cannot start
// for want of memory and says so.
TEST(HostileTest, LittleMemoryNeverAborts) {
#ifdef QRVM_SANITIZED
  GTEST_SKIP() << "AddressSanitizer reserves a huge address space: ulimit -v cannot apply";
#endif
  SKIP_ON_IOSTREAMS();
  std::string fill;
  int cell = 128;
  for (size_t size = 1 << 20; size >= 4096; size = size * 3 / 4) {
    fill += "sset " + std::to_string(cell++) + " " + std::string(size, 'x') + "\n";
  }
  std::string program = write_file("fill.qa", fill + "get 0 1 put 0 1 end\n");
  std::string peak = write_file("peak.qa", "sset 130 grep VmPeak /proc/$PPID/status\nexec 130 0 end\n");
  Outcome base = shell("exec \"$0\" \"$2\"", "", {peak});
  long base_kib = std::stol(base.out.substr(base.out.find("VmPeak:") + 7));
  int ran = 0, refused = 0;
  for (long limit = base_kib - 1024; limit < base_kib + 8192; limit += 32) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit));
    Outcome got = shell("ulimit -v $2 && exec \"$0\" \"$3\"", "5\n", {std::to_string(limit), program});
    if (got.status == 127 && got.out.empty()) continue;  // the loader could not map the program
    if (got.out == banner_output() + "5\n" + kStopped && got.status == 0) {
      ++ran;
      EXPECT_EQ(got.err, "");
    } else if (got.out == banner_output() + "String too long\n" + kFailed && got.status == 255) {
      ++refused;
      EXPECT_EQ(got.err.rfind("qrvm: " + program + ":", 0), 0u) << got.err;  // its explanation
    } else {
      EXPECT_EQ(got.out, banner_output());
      EXPECT_EQ(got.err, "qrvm: out of memory\n");
      EXPECT_EQ(got.status, 255);
    }
  }
  EXPECT_GT(ran, 0);
  EXPECT_GT(refused, 0);
}

TEST(HostileTest, ClosedStandardDescriptorsAreNeverTheSource) {
  // A console read with standard input closed finds it empty; the source
  // is not read as console input.
  std::string sget = write_file("sget.qa", "sget 130 sput 130 ssize 130 0 put 0 1 end\n");
  std::string get = write_file("get.qa", "get 0 1 put 0 1 end\n");
  struct Case {
    std::string script, out;
    int status;
    std::string err;
  } cases[] = {
      {"exec \"$0\" \"$2\" <&-", "\n0\n" + kStopped, 0, ""},
      {"exec \"$0\" \"$3\" <&-", "0\n" + kStopped, 0, ""},
      {"exec \"$1\" <&-", ">>>" + kUnreadable, 255, "qrasm: the input is empty\n"},
      {"exec \"$0\" \"$3\" <&- 2>&-", "0\n" + kStopped, 0, ""},
  };
  for (const Case& c : cases) {
    Outcome got = shell(c.script, "", {sget, get});
    EXPECT_EQ(got.out, banner_output() + c.out) << c.script;
    EXPECT_EQ(got.status, c.status) << c.script;
    EXPECT_EQ(got.err, c.err) << c.script;
  }
  // With standard output closed, the output is lost as on a full disk:
  // one line says so and the run fails, at the banner, before any command.
  for (std::string name : {"qrvm", "qrasm"}) {
    Outcome got = shell(name == "qrvm" ? "exec \"$0\" \"$2\" >&-" : "exec \"$1\" >&-", "typed\n", {sget});
    EXPECT_EQ(got.out, "") << name;
    EXPECT_EQ(got.err, name + ": write error: Bad file descriptor\n") << name;
    EXPECT_EQ(got.status, 255) << name;
  }
}

// qrvm --format never loses the formatted program unsaid: a closed or full
// standard output, a reader that went away, a file that is a directory.
TEST(HostileTest, FormatSaysWhenItsOutputIsLost) {
  std::string program = write_file("format.qa", "set 0 1 1 put 0 1\nend\n");
  std::string big_text;
  for (int i = 0; i < 100000; ++i) big_text += "set 0 1 1 ";
  std::string big = write_file("format_big.qa", big_text + "end\n");
  std::string status = write_file("format_status", "");
  struct Case {
    std::string script, out, err;
  } cases[] = {
      {"\"$0\" --format \"$2\" >&-; echo $? >&2", "",
       "qrvm: standard output is closed: the formatted program would be lost\n1\n"},
      {"\"$0\" --format \"$2\" >/dev/full; echo $? >&2", "",
       "qrvm: cannot write the formatted program: No space left on device\n1\n"},
      {"\"$0\" --format /; echo $? >&2", "", "qrvm: cannot read /: Is a directory\n1\n"},
      {"(\"$0\" --format \"$3\"; echo $? >\"$4\") | head -c 4; cat \"$4\"", "set 1\n",
       "qrvm: cannot write the formatted program: Broken pipe\n"},
      {"\"$0\" --format \"$2\"", "set 0 1 1\nput 0 1\nend\n", ""},
  };
  for (const Case& c : cases) {
    Outcome got = shell(c.script, "", {program, big, status});
    EXPECT_EQ(got.out, c.out) << c.script;
    EXPECT_EQ(got.err, c.err) << c.script;
  }
}

// Runs qrvm on a program file with `input` as standard input, its standard
// error a pipe that nobody reads: the status and standard output.
std::pair<int, std::string> with_unread_stderr(const std::string& program, const std::string& input) {
  std::string in_path = write_file("unread-in", input);
  std::string out_path = write_file("unread-out", "");
  int err[2];
  if (pipe(err) != 0) return {-1, ""};
  close(err[0]);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    int in = open(in_path.c_str(), O_RDONLY), out = open(out_path.c_str(), O_WRONLY | O_TRUNC);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
    execl(QRVM_PATH, QRVM_PATH, program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::string out;
  FILE* f = std::fopen(out_path.c_str(), "r");
  for (int c; f && (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
  if (f) std::fclose(f);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
}

TEST(HostileTest, AWarningNobodyReadsDoesNotEndTheProgram) {
  // The console warning comes while the program runs.
  std::string program = write_file("warned.qa", "get 0 1 get 1 1 put 0 1 end\n");
  auto [status, out] = with_unread_stderr(program, "5,3\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, banner_output() + "5\n" + kStopped);
}

// The failure report cannot reach a standard error nobody reads: standard
// output still gets its lines and the status is the failure's, not a
// signal's.
TEST(HostileTest, AReportNobodyReadsLeavesTheOutputAndTheStatus) {
  std::string program = write_file("unread-report.qa", "put 0 1\nputt\n");
  auto [status, out] = with_unread_stderr(program, "");
  EXPECT_EQ(status, 255);
  EXPECT_EQ(out, banner_output() + "0\n" + kUnreadable);
}

TEST(HostileTest, ReadErrorsEndTheProgramAsAFailure) {
  SKIP_ON_IOSTREAMS();
  std::string get = write_file("get.qa", "get 0 1 put 0 1 end\n");
  std::string dir = testing::TempDir();
  struct Case {
    std::string script, out, err;
  } cases[] = {
      {"exec \"$0\" \"$2\" </", kUnreadable, "qrvm: cannot read standard input: Is a directory\n"},
      {"exec \"$1\" </", ">>>" + kUnreadable, "qrasm: cannot read standard input: Is a directory\n"},
      {"exec \"$0\" \"$3\"", kUnreadable, "qrvm: cannot open " + dir + ": Is a directory\n"},
      // Standard input open for writing only.
      {"exec \"$0\" \"$2\" 0>/dev/null", kUnreadable,
       "qrvm: cannot read standard input: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    Outcome got = shell(c.script, "", {get, dir});
    EXPECT_EQ(got.out, banner_output() + c.out) << c.script;
    EXPECT_EQ(got.err, c.err) << c.script;
    EXPECT_EQ(got.status, 255) << c.script;
  }
}

// Runs a program with standard input and output on non-blocking pipes:
// feeds `input` in small pieces with pauses, and starts reading the output
// only after a pause, so that the program meets both an empty and a full
// pipe.
Outcome run_nonblocking(const std::vector<std::string>& argv, const std::string& input) {
  int in[2], out[2];
  if (pipe(in) || pipe(out)) return {};
  for (int fd : {in[0], out[1]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    alarm(60);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  signal(SIGPIPE, SIG_IGN);
  for (size_t at = 0; at < input.size(); at += 3) {
    usleep(20000);
    if (write(in[1], input.data() + at, std::min<size_t>(3, input.size() - at)) < 0) break;
  }
  close(in[1]);
  usleep(200000);
  Outcome result;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) result.out.append(buffer, n);
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TEST(HostileTest, NonBlockingPipesAreWaitedFor) {
  SKIP_ON_IOSTREAMS();
  // Far more output than a pipe holds.
  std::string lines;
  for (int i = 0; i < 5000; ++i) lines += "sput 130\n";
  std::string program =
      write_file("nonblocking.qa", "sget 130 get 0 1 get 1 1\n" + lines + "put 0 1 put 1 1 end\n");
  std::string line(30, 'y');
  std::string want;
  for (int i = 0; i < 5000; ++i) want += line + "\n";
  Outcome got = run_nonblocking({QRVM_PATH, program}, line + "\n12 34\n");
  EXPECT_EQ(got.out, banner_output() + want + "12\n34\n" + kStopped);
  EXPECT_EQ(got.status, 0);
  got = run_nonblocking({QRASM_PATH}, "set 0 5 1 put 0 1\nend\n");
  EXPECT_EQ(got.out, banner_output() + ">>>>>>5\n>>>" + kStopped);
  EXPECT_EQ(got.status, 0);
}

// Every byte of a file's name reaches standard error escaped: in "cannot
// open", in a report's place and in every trace line. Only the line feeds
// that end lines are left.
TEST(HostileTest, FileNamesReachStandardErrorEscaped) {
  SKIP_ON_IOSTREAMS();  // whose reports name no place
  std::string name, shown;
  for (int c = 1; c < 0x20; ++c) name += static_cast<char>(c);
  name += "\x7f\xff\"\\.qa";
  char hex[8];
  for (unsigned char c : name) {
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    shown += c == '"' || c == '\\'   ? std::string("\\") + static_cast<char>(c)
             : c < 0x20 || c >= 0x7f ? std::string(hex)
                                     : std::string(1, static_cast<char>(c));
  }
  std::string path = write_file(name, "set 0 1 1\nplsu 0 0 0 1\n");
  shown = path.substr(0, path.size() - name.size()) + shown;  // the directory is plain
  Outcome got = shell("exec \"$0\" --trace \"$2\"", "", {path});
  EXPECT_EQ(got.err, "\"" + shown + "\":1:1: set 0 1 1 => int 0 = 1\n" + "\"" + shown +
                         "\":2:1: plsu => fails: Invalid operation\n" + "qrvm: \"" + shown +
                         "\":2:1: \"plsu\" is not a command (did you mean \"plus\"?)\n");
  got = shell("exec \"$0\" \"$2\"x", "", {path});
  EXPECT_EQ(got.err, "qrvm: cannot open \"" + shown + "x\": No such file or directory\n");
  EXPECT_EQ(got.status, 255);
}

// The program's own bytes that a hint repeats reach standard error escaped
// too, as the word the report quotes.
TEST(HostileTest, HintsShowTheProgramsBytesEscaped) {
  SKIP_ON_IOSTREAMS();  // whose reports name no place
  struct Case {
    const char* program;
    const char* shown;
  } cases[] = {
      {"put \"\x1b[2J\" 1\nend\n", "\"sset 130 \\x1b[2J\""},
      {"sset 130\nHello\x9b\xc3\xa9 world\nsput 130\nend\n", "\"sset 130 Hello\\x9b\\xc3\\xa9\""},
  };
  for (const Case& c : cases) {
    Outcome got = shell("exec \"$0\" \"$2\"", "", {write_file("hint.qa", c.program)});
    EXPECT_NE(got.err.find(c.shown), std::string::npos) << got.err;
    EXPECT_EQ(got.err.find_first_of("\x1b\x9b\xc3"), std::string::npos) << got.err;
    EXPECT_EQ(got.status, 255);
  }
}

// With "exec" turned off, by option or environment, nothing is run: the
// status cell gets -1, and standard error says so once.
TEST(HostileTest, ExecTurnedOffRunsNothing) {
  std::string marker = testing::TempDir() + "hostile-" + std::to_string(getpid()) + "-ran";
  std::string program = "sset 130 touch " + marker + "\nexec 130 0 exec 130 1 put 0 1 put 1 1 end\n";
  std::string file = write_file("exec.qa", program);
  std::string note =
      "note: \"exec\" runs nothing here (host commands are turned off): its status cell gets -1\n";
#ifdef QRVM_IOSTREAMS  // which knows no places
  std::string in_file = "qrvm: " + file + ": " + note, at_prompt = "qrasm: " + note;
#else
  std::string in_file = "qrvm: " + file + ":2:1: " + note, at_prompt = "qrasm: line 2:1: " + note;
#endif
  struct Case {
    std::string script, err;
  } cases[] = {
      {"exec \"$0\" --no-exec \"$2\"", in_file},
      {"QRVM_NO_EXEC=1 exec \"$0\" \"$2\"", in_file},
      {"exec \"$1\" --no-exec <\"$2\"", at_prompt},
      {"QRVM_NO_EXEC=yes exec \"$1\" <\"$2\"", at_prompt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Outcome got = shell(c.script, "", {file});
    EXPECT_EQ(got.err, c.err);
    size_t refused = 0;
    for (size_t at = 0; (at = got.out.find("-1\n", at)) != std::string::npos; ++at) ++refused;
    EXPECT_EQ(refused, 2u) << got.out;
    EXPECT_EQ(got.status, 0);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the command ran";
  }
  Outcome ran = shell("QRVM_NO_EXEC=0 exec \"$0\" \"$2\"", "", {file});
  EXPECT_EQ(ran.out, banner_output() + "0\n0\n" + kStopped);
  EXPECT_EQ(access(marker.c_str(), F_OK), 0);
  unlink(marker.c_str());
}

// A program read from the file standard input reads (named "/dev/stdin",
// or redirected from itself) leaves "get" and "sget" no input of their
// own: they read nothing, not the program's bytes, and standard error says
// why once the run is over. A program that reads no input hears nothing.
TEST(HostileTest, ProgramReadFromStandardInputTellsWhyGetReadsNothing) {
  std::string file = write_file("same.qa", "get 0 1 put 0 1 end\n");
  std::string warning =
      "qrvm: warning: the program is read from standard input, so \"get\" and \"sget\" had no console "
      "input (name the program's file: qrvm FILE < INPUT)\n";
#ifdef QRVM_IOSTREAMS  // which keeps neither places nor what a read met
  std::string read_as_input =
      "qrvm: warning: standard input: \"\" is not an integer; every later \"get\" stores 0\n";
#else
  std::string read_as_input =
      "qrvm: warning: standard input 1:1: \"get\" is not an integer; every later \"get\" stores 0\n";
#endif
  struct Case {
    std::string script, input, err;
  } cases[] = {
      {"exec \"$0\" /dev/stdin", "get 0 1 put 0 1 end\n42\n", warning},
      // A regular file is read twice, each from its start: "get" reads the
      // program's text, as the redirection asks.
      {"exec \"$0\" /dev/stdin <\"$2\"", "", read_as_input},
      {"exec \"$0\" \"$2\" <\"$2\"", "", read_as_input},
      {"exec \"$0\" /dev/stdin", "set 0 4 1 put 0 1 end\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Outcome got = shell(c.script, c.input, {file});
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.out, banner_output() + (c.err.empty() ? "4\n" : "0\n") + kStopped);
    EXPECT_EQ(got.status, 0);
  }
}

// The lint is asked for by option or environment, in both programs; it
// changes nothing on standard output, also when its warnings cannot be
// written (standard error closed or a pipe nobody reads).
TEST(HostileTest, LintByOptionOrEnvironmentChangesNoOutput) {
  std::string file = write_file("lint.qa", "set 0 7 1\ncopy 0 1 3\nput 1 3\nend\n");
  std::string text =
      "warning: copy reads float cell 0, which nothing wrote; integer cell 0 holds 7 (the type code chooses "
      "the "
      "bank: 1 integer, 2 character, 3 float; copy SOURCE DESTINATION TYPE-CODE)\n";
#ifdef QRVM_IOSTREAMS  // which knows no places
  std::string in_file = "qrvm: " + file + ": " + text, at_prompt = "qrasm: " + text;
#else
  std::string in_file = "qrvm: " + file + ":2:1: " + text, at_prompt = "qrasm: line 2:1: " + text;
#endif
  std::string out = banner_output() + "0\n" + kStopped;
  std::string prompt_out = banner_output() + ">>>>>>>>>0\n>>>" + kStopped;
  struct Case {
    std::string script, err, out;
  } cases[] = {
      {"exec \"$0\" --lint \"$2\"", in_file, out},
      {"QRVM_LINT=1 exec \"$0\" \"$2\"", in_file, out},
      {"QRVM_LINT=0 exec \"$0\" \"$2\"", "", out},
      {"QRVM_LINT= exec \"$0\" \"$2\"", "", out},
      {"exec \"$0\" --lint \"$2\" 2>&-", "", out},
      {"exec \"$1\" --lint <\"$2\"", at_prompt, prompt_out},
      {"QRVM_LINT=yes exec \"$1\" <\"$2\"", at_prompt, prompt_out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Outcome got = shell(c.script, "", {file});
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.status, 0);
  }
}

// Trace lines are written before the output that follows them and before
// the report, so that a shared destination keeps their order; a trace that
// cannot be written ends the run as a failure.
TEST(HostileTest, TraceKeepsItsOrderAndItsFailures) {
  SKIP_ON_IOSTREAMS();
  std::string file = write_file("order.qa", "set 0 7 1\nput 0 1\nputt\n");
  Outcome got = shell("exec \"$0\" --trace \"$2\" 2>&1", "", {file});
  EXPECT_EQ(got.out, banner_output() + file + ":1:1: set 0 7 1 => int 0 = 7\n7\n" + file +
                         ":2:1: put 0 1 => printed \"7\"\n" + file +
                         ":3:1: putt => fails: Invalid operation\nInvalid operation\n" + kFailed +
                         "qrvm: " + file + ":3:1: \"putt\" is not a command (did you mean \"put\"?)\n");
  // qrasm's prompts stand before the lines of the commands typed after
  // them, also when a line holds several; a console warning follows the
  // line of the "get" that met it.
  got = shell("exec \"$1\" --trace 2>&1", "set 0 7 1 set 1 7 1 put 0 1\nputt\n");
  EXPECT_EQ(got.out, banner_output() +
                         ">>>line 1:1: set 0 7 1 => int 0 = 7\n>>>line 1:11: set 1 7 1 => int 1 = 7\n" +
                         ">>>7\nline 1:21: put 0 1 => printed \"7\"\n" +
                         ">>>line 2:1: putt => fails: Invalid operation\nInvalid operation\n" + kFailed +
                         "qrasm: line 2:1: \"putt\" is not a command (did you mean \"put\"?)\n");
  std::string get = write_file("get.qa", "get 0 1\nend\n");
  got = shell("exec \"$0\" --trace \"$2\" 2>&1", "x\n", {get});
  EXPECT_EQ(got.out,
            banner_output() + get +
                ":1:1: get 0 1 => int 0 = 0 (standard input 1:1: \"x\" is not an integer)\n" +
                "qrvm: warning: standard input 1:1: \"x\" is not an integer; every later \"get\" stores 0\n" +
                get + ":2:1: end => stop\n" + kStopped);
  got = shell("exec \"$0\" --trace \"$2\" 2>/dev/full", "", {file});
  EXPECT_EQ(got.out, banner_output());
  EXPECT_EQ(got.status, 255);
  // A closed pipe, with SIGPIPE ignored: a trace long enough to meet it.
  std::string loop = "set 1 1 1 set 2 100000 1 while 1 0 les 2 plus 0 1 0 1";
  for (int i = 0; i < 100000; ++i) loop += " 0 1 0 1";
  file = write_file("long_trace.qa", loop + "\nend\n");
  std::string status = write_file("status", "");
  got = shell(
      "trap '' PIPE; (\"$0\" --trace \"$2\" 2>&1 >/dev/null; echo $? >\"$3\") | head -c 1 >/dev/null; cat "
      "\"$3\"",
      "", {file, status});
  EXPECT_EQ(got.out, "255\n");
}

// The tracer shows only the first bytes of what was printed: a traced run
// needs no more memory than an untraced one, and prints the same.
TEST(HostileTest, TracedOutputIsTheSameUnderAMemoryLimit) {
#ifdef QRVM_SANITIZED
  GTEST_SKIP() << "AddressSanitizer reserves a huge address space: ulimit -v cannot apply";
#endif
  SKIP_ON_IOSTREAMS();
  std::string file = write_file("big_cell.qa", "sset 130 " + std::string(64 << 20, 'x') +
                                                   "\nsplus 130 130 131\nsput 131\nsput 130\nend\n");
  std::string script = "ulimit -v 400000 && \"$0\" $2 \"$3\" | cksum";
  Outcome plain = shell(script, "", {"", file});
  Outcome traced = shell(script + "; exit 0", "", {"--trace", file});
  EXPECT_EQ(traced.out, plain.out);
  EXPECT_EQ(plain.err, "");
  std::string cut = "\" xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"... (134217730 bytes)\n";
  EXPECT_NE(traced.err.find(":3:1: sput 131 => printed " + cut), std::string::npos) << traced.err;
}

// A file that changed while it ran has lines other than those read: the
// report gives the offset instead.
TEST(HostileTest, PlacesInAFileThatChanged) {
  SKIP_ON_IOSTREAMS();
  std::string file = write_file("changes.qa", "");
  // Rewritten longer, cut short, replaced by another file.
  for (std::string rewrite : {"printf 'nop\\nnop\\nnop\\nnop\\n' >" + file, "printf '' >" + file,
                              "printf 'nop\\n' >" + file + ".new && mv -f " + file + ".new " + file}) {
    SCOPED_TRACE(rewrite);
    std::string program = "sset 130 " + rewrite + "\nexec 130 0\n\nplsu\n";
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fputs(program.c_str(), f);
    std::fclose(f);
    Outcome got = shell("exec \"$0\" \"$2\"", "", {file});
    std::string at = std::to_string(program.size() - 5);
    EXPECT_EQ(got.err,
              "qrvm: " + file + ": at offset " + at +
                  " (the file changed while it ran): \"plsu\" is not a command (did you mean \"plus\"?)\n");
  }
}

// A file cut short while it runs, past the block read already: the run
// ends where the file now does, as a failure that says so, never as a
// program that ended there.
TEST(HostileTest, AFileCutShortWhileItRunsIsAFailure) {
  SKIP_ON_IOSTREAMS();
  std::string file = write_file("cut_short.qa", "");
  std::string program = "sset 130 truncate -s 100 " + file + "\nexec 130 0\n";
  for (int i = 0; i < 20000; ++i) program += "nop " + std::string(87, 'a') + "\n";
  program += "put 0 1\nend\n";
  std::FILE* f = std::fopen(file.c_str(), "w");
  std::fputs(program.c_str(), f);
  std::fclose(f);
  Outcome got = shell("exec \"$0\" \"$2\"", "", {file});
  EXPECT_EQ(got.out, banner_output() + "Invalid operation\n" + kFailed);
  EXPECT_EQ(got.err, "qrvm: " + file + ": at offset " + std::to_string(128 * 1024) +  // the block read
                         " (the file changed while it ran): it ends here now, cut short from " +
                         std::to_string(program.size()) + " bytes; the rest was not run\n");
  EXPECT_EQ(got.status, 255);
}

// On the smallest stacks a process can start with, beside arguments of a
// few KB, a failure's report (its explanation, its hint, its notes, a
// trace line) has room: a program that starts ends with its report and its
// status, never a crash, and a stack too small for a report is said so at
// once. Below some 14 KiB the system's loader itself crashes before the
// program starts (so does /bin/true): those runs print nothing and are not
// counted.
TEST(HostileTest, ReportsFitTheSmallestStacks) {
  std::string typo = write_file("small_typo.qa", "set 0 1 1\nplsu 0 0 1 1\n");
  std::string divide = write_file("small_divide.qa", "set 0 1 1\nset 1 0 1\ndivide 0 1 2 1\nend\n");
  std::string groups = write_file(
      "small_groups.qa", "set 0 3 1\nset 1 1 1\nwhile 1 0 grt 2 minus 0 1 0 1\n0 1 0 1\nput 0 1\nend\n");
  std::string console = write_file("small_console.qa", "get 0 3\nput 0 3\nget 1 1\ndivide 0 1 2 1\nend\n");
  std::vector<std::vector<std::string>> runs = {{typo}, {"--trace", typo}, {divide}, {groups}, {console}};
  int started = 0;
  for (long kib = 12; kib <= 20; ++kib) {
    for (size_t argument : {0, 2000, 4000, 6000}) {
      for (const std::vector<std::string>& run : runs) {
        Launch how;
        how.argv = {QRVM_PATH};
        how.argv.insert(how.argv.end(), run.begin(), run.end());
        how.argv.push_back(std::string(argument, 'x'));
        how.stack_kib = kib;
        how.input = "1e-300 x\n";
        Outcome got = launch(how);
        if (got.out.empty() && got.err.empty()) continue;  // the loader's crash, before the program
        ++started;
        SCOPED_TRACE("ulimit -s " + std::to_string(kib) + ", an argument of " + std::to_string(argument) +
                     ": " + run.back());
        EXPECT_EQ(got.status, 255) << got.out << got.err;
        if (got.out.empty()) {
          EXPECT_EQ(got.err.find("qrvm: the stack limit leaves "), 0u) << got.err;
        } else {
          EXPECT_EQ(got.out.compare(0, banner_output().size(), banner_output()), 0) << got.out;
          EXPECT_NE(got.err.find("qrvm: " + run.back() + ":"), std::string::npos) << got.err;
        }
      }
    }
  }
  EXPECT_GT(started, 0);
}

// Deep nesting on any stack a process can start with ends in "Nesting too
// deep", never in a crash.
TEST(HostileTest, DeepNestingOnSmallStacks) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "if 1 0 equ 0 ";
  std::string ifs = write_file("deep_if.qa", deep + "end\n");
  deep.clear();
  for (int i = 0; i < 100000; ++i) deep += "while 1 0 equ 0 ";
  std::string whiles = write_file("deep_while.qa", deep + "end\n");
  for (const std::string& program : {ifs, whiles}) {
    for (int kib : {96, 128, 160, 200, 256, 384, 512, 1024, 2048}) {
      SCOPED_TRACE("ulimit -s " + std::to_string(kib) + " " + program);
      Outcome got = shell("ulimit -s $2 && exec \"$0\" \"$3\"", "", {std::to_string(kib), program});
      EXPECT_EQ(got.out, banner_output() + "Nesting too deep\n" + kFailed);
      EXPECT_EQ(got.status, 255);
    }
  }
}

// The limit is fitted from the real top of the stack: long arguments and
// an empty environment leave less room, never a crash. Sizes keep 20 KiB
// beside the argument, which the system's loader takes before the
// program starts (with less, /bin/true crashes too). Even a 64 KiB stack holds a few dozen levels.
TEST(HostileTest, DeepNestingWithLongArgumentsAndNoEnvironment) {
  std::string deep;
  for (int i = 0; i < 1000; ++i) deep += "if 1 0 equ 0 ";
  std::string ifs = write_file("deep_if_args.qa", deep + "put 0 1 end\n");
  deep.clear();
  for (int i = 0; i < 1000; ++i) deep += "while 1 0 les 1 ";
  std::string whiles = write_file("deep_while_args.qa", "set 1 1 1 " + deep + "set 1 0 1 end\n");
  for (const std::string& program : {ifs, whiles}) {
    for (long kib : {64, 100, 140, 256}) {
      // One argument holds at most 128 KiB.
      for (long wanted : {0L, kib * 512, kib * 1024 - 20 * 1024}) {
        long argument = std::min(wanted, 120000L);
        SCOPED_TRACE("ulimit -s " + std::to_string(kib) + ", argument of " + std::to_string(argument) + " " +
                     program);
        Outcome got = shell("ulimit -s $2 && exec env -i \"$0\" \"$3\" \"$4\"", "",
                            {std::to_string(kib), program, std::string(argument, 'x')});
        EXPECT_EQ(got.status, 255);
#ifdef QRVM_SANITIZED  // whose report may need more than the 20 KiB leave
        if (got.out.empty() && got.err.find("qrvm: the stack limit leaves ") == 0) continue;
#endif
        EXPECT_EQ(got.out, banner_output() + "Nesting too deep\n" + kFailed);
      }
    }
  }
#ifndef QRVM_SANITIZED  // whose frames are several times larger
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "if 1 0 equ 0 ";
  std::string fits = write_file("thirty_ifs.qa", "set 0 30 1 " + thirty + "put 0 1 end\n");
  Outcome got = shell("ulimit -s 64 && exec env -i \"$0\" \"$2\"", "", {fits});
  EXPECT_EQ(got.out, banner_output() + "30\n" + kStopped);
#endif
}

}  // namespace
