// The members of Stream particular to the buffered reader
// (stream_buffered.cpp), included in the class body by stream.h: the
// include path of this build chooses this file.
public:
// Reads what `source` gives (the line editor): it fills at most `size`
// bytes of `buffer` and returns how many, 0 at the end of the input.
// Pending output is not flushed first: the source takes it (take_output).
// A source may instead abandon the read it serves by throwing Cancelled
// (qrasm's Ctrl-C): the stream stays good, with nothing left to read
// in its block, and whoever runs the command catches it.
using Source = size_t (*)(char* buffer, size_t size);
void attach(Source source);

private:
int32_t integer_slow();
[[gnu::noinline]] void integers_slow(int32_t* out, size_t count);
[[gnu::always_inline]] static const char* usual_integer(const char* p, int32_t& value);
[[gnu::noinline]] const char* spaced_integer(const char* p, int32_t& value) const;
std::string_view word_slow();
std::string_view gather_word();
bool sentry();
bool refill();
void allocate();
void fail_here(Failed why);
void fail_from(uint64_t start, Failed why);
bool refill_within(uint64_t start);
int peek_within(uint64_t start);
uint64_t offset_of(const char* p) const { return bias_ + reinterpret_cast<uintptr_t>(p); }
int peek();
size_t take_line(std::string* text, size_t limit, bool* fits);

int fd_ = -1;
Source source_ = nullptr;
size_t block_ = kBlock;
const char* name_ = "";  // for the message when a read fails
bool owns_fd_ = false;
bool exhausted_ = false;  // the source has nothing more to give
bool eof_ = false;
bool fail_ = false;
char* buffer_ = nullptr;
const char* pos_ = nullptr;
const char* end_ = nullptr;

// Places: the offset of a byte p of the block is bias_ + p (unsigned).
const char* block_start_ = nullptr;  // the current block's first byte
// While the stream is good, kMargin bytes before the block's end: a read
// that starts before it can skip a blank and take a number without a
// bounds check. Null once the stream has failed or ended, so that one
// comparison sends every read to the general path.
static constexpr ptrdiff_t kMargin = 16;
const char* fast_end_ = nullptr;
bool fast(const char* p) const {
  return reinterpret_cast<uintptr_t>(p) < reinterpret_cast<uintptr_t>(fast_end_);
}
void set_fast_end() { fast_end_ = end_ - block_start_ > kMargin ? end_ - kMargin : nullptr; }
void at_end() {
  eof_ = true;
  fast_end_ = nullptr;
}
uint64_t block_offset_ = 0;
uint64_t bias_ = 0;
uint64_t word_at_ = 0;
uint64_t word_key_ = 0;
uint64_t failed_at_ = 0;
uint64_t failed_reads_ = 0;
uint64_t ended_after_ = 0;
Failed failed_by_ = Failed::no;
std::string failed_text_;
bool failed_text_open_ = false;  // it reached the end of the block
// The start of an item that a number read took across blocks, kept when
// its first block is dropped, for the report of a failure.
uint64_t head_at_ = UINT64_MAX, head_end_ = 0;
std::string head_;
std::string word_;       // a word read across blocks
std::string_view text_;  // assign's bytes, read again to count lines in
// Places: the line starts are indexed once, in reading order (see
// index_to), so that no place is ever counted from the start. The last
// kLineStarts line starts are kept: the line after line feed L starts at
// start_of_line_after(L).
static constexpr uint64_t kLineStarts = 4096;
std::unique_ptr<uint64_t[]> line_starts_;
uint64_t start_of_line_after(uint64_t feed) const { return line_starts_[(feed - 1) % kLineStarts]; }
// The last kHistory bytes before the current block, for reports about
// a command whose bytes began in a block already dropped.
static constexpr size_t kHistory = 4096;
std::unique_ptr<char[]> history_;
size_t history_size_ = 0;
uint64_t history_end_ = 0;  // the offset after its last byte
void keep_history();
uint64_t record_lines(const char* p, size_t n, uint64_t offset, uint64_t lines);
uint64_t feeds_ = 0;    // line feeds indexed
uint64_t indexed_ = 0;  // every byte before this offset is indexed
void index_to(uint64_t offset);
// Bytes that can be read again (assigned, or a file) also keep, every
// kCheckpoint bytes, the line feeds before and the line's start: a
// place older than the kept line starts is counted from there.
bool rereadable_ = false;
off_t file_base_ = 0;  // where in the file offset 0 lies
static constexpr uint64_t kCheckpoint = 64 * 1024;
struct Checkpoint {
  uint64_t feeds, line_start;
};
std::vector<Checkpoint> checkpoints_;
struct Free {
  void operator()(char* p) const { std::free(p); }
};
std::unique_ptr<char, Free> reread_;  // kCheckpoint bytes of a file read again
Position locate_again(uint64_t offset);
// The last places located again, since a loop asks for its own often.
struct Located {
  uint64_t offset;
  Position position;
};
Located located_[4] = {};
unsigned located_next_ = 0;
// The file as opened, to tell when it changed.
bool file_changed_ = false;
int64_t file_size_ = 0, file_mtime_ns_ = 0;
uint64_t file_device_ = 0, file_inode_ = 0;
void init_index(bool rereadable);
