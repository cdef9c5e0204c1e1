#!/usr/bin/env bash
# Vim, headless, as a client of qrvm-lsp through Debian's ALE plugin: it
# loads the lines editors/README.md gives for it, opens programs with a
# mistake each and prints what ALE shows, which must be qrvm's report (or
# warning) at the mistaken word.
# Usage: vim_lsp_test.sh SOURCE_DIR QRVM QRVM_LSP
set -euo pipefail
source_dir=$1 qrvm=$2 server=$3
command -v vim >/dev/null || { echo "vim is not installed: skipped"; exit 77; }
[ -d /usr/share/vim/vimfiles/pack/dist-bundle/opt/ale ] || { echo "vim-ale is not installed: skipped"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin"
ln -s "$server" "$dir/bin/qrvm-lsp"
# The README's block for ALE: the one whose lines call ale#.
awk '/^```vim$/ { block = ""; inside = 1; next }
     /^```$/ && inside { if (block ~ /ale#/) printf "%s", block; inside = 0; next }
     inside { block = block $0 "\n" }' "$source_dir/editors/README.md" >"$dir/vimrc"
[ -s "$dir/vimrc" ] || { echo "editors/README.md has no vim block for ALE"; exit 1; }
# Each mistake, where qrvm places it, and where Vim must show it (ALE's
# columns are inclusive): a typo, a missing "end", a "while" given too few
# operand groups, a malformed number in the console input.
printf 'set 0 1 1\nplsu 0 0 1 1\nend\n' >"$dir/typo.qa"
printf 'set 0 1 1\nput 0 1\n' >"$dir/no-end.qa"
printf 'set 0 3 1\nset 1 1 1\nwhile 1 0 grt 2 minus 0 1 0 1\n0 1 0 1\nput 0 1\nend\n' >"$dir/few-groups.qa"
printf 'get 0 1\nget 1 1\nend\n' >"$dir/console.qa"
printf '5 x7\n' >"$dir/console.in"
cases=("typo.qa typo.qa:2:1 2:1-2:4 E" "no-end.qa no-end.qa:2 2:1-2:7 E" "few-groups.qa few-groups.qa:5:1 5:1-5:3 E"
  "console.qa warning 2:1-2:3 W")
cat >"$dir/show.vim" <<'VIM'
" Waits for ALE's problems in the buffer, then writes them and quits.
let s:waited = 0
while empty(ale#engine#GetLoclist(bufnr(''))) && s:waited < 10000
  sleep 20m
  let s:waited += 20
endwhile
let s:lines = []
for s:d in ale#engine#GetLoclist(bufnr(''))
  call add(s:lines, printf('%d:%d-%d:%d %s %s', s:d.lnum, s:d.col, get(s:d, 'end_lnum', 0),
        \ get(s:d, 'end_col', 0), s:d.type, s:d.text))
endfor
call writefile(empty(s:lines) ? ['no diagnostics'] : s:lines, $QRVM_OUT)
qall!
VIM
cd "$dir"
status=0
for c in "${cases[@]}"; do
  read -r file place range type <<<"$c"
  # qrvm's first line on standard error, without its program and place.
  input=/dev/null
  [ -f "${file%.qa}.in" ] && input=${file%.qa}.in
  report=$("$qrvm" "$file" <"$input" 2>&1 >/dev/null | head -n 1 || true)
  report=${report#qrvm: }
  [ "$place" = warning ] || report=${report#$place: }
  expected="$range $type $report"
  rm -f "$dir/out"
  PATH="$dir/bin:$PATH" QRVM_OUT="$dir/out" HOME="$dir" timeout 60 vim -Nu "$dir/vimrc" -i NONE -n -es \
    --cmd "set runtimepath^=$source_dir/editors/vim" -c 'filetype on' -c "edit $file" -c "source $dir/show.vim" \
    </dev/null >/dev/null 2>&1 || true
  actual=$(cat "$dir/out" 2>/dev/null || echo "no output")
  if [ "$actual" != "$expected" ]; then
    printf '%s\nexpected: %s\nactual:   %s\n' "$file" "$expected" "$actual"
    status=1
  else
    echo "Vim shows in $file: $actual"
  fi
done
exit $status
