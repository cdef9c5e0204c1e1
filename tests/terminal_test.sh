#!/usr/bin/env bash
# qrasm in a real terminal (tmux): the prompt is on screen before anything
# is typed, "get" waits for its value without a prompt, and output shows
# as each line is entered.
set -u
qrasm=$1
if ! command -v tmux >/dev/null; then
  echo "SKIP: tmux is not installed"
  exit 77
fi
socket=$(mktemp -u /tmp/qrasm-tmux.XXXXXX)
tmux_() { tmux -S "$socket" "$@"; }
trap 'tmux_ kill-server 2>/dev/null; rm -f "$socket"' EXIT
tmux_ new-session -d -x 80 -y 24 "$qrasm; echo \"exit=\$?\"; sleep 60"

screen() { tmux_ capture-pane -p | sed -e 's/[[:space:]]*$//' | sed -e '/^$/d'; }
# Waits until the last line of the screen is exactly $1.
expect_last() {
  for _ in $(seq 100); do
    [ "$(screen | tail -n 1)" = "$1" ] && return 0
    sleep 0.05
  done
  echo "FAIL: expected the last line to be '$1'; the screen:"
  screen
  exit 1
}

expect_last ">>>"
tmux_ send-keys -l "get 0 1"; tmux_ send-keys Enter
expect_last ">>>get 0 1"
sleep 0.3
expect_last ">>>get 0 1"   # still waiting for the value: no new prompt
tmux_ send-keys -l "42"; tmux_ send-keys Enter
expect_last ">>>"
tmux_ send-keys -l "put 0 1"; tmux_ send-keys Enter
expect_last ">>>"
[ "$(screen | tail -n 3 | head -n 2 | tr '\n' '|')" = ">>>put 0 1|42|" ] || { echo "FAIL: no 42"; screen; exit 1; }
tmux_ send-keys -l "end"; tmux_ send-keys Enter
expect_last "exit=0"
[ "$(screen | tail -n 2 | head -n 1)" = "QrVM Stopped" ] || { echo "FAIL: no status line"; screen; exit 1; }
echo "ok"
