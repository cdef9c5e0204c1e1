// The formatter's layout, case by case; that a formatted program runs as
// the original is checked on every case and example (format/cases,
// format/examples) and by fuzz_format.
#include "format.h"

#include <gtest/gtest.h>

namespace {

// One row of the table that all three tests walk. `name` only labels a failure, while `formatted`
// serves twice: as the expected result for `text`, and as input when the second test formats it
// again.
struct Case {
  const char* name;
  const char* text;
  const char* formatted;
};

// A row added here must hold for each test below, so its `formatted` has to be a layout the
// formatter leaves alone, not just the result for `text`.
const Case kCases[] = {
    {"one command a line", "set 0 6 1 set 1 7 1\nput   0\n1 end", "set 0 6 1\nset 1 7 1\nput 0 1\nend"},
    {"pass groups one a line under their while",
     "set 4 1 1 while 1 6 les 5 plus 6 4 6 1  6 4 6 1\n6 4 6 1 put 6 1\n",
     "set 4 1 1\nwhile 1 6 les 5 plus\n  6 4 6 1\n  6 4 6 1\n  6 4 6 1\nput 6 1\n"},
    {"an inner while's groups under its outer group",
     "while 1 0 les 5 while\n1 0 les 6 plus 0 1 0 1 0 1 0 1\n1 0 les 5 plus 0 1 0 1 0 1 0 1\nput 0 1\n",
     "while 1 0 les 5 while\n  1 0 les 6 plus\n    0 1 0 1\n    0 1 0 1\n  1 0 les 5 plus\n    0 1 0 1\n    "
     "0 1 0 1\n"
     "put 0 1\n"},
    {"a group of an if body holds its command",
     "while 1 0 les 9 if 1 9 equ 9 put 0 1  1 9 equ 9 plus 0 1 0 1\nend",
     "while 1 0 les 9 if\n  1 9 equ 9 put 0 1\n  1 9 equ 9 plus 0 1 0 1\nend"},
    {"comments after code aligned in their paragraph",
     "set 0 6 1 nop six\nset 1 7 1\ntimes 0 1 2 1    nop product\n\n\nput 2 1 nop show\n",
     "set 0 6 1      nop six\nset 1 7 1\ntimes 0 1 2 1  nop product\n\nput 2 1  nop show\n"},
    {"a comment after long code is not aligned",
     "set 0 1 1 nop a\nif 1 0 equ 0 if 1 0 equ 0 if 1 0 equ 0 put 0 1 nop b\n",
     "set 0 1 1  nop a\nif 1 0 equ 0 if 1 0 equ 0 if 1 0 equ 0 put 0 1  nop b\n"},
    {"a comment on its own line stays there", "  set 0 1 1\n   nop  a comment   \nput 0 1",
     "set 0 1 1\nnop  a comment   \nput 0 1"},
    {"the text of an sset untouched", "sset 130Hello, world!   \n  sset\n\n131   two  blanks\nsput 130",
     "sset 130Hello, world!   \nsset 131   two  blanks\nsput 130"},
    {"a command after sset's text never joins it", "sset 130 a\n   put 0 1", "sset 130 a\nput 0 1"},
    {"a word ending in nop keeps its line", "set 0 1 1nop   x y\n put 0 1", "set 0 1 1nop   x y\nput 0 1"},
    {"a while with a nop body keeps its line", "while 1 0 les 0 nop  put 0 1\nend",
     "while 1 0 les 0 nop  put 0 1\nend"},
    {"the #! line stays first", "#!/usr/bin/env qrvm\n\n  put 0 1", "#!/usr/bin/env qrvm\n\nput 0 1"},
    {"a #! that is no first line does not become one", "  #!x end", "\n#!x\nend"},
    {"no whitespace at the end stays none", "put 0 1", "put 0 1"},
    {"whitespace at the end stays one line break", "put 0 1 \t \n\n", "put 0 1\n"},
    {"CRLF lines stay CRLF", "set 0 1 1 put 0 1\r\nsset 130 x\r\nend\r\n",
     "set 0 1 1\r\nput 0 1\r\nsset 130 x\r\nend\r\n"},
    {"words no command reads keep their lines", "sett 0 1 1\nput 0 1 7 8\n9", "sett 0 1 1\nput 0 1\n7 8\n9"},
    {"only whitespace is left as it is", " \n\t", " \n\t"},
    {"UTF-8 counts as characters for the column", "sset 130 é\nset 0 1 1 nop é\nput 0 1 nop x\n",
     "sset 130 é\nset 0 1 1  nop é\nput 0 1    nop x\n"},
};

// Whole strings are compared, so line endings count: "put 0 1" and "put 0 1\n" are different
// results.
TEST(Format, LaysOutEachCase) {
  for (const Case& c : kCases) EXPECT_EQ(format_program(c.text), c.formatted) << c.name;
}

// The input is the table's expected text, not what format_program returned, so this result does
// not depend on the test above. The edit list must be empty: even an edit that puts back the same
// whitespace fails.
TEST(Format, FormattingAgainChangesNothing) {
  for (const Case& c : kCases) EXPECT_TRUE(format_edits(c.formatted).empty()) << c.name;
}

TEST(Format, EditsReplaceOnlyWhitespace) {
  for (const Case& c : kCases) {
    std::string_view text = c.text;
    // End of the previous edit, as an offset into the unformatted text.
    uint64_t at = 0;
    for (const TextEdit& e : format_edits(text)) {
      // Edits must come in ascending order without overlap, though they may touch. In the first
      // case the space at offset 9 becomes a line break; an edit of that one byte lets the next
      // start at 10, not at 9.
      EXPECT_GE(e.offset, at) << c.name;
      // An empty range passes, so pure insertions are allowed. An offset beyond the text's end
      // makes substr throw, while a length beyond it is merely cut.
      EXPECT_EQ(text.substr(e.offset, e.length).find_first_not_of(" \t\n\v\f\r"), std::string_view::npos)
          << c.name;
      // The replacement may be empty, which deletes whitespace.
      EXPECT_EQ(e.text.find_first_not_of(" \t\n\v\f\r"), std::string::npos) << c.name;
      // Advances by the length replaced, not by the size of the new text, because offsets refer to
      // the original.
      at = e.offset + e.length;
    }
  }
}

}  // namespace
