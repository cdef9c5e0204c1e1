#!/usr/bin/env bash
# Asks Vim itself how it highlights Quorine Assembly: the file type is
# detected from the .qa name, and every byte of the lines below gets the
# syntax group its letter names (K command, I if/while, O comparison,
# N number, S sset text, C comment, . none).
# Usage: vim_test.sh VIMFILES (a directory holding syntax/ and ftdetect/)
set -eu
vimfiles=$(cd "$1" && pwd)
if ! command -v vim >/dev/null || ! vim --version | grep -q '+syntax'; then
  echo "SKIP: no vim with syntax highlighting (Debian: vim)"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/qrvm-vim.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Pairs of lines: the source, then its highlighting.
cat >"$work/cases" <<'CASES'
sset 130Hello, world!
KKKK.NNNSSSSSSSSSSSSS
sset 131 hi there
KKKK.NNNSSSSSSSSS
set 0 -7 1  nop a comment: end
KKK.N.NN.N..CCCCCCCCCCCCCCCCCC
if 1 0 les 9 put 0 1
II.N.N.OOO.N.KKK.N.N
while 1 7 equ 9 if
IIIII.N.N.OOO.N.II
sset 132put 0 1 nop no comment
KKKK.NNNSSSSSSSSSSSSSSSSSSSSSS
splus 133 132 133 sput 133
KKKKK.NNN.NNN.NNN.KKKK.NNN
set1 Set 12ab nopx
.........NN.......
CASES
sed -n 'p;n' "$work/cases" >"$work/test.qa"
sed -n 'n;p' "$work/cases" >"$work/expected"

cat >"$work/masks.vim" <<'VIM'
let s:letters = {'quorineCommand': 'K', 'quorineControl': 'I', 'quorineComparison': 'O',
      \ 'quorineNumber': 'N', 'quorineText': 'S', 'quorineComment': 'C', '': '.'}
let s:out = []
for s:l in range(1, line('$'))
  let s:mask = ''
  for s:c in range(1, col([s:l, '$']) - 1)
    let s:mask .= get(s:letters, synIDattr(synID(s:l, s:c, 1), 'name'), '?')
  endfor
  call add(s:out, s:mask)
endfor
call writefile(['filetype ' . &filetype] + s:out, $MASKS)
VIM

MASKS="$work/got" vim -Nu NONE -i NONE -n -es \
  --cmd "set runtimepath^=$vimfiles" -c 'filetype on' -c 'syntax on' \
  -c "edit $work/test.qa" -c "source $work/masks.vim" -c 'qa!' </dev/null || true
{ echo "filetype quorine"; cat "$work/expected"; } >"$work/want"
if ! diff -u "$work/want" "$work/got"; then
  echo "FAIL: the highlighting differs; the lines were:"
  cat "$work/test.qa"
  exit 1
fi
echo "ok: $(wc -l <"$work/test.qa") lines highlighted as expected"
