#!/usr/bin/env bash
# qrasm in a real terminal (tmux).
# Usage: terminal_test.sh QRASM [editor|plain] [COMMAND_TABLE (editor: the program printing the words)]
#
# Either way: the prompt is on screen before anything is typed, "get" waits
# for its value without a prompt, output shows as each line is entered, and
# the editor is not used when standard input or output is not a terminal.
# "editor": typing, Up to recall and re-run a line, editing in the middle of
# a line, Tab completion where words stand, Ctrl-R, Ctrl-C at the prompt
# and cancelling a waiting command, the continuation prompt, Ctrl-D, a
# non-blocking terminal, the history file across sessions, kept to its
# bound in place, linked, read-only, shared by two sessions at once, and
# homes where it cannot be kept. "plain" (built without the editor): keys
# reach qrasm as they are, an arrow key is a word. Each session runs with a
# scratch HOME; the terminal's settings must be as before when qrasm ends.
set -u
qrasm=$(realpath "$1")
mode=${2:-plain}
if ! command -v tmux >/dev/null; then
  echo "SKIP: tmux is not installed"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/qrasm-terminal.XXXXXX")
sessions=0
tmux_() { tmux -S "$work/tmux.$sessions" "$@"; }
trap 'for s in "$work"/tmux.*; do tmux -S "$s" kill-server 2>/dev/null; done; [ -n "${holder:-}" ] && kill $holder 2>/dev/null; rm -rf "$work"' EXIT
mapfile -t banner < <("$qrasm" </dev/null 2>/dev/null | head -n 3)

# The shell around each session: Ctrl-C ends qrasm but not this shell (a
# handler, unlike an ignored signal, is not inherited), and the last line
# tells how qrasm ended and whether the terminal was left as it was found.
cat >"$work/session.sh" <<'EOF'
trap : INT
TERM=screen
export TERM
LC_ALL=C
export LC_ALL
unset EDITRC
saved=$(stty -g)
eval "$(cat "$(dirname "$0")/command")" 2>>"$(dirname "$0")/stderr" # the screen shows standard output
status=$?
[ "$(stty -g)" = "$saved" ] && tty=same || tty=changed
echo "exit=$status tty=$tty"
sleep 600
EOF
# Starts a session running the shell command $1 in the directory $work.
start() {
  tmux_ kill-server 2>/dev/null
  sessions=$((sessions + 1)) # a server of its own: the last one may still be closing
  printf '%s\n' "$1" >"$work/command"
  (cd "$work" && tmux_ -f /dev/null new-session -d -x 100 -y 50 "sh $work/session.sh")
}

screen() { tmux_ capture-pane -p 2>/dev/null | sed -e 's/[[:space:]]*$//' | sed -e '/^$/d'; }
fail() {
  echo "FAIL: $1; the screen:"
  screen
  [ -s "$work/stderr" ] && echo "standard error:" && cat "$work/stderr"
  exit 1
}
# Waits until the last line of the screen is exactly $1.
expect_last() {
  for _ in $(seq 200); do
    [ "$(screen | tail -n 1)" = "$1" ] && return 0
    sleep 0.05
  done
  fail "expected the last line to be '$1'"
}
# Waits until the whole screen is the banner and then the lines given.
expect_screen() {
  local want
  want=$(printf '%s\n' "${banner[@]}" "$@")
  for _ in $(seq 200); do
    [ "$(screen)" = "$want" ] && return 0
    sleep 0.05
  done
  echo "FAIL: the screen differs from what was expected (< screen, > expected):"
  diff <(screen) <(printf "%s\n" "$want"); screen
  exit 1
}
keys() { tmux_ send-keys "$@"; }
# Waits until the terminal is in the editor's mode: a line is being read.
expect_editing() {
  local tty
  tty=$(tmux_ display -p '#{pane_tty}')
  for _ in $(seq 200); do
    stty -F "$tty" -a | grep -q -- -icanon && return 0
    sleep 0.05
  done
  fail "the editor is not reading"
}
# Types a line and waits for the next prompt.
# The cursor's place and the screen: they change when a key is taken.
state() {
  tmux_ display -p '#{cursor_x} #{cursor_y}'
  screen
}
# The line the cursor is on, up to the cursor.
before_cursor() {
  local x y
  read -r x y < <(tmux_ display -p '#{cursor_x} #{cursor_y}')
  tmux_ capture-pane -p | sed -n "$((y + 1))p" | head -c "$x"
}
# Presses keys and waits until they are taken and a line is being read
# again, the cursor after a prompt (or none): a Ctrl-C that came between
# two lines would be the signal.
press() {
  local before
  before=$(state)
  keys "$@"
  for _ in $(seq 200); do
    [ "$(state)" != "$before" ] && [[ "$(before_cursor)" =~ ^(>>>)*$|^\.\.\.$ ]] && return 0
    sleep 0.05
  done
  fail "the keys $* were not taken"
}
# Types a line, presses Enter and waits for the last line to be $2.
enter() {
  keys -l "$1"
  for _ in $(seq 200); do
    [[ "$(screen | tail -n 1)" == *"$1" ]] && break
    sleep 0.05
  done
  press Enter
  expect_last "${2:->>>}"
}

# --- Both builds ------------------------------------------------------------

start "HOME=$work/home-get '$qrasm'"
expect_last ">>>"
enter "get 0 1" ">>>get 0 1"
sleep 0.3
expect_last ">>>get 0 1" # still waiting for the value: no new prompt
enter "42"
enter "put 0 1"
[ "$(screen | tail -n 3 | head -n 2 | tr '\n' '|')" = ">>>put 0 1|42|" ] || fail "no 42"
enter "end" "exit=0 tty=same"
[ "$(screen | tail -n 2 | head -n 1)" = "QrVM Stopped" ] || fail "no status line"

# Standard input piped, standard output the terminal: read as it is, and no
# history is kept.
mkdir "$work/home-piped"
start "printf \"set 0 5 1 put 0 1\\\\033[Aend\\\\n\" | HOME=$work/home-piped '$qrasm'"
expect_screen ">>>>>>5" ">>>Invalid operation" "QrVM Terminated by an error" "exit=255 tty=same"
[ -z "$(ls -A "$work/home-piped")" ] || fail "a piped session wrote $(ls -A "$work/home-piped")"

# Standard input the terminal, standard output a file: the file holds what
# the language prints, byte for byte, and no history is kept.
mkdir "$work/home-file"
start "HOME=$work/home-file '$qrasm' >$work/out"
keys -l "set 0 5 1 put 0 1"
keys Enter
keys -l "end"
keys Enter
expect_last "exit=0 tty=same"
[ "$(cat "$work/out")" = "$(printf '%s\n' "${banner[@]}" ">>>>>>5" ">>>QrVM Stopped")" ] || {
  echo "FAIL: the output file holds:"
  od -c "$work/out"
  exit 1
}
[ -z "$(ls -A "$work/home-file")" ] || fail "a session printing to a file wrote $(ls -A "$work/home-file")"

if [ "$mode" = plain ]; then
  # Up is read as the word ^[[A, which names no command.
  start "HOME=$work/home-plain '$qrasm'"
  expect_last ">>>"
  enter "set 0 5 1"
  keys Up Enter
  expect_screen ">>>set 0 5 1" ">>>^[[A" "Invalid operation" "QrVM Terminated by an error" "exit=255 tty=same"
  echo "ok: plain"
  exit 0
fi

# --- The line editor --------------------------------------------------------

# What Tab lists after "s": every command word that starts with it, sorted.
s_words=$("$3" words | grep '^s' | LC_ALL=C sort | paste -sd ' ' | sed 's/ /  /g')
home=$work/home
mkdir "$home"
start "HOME=$home '$qrasm'"
expect_last ">>>"
enter "set 0 40 1"
keys Up Home Right Right Right Right Right Right DC DC # before "40"
keys -l "41"
keys Enter
expect_last ">>>"
enter "plus 0 0 0 1"
keys Up Enter # again: 82 + 82
expect_last ">>>"
keys -l "pu"
keys Tab
keys -l "0 1"
keys Enter
expect_last ">>>"
keys -l "if 1 0 e"
keys Tab
keys -l "0 put 0 1"
keys Enter
expect_last ">>>"
keys -l "s"
keys Tab # several: listed
expect_last ">>>s"
keys -l "et 1 2 1 oops"
keys C-c # the line is dropped: neither "set" nor "oops" runs
expect_last ">>>"
enter "put 1 1"
enter "get 1 1 7"
keys C-d
expect_screen ">>>set 0 40 1" ">>>set 0 41 1" ">>>plus 0 0 0 1" ">>>plus 0 0 0 1" ">>>put 0 1" "164" \
  ">>>if 1 0 equ 0 put 0 1" "164" ">>>s" "$s_words" \
  ">>>set 1 2 1 oops^C" ">>>put 1 1" "0" ">>>get 1 1 7" ">>>^D" "Invalid operation" \
  "QrVM Terminated by an error" "exit=255 tty=same"
history1=("set 0 40 1" "set 0 41 1" "plus 0 0 0 1" "plus 0 0 0 1" "put 0 1" "if 1 0 equ 0 put 0 1" "put 1 1"
  "get 1 1 7")
[ "$(cat "$home/.qrasm_history")" = "$(printf '%s\n' "${history1[@]}")" ] || {
  echo "FAIL: the history file after one session:"
  cat "$home/.qrasm_history"
  exit 1
}

# A second session recalls the first one's lines, Up and Ctrl-R.
start "HOME=$home '$qrasm'"
expect_last ">>>"
keys Up Up Up Up Enter # put 0 1
expect_last ">>>"
keys C-r
keys -l "equ"
keys Enter
expect_last ">>>"
enter "sset 128 héllo" # typed UTF-8 arrives whole, whatever the locale
enter "sput 128"
enter "end" "exit=0 tty=same"
expect_screen ">>>put 0 1" "0" ">>>if 1 0 equ 0 put 0 1" "0" ">>>sset 128 héllo" ">>>sput 128" " héllo" ">>>end" \
  "QrVM Stopped" "exit=0 tty=same"
[ "$(cat "$home/.qrasm_history")" = "$(printf '%s\n' "${history1[@]}" "put 0 1" "if 1 0 equ 0 put 0 1" "sset 128 héllo" \
  "sput 128" "end")" ] || {
  echo "FAIL: the history file after two sessions:"
  cat "$home/.qrasm_history"
  exit 1
}

# Ctrl-C cancels a command that waits for what is typed, its operands
# (shown by a continuation prompt), its console input or a "while"'s next
# pass, and prompts again; the banks and the passes already run are kept.
# At an empty prompt it says how to leave (on standard error), and at once
# again it leaves as the end of the input does.
start "HOME=$home '$qrasm'"
expect_last ">>>"
enter "set 5 9 1"
keys -l "set 6"
keys Enter
expect_last "..."
keys -l "3 1 oops"
press C-c
expect_last ">>>"
keys -l "set 8"
keys Enter
expect_last "..."
enter "4 1"
enter "get 7 1" ">>>get 7 1" # console input: no continuation prompt
press C-c
expect_last ">>>"
enter "while 1 0 equ 0 plus 5 5 5 1" "..."
enter "5 5 5 1" "..."
press C-c # the third pass waits
expect_last ">>>"
enter "put 5 1"
enter "put 6 1"
enter "put 7 1"
enter "put 8 1"
press C-c
expect_last ">>>"
keys -l "x"
keys BSpace
press C-c # a key between: Ctrl-C only tells again
expect_last ">>>"
press C-c
expect_screen ">>>set 5 9 1" ">>>set 6" "...3 1 oops^C" ">>>set 8" "...4 1" ">>>get 7 1" "^C" \
  ">>>while 1 0 equ 0 plus 5 5 5 1" "...5 5 5 1" "...^C" ">>>put 5 1" "36" \
  ">>>put 6 1" "0" ">>>put 7 1" "0" ">>>put 8 1" "4" ">>>^C" ">>>^C" ">>>^C" "Invalid operation" \
  "QrVM Terminated by an error" "exit=255 tty=same"
[ "$(grep -c 'To leave qrasm, type "end"; Ctrl-D, or Ctrl-C again, ends the session as an error.' "$work/stderr")" = 2 ] || fail "no word on how to leave"

# Traced, a cancelled command traces nothing and the session goes on.
start "HOME=$home '$qrasm' --trace"
expect_last ">>>"
keys -l "put 0"
keys Enter
expect_last "..."
press C-c
expect_last ">>>"
enter "put 0 1"
enter "end" "exit=0 tty=same"
expect_screen ">>>put 0" "...^C" ">>>put 0 1" "0" ">>>end" "QrVM Stopped" "exit=0 tty=same"

# Home, End and Delete as the terminals send them, whatever TERM says
# (PuTTY and the Linux console send ESC [1~ and ESC [4~ with TERM=xterm,
# rxvt ESC [7~ and ESC [8~): they move and delete, and type no "~".
mkdir "$work/home-keys"
start "TERM=xterm HOME=$work/home-keys '$qrasm'"
expect_last ">>>"
keys -l "ut 0"
keys -l $'\e[1~'
keys -l "p"
keys -l $'\e[4~'
keys -l " 1"
keys -l $'\e[7~'
keys -l $'\e[3~'
keys -l "p"
keys -l $'\e[8~'
keys Enter
expect_last ">>>"
enter "end" "exit=0 tty=same"
expect_screen ">>>put 0 1" "0" ">>>end" "QrVM Stopped" "exit=0 tty=same"

# Tab offers command words only where one stands, comparison words where
# a comparison does, also on a continuation line; after "set 0 " a number
# comes and nothing is offered.
start "HOME=$home '$qrasm'"
expect_last ">>>"
keys -l "set 0 "
keys Tab
keys -l "2 1 while 1 1 n"
keys Tab
keys -l "0 se"
keys Tab
expect_last ">>>set 0 2 1 while 1 1 neq 0 set"
enter "1 2 1" ">>>>>>"
keys -l "if 1 0"
keys Enter
expect_last "..."
keys -l "e"
keys Tab
keys -l "0 g"
keys Tab
keys -l "0 1 s"
keys Tab # get's value comes next: nothing offered
keys BSpace
keys -l "5 s"
keys Tab
enter "et 1 1 1" ">>>>>>"
enter "end" "exit=0 tty=same"
expect_screen ">>>set 0 2 1 while 1 1 neq 0 set 1 2 1" ">>>>>>if 1 0" "...equ 0 get 0 1 5 s" \
  "$s_words" "...equ 0 get 0 1 5 set 1 1 1" ">>>>>>end" "QrVM Stopped" "exit=0 tty=same"

# A terminal left non-blocking by an earlier program is waited on.
start "HOME=$home perl -e 'use Fcntl; fcntl(STDIN, F_SETFL, fcntl(STDIN, F_GETFL, 0) | O_NONBLOCK) or die; exec @ARGV' '$qrasm'"
expect_last ">>>"
sleep 0.2
enter "set 0 5 1 put 0 1"
enter "end" "exit=0 tty=same"
expect_screen ">>>set 0 5 1 put 0 1" ">>>5" ">>>end" "QrVM Stopped" "exit=0 tty=same"

# The history is kept to its last 1000 lines: cut back when a session
# starts with more, and when a session adds as many again.
home=$work/home-long
mkdir "$home"
seq -f "nop %g" 2500 >"$home/.qrasm_history"
start "HOME=$home '$qrasm'"
expect_last ">>>"
[ "$(seq -f "nop %g" 1501 2500)" = "$(cat "$home/.qrasm_history")" ] || fail "the history was not cut back at the start"
keys Up
expect_last ">>>nop 2500"
keys C-u
keys -l "$(seq -f "nop p%g" 1000)"
keys Enter
expect_last ">>>"
enter "end" "exit=0 tty=same"
[ "$(seq -f "nop p%g" 1000; echo end)" = "$(cat "$home/.qrasm_history")" ] || {
  echo "FAIL: the history after 1001 lines: $(wc -l <"$home/.qrasm_history") lines, from $(head -n 1 "$home/.qrasm_history")"
  exit 1
}

# The file is cut in place, never replaced: it keeps its inode, its
# permissions and its links, and a symbolic link to it stays one. A file
# without write permission is only read, even by root.
home=$work/home-link
mkdir -p "$home/dots"
seq -f "nop %g" 1500 >"$home/dots/history"
chmod 0640 "$home/dots/history"
ln "$home/dots/history" "$home/hard"
ln -s dots/history "$home/.qrasm_history"
inode=$(stat -c %i "$home/dots/history")
start "HOME=$home '$qrasm'"
expect_last ">>>"
enter "end" "exit=0 tty=same"
[ -L "$home/.qrasm_history" ] && [ "$(stat -c '%i %a %h' "$home/dots/history")" = "$inode 640 2" ] &&
  [ "$(cat "$home/hard")" = "$(seq -f "nop %g" 501 1500; echo end)" ] || fail "the linked history was replaced"
# A symbolic link that names nothing is left so: the history is not kept
# rather than its target created.
home=$work/home-dangling
mkdir "$home"
ln -s "$home/nowhere/history" "$home/.qrasm_history"
ln -s "$home/gone" "$home/.qrasm_history_too"
start "HOME=$home '$qrasm'"
expect_last ">>>"
enter "set 0 1 1"
enter "end" "exit=0 tty=same"
[ -L "$home/.qrasm_history" ] && [ ! -e "$home/nowhere" ] || fail "a dangling history link created its target"
mv "$home/.qrasm_history_too" "$home/.qrasm_history"
start "HOME=$home '$qrasm'"
expect_last ">>>"
enter "set 0 1 1"
enter "end" "exit=0 tty=same"
[ -L "$home/.qrasm_history" ] && [ ! -e "$home/gone" ] || fail "a dangling history link created its target"
home=$work/home-readonly
mkdir "$home"
{ seq -f "nop %g" 1500; printf 'nop last'; } >"$home/.qrasm_history"
chmod 0400 "$home/.qrasm_history"
cp -p "$home/.qrasm_history" "$work/readonly"
start "HOME=$home '$qrasm'"
expect_last ">>>"
keys Up
expect_last ">>>nop last"
keys C-u
enter "set 0 1 1"
enter "end" "exit=0 tty=same"
cmp -s "$home/.qrasm_history" "$work/readonly" && [ "$(stat -c %a "$home/.qrasm_history")" = 400 ] ||
  fail "a history without write permission was written"

# Two sessions at once lose no lines: each line is appended as it is
# entered, and a cut reads the file again, under a lock, to keep the lines
# the other session appended.
home=$work/home-two
mkdir "$home"
seq -f "nop old%g" 999 >"$home/.qrasm_history"
start "HOME=$home '$qrasm'"
expect_last ">>>"
first=$sessions
sessions=$((sessions + 1)) # the second on a server of its own, the first left running
(cd "$work" && tmux_ -f /dev/null new-session -d -x 100 -y 50 "sh $work/session.sh")
second=$sessions
expect_last ">>>"
# Waits until the last line of the history file is $1.
expect_appended() {
  for _ in $(seq 200); do
    [ "$(tail -n 1 "$home/.qrasm_history")" = "$1" ] && return 0
    sleep 0.05
  done
  fail "the history file does not end with '$1'"
}
sessions=$first
keys -l "$(seq -f "nop a%g" 1000)"
keys Enter
expect_appended "nop a1000"
sessions=$second
keys -l "nop b"
keys Enter
expect_appended "nop b"
sessions=$first
keys -l "nop last" # the first session's 2000th line: the file is cut
keys Enter
expect_appended "nop last"
for _ in $(seq 200); do
  [ "$(wc -l <"$home/.qrasm_history")" -le 1000 ] && break
  sleep 0.05
done
sessions=$second
keys -l "nop b2"
keys Enter
expect_appended "nop b2"
[ "$(cat "$home/.qrasm_history")" = "$(seq -f "nop a%g" 3 1000; printf '%s\n' "nop b" "nop last" "nop b2")" ] || {
  echo "FAIL: two sessions at once left $(wc -l <"$home/.qrasm_history") lines:"
  tail -n 4 "$home/.qrasm_history"
  exit 1
}
tmux_ kill-server
sessions=$first

# A lock held on and on by another program delays a session only a
# moment: its lines are appended all the same, and the cut waits for a
# later session.
home=$work/home-locked
mkdir "$home"
seq -f "nop %g" 1500 >"$home/.qrasm_history"
(exec 9<"$home/.qrasm_history" && flock -x 9 && exec sleep 600) </dev/null >/dev/null 2>&1 &
holder=$!
until ! flock -n "$home/.qrasm_history" true; do sleep 0.05; done
start "HOME=$home '$qrasm'"
expect_last ">>>"
enter "set 0 1 1"
enter "end" "exit=0 tty=same"
kill $holder
holder=
[ "$(cat "$home/.qrasm_history")" = "$(seq -f "nop %g" 1500; echo "set 0 1 1"; echo end)" ] ||
  fail "a locked history was cut, or lost lines"

# Homes without a usable history file (or ~/.editrc): the session runs,
# nothing is written.
mkdir -p "$work/home-fifo" "$work/home-dir/.qrasm_history"
mkfifo "$work/home-fifo/.qrasm_history" "$work/home-fifo/.editrc"
for env in "env -u HOME" "HOME=$work/missing" "HOME=$work/home-fifo" "HOME=$work/home-dir"; do
  start "$env '$qrasm'"
  expect_last ">>>"
  enter "set 0 1 1"
  enter "end" "exit=0 tty=same"
done
[ -p "$work/home-fifo/.qrasm_history" ] && [ -z "$(ls -A "$work/home-dir/.qrasm_history")" ] && [ ! -e "$work/missing" ] &&
  [ ! -e "$work/.qrasm_history" ] || fail "a history file was written where none can be"
echo "ok: editor"
