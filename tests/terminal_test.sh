#!/usr/bin/env bash
# qrasm in a real terminal (tmux).
# Usage: terminal_test.sh QRASM [editor|plain] [COMMAND_TABLE (editor: the program printing the words)]
#
# Either way: the prompt is on screen before anything is typed, "get" waits
# for its value without a prompt, output shows as each line is entered, and
# the editor is not used when standard input or output is not a terminal.
# "editor": typing, Up to recall and re-run a line, editing in the middle of
# a line, Tab completion, Ctrl-R, Ctrl-C at the prompt and in a running
# loop, Ctrl-D, the history file across sessions, kept to its bound, and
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
work=$(mktemp -d /tmp/qrasm-terminal.XXXXXX)
sessions=0
tmux_() { tmux -S "$work/tmux.$sessions" "$@"; }
trap 'tmux_ kill-server 2>/dev/null; rm -rf "$work"' EXIT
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
  diff <(screen) <(printf '%s\n' "$want")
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
enter() {
  keys -l "$1"
  keys Enter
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

# Ctrl-C while a loop runs, waiting for its body's operands with no prompt,
# ends the session as the signal does.
start "HOME=$home '$qrasm'"
expect_last ">>>"
keys -l "while 1 0 equ 0 put 0 1 0 1"
keys Enter
expect_screen ">>>while 1 0 equ 0 put 0 1 0 1" "0" "0"
expect_editing # the third pass waits
keys C-c
expect_screen ">>>while 1 0 equ 0 put 0 1 0 1" "0" "0" "^C" "exit=130 tty=same"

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
