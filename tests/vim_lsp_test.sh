#!/usr/bin/env bash
# Vim as a user sets it up from editors/README.md: a scratch home whose
# ~/.vimrc holds the README's block for ALE (Debian's vim-ale) and nothing
# else, the syntax files copied into ~/.vim. Vim starts in a real terminal
# (tmux), as its user starts it, and shows, as a client of qrvm-lsp:
# qrvm's report (or warning) at the mistaken word of programs with a
# mistake each; then the file type, the colours, K for the hover,
# omnifunc's completion, a quick fix taken from :ALECodeAction's list, and
# a start with no message.
# Usage: vim_lsp_test.sh SOURCE_DIR QRVM QRVM_LSP
set -euo pipefail
source_dir=$(realpath "$1") qrvm=$(realpath "$2") server=$(realpath "$3")
command -v vim >/dev/null || { echo "vim is not installed: skipped"; exit 77; }
command -v tmux >/dev/null || { echo "tmux is not installed: skipped"; exit 77; }
[ -d /usr/share/vim/vimfiles/pack/dist-bundle/opt/ale ] || { echo "vim-ale is not installed: skipped"; exit 77; }
dir=$(mktemp -d)
trap 'tmux -S "$dir/tmux" kill-server 2>/dev/null || true; rm -rf "$dir"' EXIT
mkdir -p "$dir/bin" "$dir/home/.vim/syntax" "$dir/home/.vim/ftdetect"
ln -s "$server" "$dir/bin/qrvm-lsp"
# The README's block for ALE (the one whose lines call ale#), alone in the vimrc.
awk '/^```vim$/ { block = ""; inside = 1; next }
     /^```$/ && inside { if (block ~ /ale#/) printf "%s", block; inside = 0; next }
     inside { block = block $0 "\n" }' "$source_dir/editors/README.md" >"$dir/home/.vimrc"
[ -s "$dir/home/.vimrc" ] || { echo "editors/README.md has no vim block for ALE"; exit 1; }
cp "$source_dir/editors/vim/syntax/quorine.vim" "$dir/home/.vim/syntax/"
cp "$source_dir/editors/vim/ftdetect/quorine.vim" "$dir/home/.vim/ftdetect/"
tmux_() { tmux -S "$dir/tmux" -f /dev/null "$@"; }
# Vim in a terminal, in $dir, with its arguments; waits for $dir/out.
vim_as_user() {
  rm -f "$dir/out"
  tmux_ new-session -d -x 100 -y 30 -c "$dir" \
    "env HOME=$dir/home PATH=$dir/bin:$PATH QRVM_OUT=$dir/out TERM=screen vim -n $*"
  for _ in $(seq 300); do
    [ -f "$dir/out" ] && break
    sleep 0.1
  done
  tmux_ kill-server 2>/dev/null || true
}
status=0
# Compares what the last run wrote with $2, under the title $1.
check() {
  local actual
  actual=$(cat "$dir/out" 2>/dev/null || echo "no output")
  if [ "$actual" != "$2" ]; then
    printf '%s\nexpected: %s\nactual:   %s\n' "$1" "$2" "$actual"
    status=1
  else
    printf 'Vim shows in %s: %s\n' "$1" "$actual"
  fi
}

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
for c in "${cases[@]}"; do
  read -r file place range type <<<"$c"
  # qrvm's first line on standard error, without its program and place.
  input=/dev/null
  [ -f "$dir/${file%.qa}.in" ] && input=$dir/${file%.qa}.in
  report=$(cd "$dir" && "$qrvm" "$file" <"$input" 2>&1 >/dev/null | head -n 1 || true)
  report=${report#qrvm: }
  [ "$place" = warning ] || report=${report#$place: }
  vim_as_user -c "'source $dir/show.vim'" "$file"
  check "$file" "$range $type $report"
done

# Editing: the file type and its colours, omnifunc, K mapped to ALE's
# hover (pressed on "put": its preview window), completion by <C-x><C-o>
# after a "p", and what Vim said since it started (nothing).
printf 'set 0 1 1\nput 0 1\nend\n' | tee "$dir/start.qa" >"$dir/edit.qa"
cat >"$dir/edit.vim" <<'VIM'
let s:out = []
" What Vim said at start, but for its line about the file it read.
let s:said = join(filter(split(execute('messages'), "\n"), 'v:val !~# ''^"edit.qa" '''), ' | ')
call add(s:out, 'file type ' . &filetype . ', "set" in ' . synIDattr(synID(1, 1, 1), 'name') . ', omnifunc ' . &omnifunc)
let s:k = maparg('K', 'n', 0, 1)
call add(s:out, 'K: ' . get(s:k, 'rhs', 'none') . (get(s:k, 'buffer') ? ' (this buffer)' : ''))
call cursor(2, 1)
let s:hover = ''
let s:waited = 0
while s:hover == '' && s:waited < 10000
  normal K
  for s:w in range(1, 40)
    for s:win in range(1, winnr('$'))
      if getwinvar(s:win, '&previewwindow')
        let s:hover = getbufline(winbufnr(s:win), 1)[0]
      endif
    endfor
    if s:hover != '' | break | endif
    sleep 25m
  endfor
  let s:waited += 1000
endwhile
pclose
call add(s:out, 'hover: ' . (stridx(s:hover, 'put') >= 0 ? 'of "put"' : s:hover))
call add(s:out, 'messages: ' . (s:said == '' ? 'none' : s:said))
" Completion answers in insert mode: the keys are typed after this script,
" and a timer reads the menu.
let s:tries = 0
function! s:Finish(timer) abort
  let l:items = get(complete_info(['items']), 'items', [])
  if empty(l:items) && s:tries < 250
    let s:tries += 1
    call timer_start(20, function('s:Finish'))
    return
  endif
  call add(s:out, 'completion after "p": ' . (empty(l:items) ? 'none' : join(map(l:items, 'v:val.word'))))
  call writefile(s:out, $QRVM_OUT)
  qall!
endfunction
call cursor(3, 1)
call feedkeys("Op\<C-x>\<C-o>", 'nt')
call timer_start(20, function('s:Finish'))
VIM
vim_as_user -c "'source $dir/edit.vim'" edit.qa
check "edit.qa" "$(printf '%s\n' 'file type quorine, "set" in quorineCommand, omnifunc ale#completion#OmniFunc' \
  'K: :ALEHover<CR> (this buffer)' 'hover: of "put"' 'messages: none' 'completion after "p": plus put')"

# A quick fix as a user takes it: at the typo, :ALECodeAction lists the
# fixes, "1" takes the first, and the file is written with it.
printf 'set 0 1 1\nplsu 0 0 1 1\nend\n' >"$dir/fix.qa"
tmux_ new-session -d -x 100 -y 20 -c "$dir" "env HOME=$dir/home PATH=$dir/bin:$PATH TERM=screen vim -n fix.qa"
# Waits until the screen shows $1 (a grep pattern), for up to ten seconds.
shows() {
  for _ in $(seq 100); do
    tmux_ capture-pane -p | grep -q -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
# The steps a user takes, each once the screen shows what it waits for.
step=none
if shows '^>>plsu'; then
  step=diagnosed
  tmux_ send-keys 2G ':ALECodeAction' Enter
  if shows '^Code Fixes:'; then
    step=listed
    tmux_ send-keys 1 Enter
    shows 'plus 0 0 1 1' && step=fixed && tmux_ send-keys ':wq' Enter
  fi
fi
for _ in $(seq 50); do
  tmux_ has-session 2>/dev/null || break
  sleep 0.1
done
tmux_ kill-server 2>/dev/null || true
if [ $step = fixed ] && [ "$(sed -n 2p "$dir/fix.qa")" = 'plus 0 0 1 1' ]; then
  echo 'Vim fixes fix.qa: line 2 is now "plus 0 0 1 1"'
else
  printf 'Vim did not fix fix.qa (the last step done: %s), which holds:\n%s\n' $step "$(cat "$dir/fix.qa")"
  status=1
fi

# Started as a user starts it: the program on screen, no message, no
# prompt to press ENTER.
tmux_ new-session -d -x 80 -y 12 -c "$dir" "env HOME=$dir/home PATH=$dir/bin:$PATH TERM=screen vim start.qa"
screen=
for _ in $(seq 50); do
  sleep 0.1
  screen=$(tmux_ capture-pane -p | sed 's/[[:space:]]*$//')
  grep -q '"start.qa"' <<<"$screen" && break
done
sleep 0.5
screen=$(tmux_ capture-pane -p | sed 's/[[:space:]]*$//')
tmux_ kill-server 2>/dev/null || true
if ! grep -q '^set 0 1 1$' <<<"$screen" || grep -qiE 'press enter|error|E[0-9]+:' <<<"$screen"; then
  printf 'Vim in a terminal shows:\n%s\n' "$screen"
  status=1
else
  echo "Vim in a terminal: the program, no message"
fi
exit $status
