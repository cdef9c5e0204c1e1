// The buffered reader: reads its source in large blocks with read(2) and
// implements the extraction rules itself, without locale machinery. Output
// still pending (the prompt) is flushed only when a block must be fetched,
// that is just before the program may wait for input.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "output.h"
#include "stream.h"

using stream_detail::is_digit;
using stream_detail::is_space;

Stream::Stream() = default;

Stream::~Stream() {
  std::free(buffer_);
  if (owns_fd_) ::close(fd_);
}

int Stream::open(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  int error = fd < 0 ? errno : 0;
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    fd = -1;
    error = EISDIR;
  }
  if (fd < 0) {
    fail_ = true;
    return error;
  }
  attach(fd);
  name_ = path;
  owns_fd_ = true;
  return 0;
}

// Without memory for its buffer the program cannot start: that ends it
// as a failure. No exception is involved: where memory is that short,
// there may be none left to throw one with.
void Stream::allocate() {
  std::free(buffer_);
  buffer_ = static_cast<char*>(std::malloc(block_));
  if (!buffer_) memory_failed();
}

// The buffer is allocated here, at start-up, so that no read ever needs
// memory that may no longer be there.
void Stream::attach(int fd, size_t block) {
  name_ = fd == 0 ? "standard input" : "its input";
  fd_ = fd;
  block_ = block;
  allocate();
  struct stat st;
  bool file = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  file_base_ = file ? ::lseek(fd, 0, SEEK_CUR) : -1;
  init_index(file && file_base_ >= 0);
  if (rereadable_) {
    file_size_ = st.st_size;
    file_mtime_ns_ = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    file_device_ = st.st_dev;
    file_inode_ = st.st_ino;
  }
}

void Stream::attach(Source source) {
  source_ = source;
  if (!buffer_) allocate();
  init_index(false);
}

void Stream::assign(std::string_view text) {
  fd_ = -1;
  exhausted_ = true;
  eof_ = fail_ = false;
  pos_ = block_start_ = text.data();
  end_ = pos_ + text.size();
  set_fast_end();
  text_ = text;
  block_offset_ = 0;
  bias_ = uint64_t{0} - reinterpret_cast<uintptr_t>(block_start_);
  init_index(true);
}

void Stream::init_index(bool rereadable) {
  if (!line_starts_) line_starts_.reset(new uint64_t[kLineStarts]);
  feeds_ = indexed_ = 0;
  rereadable_ = rereadable;
  // What cannot be read again keeps its last bytes for reports.
  if (!rereadable && !history_) history_.reset(new char[kHistory]);
  history_size_ = history_end_ = 0;
  // A failed read keeps its text in these: no allocation when it happens.
  head_.reserve(kFailedText + 1);
  failed_text_.reserve(kFailedText + 1);
  checkpoints_.clear();
  for (Located& l : located_) l.offset = UINT64_MAX;
  file_changed_ = false;
}

void Stream::fail_here(Failed why) { fail_from(offset_of(pos_), why); }

// The stream fails once; the reads after that are counted. The item that
// could not be read is kept from its start, which may lie in a block
// already dropped (head_).
void Stream::fail_from(uint64_t start, Failed why) {
  ++failed_reads_;
  if (fail_) return;
  fail_ = true;
  fast_end_ = nullptr;
  failed_by_ = why;
  failed_at_ = start;
  failed_reads_ = 1;
  failed_text_.clear();
  const char* p = block_start_;
  if (start >= block_offset_) {
    p += start - block_offset_;
  } else if (head_at_ == start) {
    failed_text_ = head_;
    if (head_end_ > block_offset_) p += std::min<uint64_t>(head_end_ - block_offset_, end_ - block_start_);
  }
  const char* q = p;
  while (q < end_ && !is_space(*q) && failed_text_.size() + (q - p) <= kFailedText) ++q;
  failed_text_.append(p, q);
  failed_text_open_ = q == end_ && failed_text_.size() <= kFailedText && !exhausted_;
}

// A refill in the middle of an item that began at `start`: its bytes in
// this block are kept first.
bool Stream::refill_within(uint64_t start) {
  const char* p = block_start_;
  if (start >= block_offset_) {
    p += start - block_offset_;
    head_at_ = start;
    head_end_ = start;
    head_.clear();
  }
  if (head_at_ == start && p && head_end_ < offset_of(end_)) {
    head_.append(p, std::min<size_t>(end_ - p, kFailedText + 1 - std::min(head_.size(), kFailedText + 1)));
    head_end_ = offset_of(end_);
  }
  return refill();
}

int Stream::peek_within(uint64_t start) {
  if (pos_ == end_ && !refill_within(start)) return -1;
  return static_cast<unsigned char>(*pos_);
}

Stream::Failed Stream::failed_by() const { return failed_by_; }
uint64_t Stream::failed_offset() const { return failed_at_; }
uint64_t Stream::failed_reads() const { return failed_reads_; }

// The rest of a failed item that ran to the end of its block: read again
// from a file, or fetched from a pipe (nothing else reads it any more)
// when it comes soon enough; a source's, as it gives it (a line editor's
// blocks are whole lines, so none ends inside an item and it never waits).
const std::string& Stream::failed_text() {
  if (!failed_text_open_) return failed_text_;
  failed_text_open_ = false;
  auto wanted = [&] { return failed_text_.size() <= kFailedText; };
  if (rereadable_ && fd_ >= 0) {
    char chunk[kFailedText + 1];
    uint64_t at = failed_at_ + failed_text_.size();
    ssize_t n = ::pread(fd_, chunk, sizeof chunk - failed_text_.size(), file_base_ + static_cast<off_t>(at));
    for (ssize_t i = 0; i < n && !is_space(chunk[i]) && wanted(); ++i) failed_text_ += chunk[i];
    return failed_text_;
  }
  // A writer that waits for this program before it writes more, or holds
  // the pipe open, is waited for a moment only.
  auto ready = [&] {
    if (source_) return true;
    pollfd in{fd_, POLLIN, 0};
    return ::poll(&in, 1, kFailedTextWait) > 0;
  };
  for (bool going = true; going && wanted() && ready() && refill();) {
    const char* p = pos_;
    while (p < end_ && !is_space(*p) && wanted()) failed_text_ += *p++;
    going = p == end_;
    pos_ = p;
  }
  return failed_text_;
}

uint64_t Stream::oldest_kept() const {
  return rereadable_ ? 0 : std::min(block_offset_, history_end_ - history_size_);
}
uint64_t Stream::ended_after() const { return ended_after_; }

bool Stream::bytes(uint64_t offset, size_t n, std::string& out) const {
  out.clear();
  if (fd_ < 0 && !source_) {
    if (offset > text_.size() || n > text_.size() - offset) return false;
    out.assign(text_.substr(offset, n));
    return true;
  }
  // Bytes the block holds are taken from it (the tracer asks for some on
  // every line): no call to the system.
  uint64_t last = block_offset_ + (end_ - block_start_);
  if (offset >= block_offset_ && offset <= last && n <= last - offset) {
    out.assign(block_start_ + (offset - block_offset_), n);
    return true;
  }
  if (rereadable_) {
    out.resize(n);
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd_, out.data() + got, n - got, file_base_ + static_cast<off_t>(offset + got));
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  // The history covers [history_end_ - history_size_, history_end_), up
  // to the block or into it.
  uint64_t first = oldest_kept();
  if (offset < first || offset > last || n > last - offset) return false;
  for (uint64_t at = offset; at < offset + n; ++at)
    out +=
        at < block_offset_ ? history_[at - (history_end_ - history_size_)] : block_start_[at - block_offset_];
  return true;
}

namespace {
// Adds the line feeds of bytes that begin at `offset` to a position.
void count(const char* p, size_t n, uint64_t offset, uint64_t& lines, uint64_t& line_start) {
  if (n == 0) return;  // p may be null: no block yet
  size_t found = 0;
  for (size_t i = 0; i < n; ++i) found += p[i] == '\n';
  if (found == 0) return;
  lines += found;
  const char* last = static_cast<const char*>(memrchr(p, '\n', n));
  line_start = offset + (last - p) + 1;
}
}  // namespace

// Notes where each line after a line feed of the bytes begins; returns the
// count of line feeds so far. Sixteen bytes are compared at once where the
// processor can: a search call per line costs more than the lines of a
// program are long. The feeds of 64 bytes are taken from one mask: the
// loop over them ends once in 64 bytes, and where lines of every length
// follow each other, that end is mispredicted four times less often than
// with a loop for each sixteen.
uint64_t Stream::record_lines(const char* p, size_t n, uint64_t offset, uint64_t lines) {
  uint64_t* starts = line_starts_.get();
  size_t i = 0;
#ifdef __SSE2__
  const __m128i feed = _mm_set1_epi8('\n');
  auto feeds_in = [&](size_t at) -> uint64_t {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed)));
  };
  for (; i + 64 <= n; i += 64) {
    uint64_t feeds = feeds_in(i) | feeds_in(i + 16) << 16 | feeds_in(i + 32) << 32 | feeds_in(i + 48) << 48;
    uint64_t after = offset + i + 1;
    for (; feeds; feeds &= feeds - 1) starts[lines++ % kLineStarts] = after + std::countr_zero(feeds);
  }
  for (; i + 16 <= n; i += 16) {
    uint64_t after = offset + i + 1;
    for (uint64_t feeds = feeds_in(i); feeds; feeds &= feeds - 1)
      starts[lines++ % kLineStarts] = after + std::countr_zero(feeds);
  }
#endif
  for (const char* q = p + i; (q = static_cast<const char*>(std::memchr(q, '\n', p + n - q))); ++q)
    starts[lines++ % kLineStarts] = offset + (q - p) + 1;
  return lines;
}

// Indexes the line starts up to `offset` (at most the current block's
// end), noting a checkpoint at every multiple of kCheckpoint on the way
// where the bytes can be read again. A source read once is indexed block by
// block as it is dropped; a file only as far as a place is asked for, its
// dropped blocks read again then, once: the untraced run of a file pays
// nothing for its places.
void Stream::index_to(uint64_t offset) {
  uint64_t end = block_offset_ + static_cast<uint64_t>(end_ - block_start_);
  offset = std::min(offset, end);
  while (indexed_ < offset) {
    uint64_t next = offset;
    if (rereadable_) {
      if (indexed_ % kCheckpoint == 0 && indexed_ / kCheckpoint == checkpoints_.size())
        checkpoints_.push_back({feeds_, feeds_ ? start_of_line_after(feeds_) : 0});
      next = std::min(offset, (indexed_ / kCheckpoint + 1) * kCheckpoint);
    }
    const char* p;
    if (indexed_ >= block_offset_) {
      p = block_start_ + (indexed_ - block_offset_);
    } else {  // a dropped block of a file
      if (!reread_) reread_.reset(static_cast<char*>(std::malloc(kCheckpoint)));
      if (!reread_ || changed()) return;
      ssize_t n = ::pread(fd_, reread_.get(), std::min(next, block_offset_) - indexed_,
                          file_base_ + static_cast<off_t>(indexed_));
      if (n <= 0) return;
      p = reread_.get();
      next = indexed_ + static_cast<uint64_t>(n);
    }
    feeds_ = record_lines(p, next - indexed_, indexed_, feeds_);
    indexed_ = next;
  }
}

bool Stream::changed() {
  if (file_changed_ || fd_ < 0 || !rereadable_) return file_changed_;
  struct stat now, named;
  file_changed_ = ::fstat(fd_, &now) != 0 || now.st_size != file_size_ ||
                  int64_t{now.st_mtim.tv_sec} * 1000000000 + now.st_mtim.tv_nsec != file_mtime_ns_;
  // A file opened by its name may also have been replaced under it.
  if (owns_fd_ && !file_changed_)
    file_changed_ = ::stat(name_, &named) != 0 || named.st_dev != file_device_ || named.st_ino != file_inode_;
  return file_changed_;
}

Stream::Position Stream::locate(uint64_t offset) {
  if (file_changed_) return {0, 0, true};
  if (offset > indexed_) index_to(offset);
  if (offset > indexed_) return {0, 0, file_changed_};  // not read yet, or no longer the same
  // The last line start at or before the offset.
  uint64_t lines = feeds_;
  if (lines > 0 && start_of_line_after(lines) > offset) {
    uint64_t oldest = lines > kLineStarts ? lines - kLineStarts + 1 : 1;
    if (offset < start_of_line_after(oldest)) {
      if (oldest > 1) return locate_again(offset);  // further back than the kept line starts
      lines = 0;
    } else {
      uint64_t low = oldest, high = lines;
      while (low < high) {
        uint64_t mid = high - (high - low) / 2;
        if (start_of_line_after(mid) <= offset)
          low = mid;
        else
          high = mid - 1;
      }
      lines = low;
    }
  }
  uint64_t line_start = lines ? start_of_line_after(lines) : 0;
  return {lines + 1, offset - line_start + 1};
}

// A place further back than the kept line starts, in bytes that can be
// read again: counted from the checkpoint before it.
Stream::Position Stream::locate_again(uint64_t offset) {
  if (!rereadable_ || offset / kCheckpoint >= checkpoints_.size()) return {};
  for (const Located& l : located_)
    if (l.offset == offset) return l.position;
  const Checkpoint& c = checkpoints_[offset / kCheckpoint];
  uint64_t lines = c.feeds, line_start = c.line_start;
  uint64_t at = offset / kCheckpoint * kCheckpoint;
  if (fd_ < 0) {  // assigned bytes
    count(text_.data() + at, offset - at, at, lines, line_start);
  } else {  // a file: read again, unless it changed
    if (changed()) return {0, 0, true};
    if (!reread_) reread_.reset(static_cast<char*>(std::malloc(kCheckpoint)));
    if (!reread_) return {};
    while (at < offset) {
      ssize_t n = ::pread(fd_, reread_.get(), offset - at, file_base_ + static_cast<off_t>(at));
      if (n <= 0) return {};
      count(reread_.get(), static_cast<size_t>(n), at, lines, line_start);
      at += static_cast<uint64_t>(n);
    }
  }
  Position p{lines + 1, offset - line_start + 1};
  located_[located_next_++ % std::size(located_)] = {offset, p};
  return p;
}

void Stream::skip_shebang() {
  if (peek() == '#' && end_ - pos_ >= 2 && pos_[1] == '!') skip_line();
}

// Fetches the next block, from the file or the source. Returns false, for
// good, once it is exhausted. A descriptor that has nothing yet
// (non-blocking) is waited for; a read that fails ends the program.
bool Stream::refill() {
  if (exhausted_ || (fd_ < 0 && !source_)) return false;
  // Whatever is pending goes out before the program may wait for input
  // (the line editor takes pending output as its prompt).
  if (source_)
    flush_diagnostics();
  else
    flush_output();
  uint64_t next_offset = block_offset_ + (end_ - block_start_);
  // The lines of a block about to be dropped that cannot be read again.
  if (!rereadable_) index_to(next_offset);
  // The block is about to be overwritten: its last bytes are kept.
  if (!rereadable_) keep_history();
  ssize_t n;
  if (source_) {
    n = static_cast<ssize_t>(source_(buffer_, block_));
  } else {
    for (;;) {
      n = ::read(fd_, buffer_, block_);
      if (n >= 0) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) read_failed(name_, errno);
      pollfd ready{fd_, POLLIN, 0};
      ::poll(&ready, 1, -1);
    }
  }
  if (n <= 0) {
    exhausted_ = true;
    // A file that ends before the size it had when it was opened was cut
    // short while it ran: what was not read is not run as if it ended.
    if (rereadable_ && fd_ >= 0 &&
        static_cast<uint64_t>(file_base_) + next_offset < static_cast<uint64_t>(file_size_))
      input_cut_short(name_, next_offset, static_cast<uint64_t>(file_size_ - file_base_));
    return false;
  }
  pos_ = block_start_ = buffer_;
  end_ = pos_ + n;
  set_fast_end();
  block_offset_ = next_offset;
  bias_ = block_offset_ - reinterpret_cast<uintptr_t>(block_start_);
  return true;
}

// Appends the block to the history, once: a refill that finds nothing,
// or that its source abandons, leaves the block where it was.
void Stream::keep_history() {
  uint64_t block_end = block_offset_ + (end_ - block_start_);
  if (end_ == block_start_ || history_end_ >= block_end) return;
  size_t n = std::min<size_t>(end_ - block_start_, kHistory);
  size_t keep = std::min(history_size_, kHistory - n);
  std::memmove(history_.get(), history_.get() + history_size_ - keep, keep);
  std::memcpy(history_.get() + keep, end_ - n, n);
  history_size_ = keep + n;
  history_end_ = block_end;
}

// The next byte, without taking it; -1 at the end of the input.
int Stream::peek() {
  if (pos_ == end_ && !refill()) return -1;
  return static_cast<unsigned char>(*pos_);
}

// What every read but the line read does first: refuse on a stream that
// is not good, then skip whitespace. Meeting the end fails the stream.
bool Stream::sentry() {
  if (eof_ || fail_) {
    if (!fail_) ended_after_ = offset_of(pos_);  // the last item ended the input
    fail_here(Failed::ended);
    return false;
  }
  uint64_t blank_from = offset_of(pos_);
  for (;;) {
    while (pos_ < end_ && is_space(*pos_)) ++pos_;
    if (pos_ < end_) return true;
    if (!refill()) {
      at_end();
      ended_after_ = blank_from;
      fail_here(Failed::ended);
      return false;
    }
  }
}

std::string_view Stream::word_slow() {
  std::string_view word = gather_word();
  word_key_ = stream_detail::short_word_key(word);
  return word;
}

std::string_view Stream::gather_word() {
  word_.clear();
  bool found = sentry();
  // An empty word stands where reading stopped.
  word_at_ = found ? offset_of(pos_) : failed_at_;
  if (!found) return word_;
  for (;;) {
    const char* p = pos_;
    while (p < end_ && !is_space(*p)) ++p;
    if (word_.size() < kWordKeep) word_.append(pos_, std::min<size_t>(p - pos_, kWordKeep - word_.size()));
    pos_ = p;
    if (p < end_) return word_;
    if (!refill()) {
      at_end();
      return word_;
    }
  }
}

int32_t Stream::integer_slow() {
  if (!sentry()) return 0;
  uint64_t start = offset_of(pos_);
  bool negative = false;
  if (*pos_ == '+' || *pos_ == '-') {
    negative = *pos_++ == '-';
    if (peek_within(start) < 0) {
      at_end();
      fail_from(start, Failed::not_a_number);  // a lone sign at the end
      return 0;
    }
  }
  // The magnitude saturates just above the int range; digits beyond it
  // are still consumed.
  uint64_t magnitude = 0;
  bool digits = false;
  for (;;) {
    const char* p = pos_;
    for (; p < end_ && is_digit(*p); ++p) {
      if (magnitude <= 2147483648u) magnitude = magnitude * 10 + (*p - '0');
    }
    digits |= p != pos_;
    pos_ = p;
    if (p < end_) break;
    if (!refill_within(start)) {
      at_end();
      break;
    }
  }
  if (!digits) {
    fail_from(start, Failed::not_a_number);
    return 0;
  }
  if (magnitude > (negative ? 2147483648u : 2147483647u)) {
    fail_from(start, Failed::out_of_range);
    return negative ? INT32_MIN : INT32_MAX;
  }
  if (negative) return static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  return static_cast<int32_t>(magnitude);
}

// The integer read's fast path for the forms the usual one does not take:
// more whitespace, a sign, nine or ten digits. Starting before fast_end_,
// with whitespace scanned up to 12 bytes before the end, leaves room for a
// sign, ten digits and the byte after them without a bounds check. Null,
// reading nothing, for the general path.
const char* Stream::spaced_integer(const char* p, int32_t& value) const {
  using stream_detail::is_space;
  if (is_space(*p)) {
    for (const char* limit = end_ - 12; is_space(*++p);) {
      if (p == limit) return nullptr;
    }
  }
  bool minus = false;
  if (*p == '-' || *p == '+') minus = *p++ == '-';
  unsigned digit = static_cast<unsigned char>(*p) - '0';
  if (digit > 9) return nullptr;
  // Ten digits at most, in 64 bits: the value is checked once, at the end.
  uint64_t magnitude = digit;
  for (const char* stop = p + 11; ++p < stop;) {
    digit = static_cast<unsigned char>(*p) - '0';
    if (digit > 9) {
      if (magnitude > 2147483647u) return nullptr;  // the general path tells the overflow
      value = minus ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
      return p;
    }
    magnitude = magnitude * 10 + digit;
  }
  return nullptr;  // eleven digits or more
}

void Stream::integers_slow(int32_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = integer();
}

// Gathers the characters of a decimal float exactly as the standard
// extraction does, in constant memory: of the digits only the first
// kFloatDigits significant ones are kept, with a note of whether any digit
// dropped after them is nonzero, and the decimal exponent. No float lies
// closer to a rounding boundary than that many digits can tell, so with
// the note as one more nonzero digit the value rounds as the whole text
// would. Text that does not form a number yields 0, an overflow the largest
// finite float with its sign; both fail.
namespace {
constexpr int kFloatDigits = 256;
constexpr int64_t kExponentCap = 1000000000;  // far beyond any float

void add_saturating(int64_t& total, int64_t step) {
  total = std::clamp(total + step, -kExponentCap, kExponentCap);
}
}  // namespace

float Stream::real() {
  if (!sentry()) return 0.0f;
  uint64_t start = offset_of(pos_);
  char digits[kFloatDigits + 1];
  int kept = 0;
  bool sticky = false;  // a dropped significant digit is nonzero
  int64_t scale = 0;    // the kept digits are 0.d1d2... times 10^scale
  bool negative = false;
  bool mantissa = false;  // any digit of the mantissa, zeros included
  bool point = false;
  bool exponent = false;
  bool exponent_negative = false;
  bool exponent_digits = false;
  int64_t exponent_value = 0;

  int c = peek_within(start);
  if (c == '+' || c == '-') {
    negative = c == '-';
    ++pos_;
    c = peek_within(start);
  }
  while (c >= 0) {
    if (is_digit(c) && exponent) {
      exponent_digits = true;
      exponent_value = std::min(exponent_value * 10 + (c - '0'), kExponentCap);
    } else if (is_digit(c)) {
      mantissa = true;
      if (kept == 0 && c == '0') {
        if (point) add_saturating(scale, -1);  // a zero before the first significant digit
      } else {
        if (kept < kFloatDigits) {
          digits[kept++] = static_cast<char>(c);
        } else if (c != '0') {
          sticky = true;
        }
        if (!point) add_saturating(scale, 1);
      }
    } else if (c == '.' && !point && !exponent) {
      point = true;
    } else if ((c == 'e' || c == 'E') && !exponent && mantissa) {
      exponent = true;
      ++pos_;
      c = peek_within(start);
      if (c != '+' && c != '-') continue;
      exponent_negative = c == '-';
    } else {
      break;
    }
    ++pos_;
    c = peek_within(start);
  }
  if (c < 0) at_end();
  if (!mantissa || (exponent && !exponent_digits)) {
    fail_from(start, Failed::not_a_number);
    return 0.0f;
  }
  if (kept == 0) return negative ? -0.0f : 0.0f;
  if (sticky) digits[kept++] = '1';
  add_saturating(scale, exponent_negative ? -exponent_value : exponent_value);

  // "-0.<digits>e<scale>", with the scale well outside the float range
  // clamped: the value over- or underflows all the same.
  char text[kFloatDigits + 32];
  int64_t shown = std::clamp<int64_t>(scale, -100000, 100000);
  int prefix = std::snprintf(text, sizeof text, "%s0.", negative ? "-" : "");
  std::memcpy(text + prefix, digits, kept);
  std::snprintf(text + prefix + kept, sizeof text - prefix - kept, "e%lld", static_cast<long long>(shown));
  float value = std::strtof(text, nullptr);
  if (std::isinf(value)) {
    fail_from(start, Failed::out_of_range);
    return value > 0 ? FLT_MAX : -FLT_MAX;
  }
  return value;
}

char Stream::character() {
  if (!sentry()) return 0;
  return *pos_++;
}

// Consumes one line, storing at most limit + 1 of its bytes in `text` when
// there is one; *fits turns false past that, or when memory runs out.
// Returns the number of bytes extracted, the line feed included.
size_t Stream::take_line(std::string* text, size_t limit, bool* fits) {
  size_t taken = 0;
  for (;;) {
    if (pos_ == end_ && !refill()) {
      at_end();
      return taken;
    }
    const char* newline = static_cast<const char*>(std::memchr(pos_, '\n', end_ - pos_));
    const char* stop = newline ? newline : end_;
    size_t n = stop - pos_;
    if (text && *fits) {
      size_t room = limit + 1 - text->size();
      try {
        text->append(pos_, std::min(n, room));
      } catch (const std::bad_alloc&) {
        *fits = false;
      }
      if (n > room) *fits = false;
    }
    taken += n;
    pos_ = stop;
    if (newline) {
      ++pos_;
      return taken + 1;
    }
  }
}

bool Stream::line(std::string& text, size_t limit) {
  text.clear();
  if (eof_ || fail_) {
    if (!fail_) ended_after_ = offset_of(pos_);
    fail_here(Failed::ended);
    return true;
  }
  bool fits = true;
  size_t taken = take_line(&text, limit, &fits);
  if (taken == 0) {  // nothing at all before the end of the input
    ended_after_ = offset_of(pos_);
    fail_here(Failed::ended);
  }
  if (!fits) return false;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text.size() <= limit;
}

void Stream::skip_line() {
  if (eof_ || fail_) {
    if (!fail_) ended_after_ = offset_of(pos_);
    fail_here(Failed::ended);
    return;
  }
  if (take_line(nullptr, 0, nullptr) == 0) {
    ended_after_ = offset_of(pos_);
    fail_here(Failed::ended);
  }
}
