#!/usr/bin/env bash
# The language server (qrvm-lsp) and the debug adapter (qrvm-dap) under
# attack: streams a hostile client may send (JSON nested without bound,
# messages of hundreds of megabytes, broken headers, numbers out of every
# range, a console input that never ends, small stacks, an edit of 20000
# ranges, programs that are no files), each fed as a session of its own.
# Each must end with an answer or a clean error and the session kept: the
# request after the attack is answered, then the session is ended as the
# protocol ends it, with status 0; never a signal, a hang (each session
# has two minutes) or an unbounded allocation (the address space is
# bounded, or under the sanitizers the resident memory), and nothing from
# a sanitizer.
# Usage: lsp_attack.sh [--sanitized] QRVM_LSP [QRVM_DAP]
set -u
sanitized=
if [ "${1:-}" = --sanitized ]; then
  sanitized=1
  shift
fi
lsp=$1
dap=${2:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/qrvm-lsp-attack.XXXXXX")
trap 'exec 3>&- 2>/dev/null; [ -n "${server:-}" ] && kill -9 "$server" 2>/dev/null; rm -rf "$work"' EXIT
export LC_ALL=C
# A server that died is seen as a failed write, not as the end of this script.
trap "" PIPE
failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}

# How the server runs: two minutes at most, its memory bounded.
if [ -n "$sanitized" ]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}hard_rss_limit_mb=4096
  bounds=()
else
  bounds=(prlimit --as=$((3 << 30)))
fi

frame() { printf 'Content-Length: %d\r\n\r\n%s' "${#1}" "$1"; }
# A body of N nested openings and closings (awk: bash would take long).
nest() { awk -v o="$1" -v c="$2" -v n="$3" 'BEGIN { for (i = 0; i < n; i++) printf "%s", o; for (i = 0; i < n; i++) printf "%s", c }'; }
request() { frame "{\"jsonrpc\":\"2.0\",\"id\":$1,\"method\":\"$2\",\"params\":$3}"; }
notify() { frame "{\"jsonrpc\":\"2.0\",\"method\":\"$1\",\"params\":$2}"; }
open_document() {  # URI VERSION TEXT (JSON-escaped)
  notify textDocument/didOpen "{\"textDocument\":{\"uri\":\"$1\",\"languageId\":\"quorine\",\"version\":$2,\"text\":\"$3\"}}"
}
hover() { request "$1" textDocument/hover "{\"textDocument\":{\"uri\":\"$2\"},\"position\":{\"line\":0,\"character\":0}}"; }

# A session: the program reads from a FIFO, so that the script can wait
# for an answer before it sends more.
run() {  # NAME PROGRAM [OPTION...]
  name=$1
  shift
  rm -f "$work/in" "$work/out" "$work/err"
  mkfifo "$work/in"
  local stack=()
  [ -n "${stack_kib:-}" ] && stack=(prlimit --stack=$((stack_kib * 1024)))
  timeout -s KILL 120 "${bounds[@]}" "${stack[@]}" "$@" <"$work/in" >"$work/out" 2>"$work/err" &
  server=$!
  exec 3>"$work/in"
}
start() {  # NAME [OPTION...]: a language server's session, initialized
  run "$1" "$lsp" --debounce=0 "${@:2}"
  frame '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}}' >&3
  notify initialized '{}' >&3
}
# Waits until the server has written something that matches (grep -E).
expect() {
  for _ in $(seq 600); do
    grep -aqE "$1" "$work/out" && return 0
    kill -0 "$server" 2>/dev/null || break
    sleep 0.2
  done
  fail "$name: no answer like $1; its standard error ends: $(tail -c 600 "$work/err" | tr '\n' ' ')"
  exec 3>&-
  kill -9 "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=
  return 1
}
# The request after the attack is answered, then the session ends cleanly.
finish() {
  hover 998 file:///after.qa >&3
  expect '"id":998,"jsonrpc":"2.0","result":null' || return
  request 999 shutdown null >&3
  notify exit null >&3
  ended
}
# The program ends with status 0, and no sanitizer spoke.
ended() {
  exec 3>&-
  wait "$server"
  local status=$? before=$failures
  server=
  [ $status = 0 ] || fail "$name: status $status"
  grep -aqE 'Sanitizer|runtime error' "$work/err" && fail "$name: $(grep -aE 'Sanitizer|runtime error' "$work/err" | head -n 3)"
  [ $failures = "$before" ] && echo "held: $name"
}

# JSON nested 100000 deep in an id, 100000 objects and 1000000 arrays deep in
# parameters, and in a notification.
start "deep JSON"
frame "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/hover\",\"id\":$(nest '[' ']' 100000)}" >&3
request 2 textDocument/hover "$(nest '{"a":' '}' 100000)" >&3
request 3 textDocument/hover "$(nest '[' ']' 1000000)" >&3
notify textDocument/didChange "$(nest '[' ']' 1000000)" >&3
expect '"id":3,"jsonrpc":"2.0"' && finish

# One notification of 200 MB, an array of 100 million values (over the
# bound: dropped as it arrives), one request of 60 MB holding 30 million
# values (refused as it is read).
start "huge messages"
{
  printf 'Content-Length: %d\r\n\r\n[' $((200 << 20))
  yes 0, 2>/dev/null | tr -d '\n' 2>/dev/null | head -c $(((200 << 20) - 3))
  printf '0]'
  body_start='{"jsonrpc":"2.0","id":4,"method":"textDocument/hover","params":['
  values=$((30 << 20))
  printf 'Content-Length: %d\r\n\r\n%s' $((${#body_start} + 2 * (values - 1) + 3)) "$body_start"
  yes 0, 2>/dev/null | tr -d '\n' 2>/dev/null | head -c $((2 * (values - 1)))
  printf '0]}'
} >&3
expect '"id":4,"jsonrpc":"2.0"' && finish

# Documents of 60 MB, five of them: the open documents hold at most 256 MiB,
# and the client is told of the one refused.
start "documents past the bound"
for i in 1 2 3 4 5; do
  prefix='{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///big'$i'.qa","languageId":"quorine","version":1,"text":"'
  suffix='"}}}'
  size=$((60 << 20))
  printf 'Content-Length: %d\r\n\r\n%s' $((${#prefix} + size + ${#suffix})) "$prefix"
  head -c $size /dev/zero | tr '\0' 'a'
  printf '%s' "$suffix"
done >&3
expect 'window/showMessage.*big5.qa is not opened' && finish

# Headers that cannot be used, each followed by a request that must still
# be read.
start "broken framing"
{
  printf 'Content-Length: -5\r\n\r\nabcde'
  hover 5 file:///a.qa
  printf 'Content-Length: 2\n\n{}'
  hover 6 file:///a.qa
  printf 'Content-Length: 2\r\n\r\n{}}}]]'
  hover 7 file:///a.qa
  printf 'Content-Length: 99999999999999999999\r\n\r\n'
  hover 8 file:///a.qa
  head -c 20000 /dev/zero | tr '\0' 'h'
  hover 9 file:///a.qa
} >&3
expect '"id":9,"jsonrpc":"2.0"' && finish

# Numbers out of range where the server takes numbers.
start "numbers out of range"
{
  open_document file:///n.qa 1e300 'end\n'
  open_document file:///n.qa 9223372036854775807 'get 0 1\nend\n'
  notify textDocument/didChange '{"textDocument":{"uri":"file:///n.qa"},"contentChanges":[{"text":"end\n"}]}'
  notify textDocument/didChange '{"textDocument":{"uri":"file:///n.qa","version":2},"contentChanges":[{"range":{"start":{"line":1e300,"character":-1e300},"end":{"line":0,"character":0}},"text":"x"}]}'
  request 10 textDocument/hover '{"textDocument":{"uri":"file:///n.qa"},"position":{"line":1e300,"character":-1e300}}'
  request 11 textDocument/completion '{"textDocument":{"uri":"file:///n.qa"},"position":{"line":18446744073709551616,"character":0.5}}'
  request 1.5 textDocument/hover '{}'
  notify '$/cancelRequest' '{"id":1e300}'
} >&3
expect '"id":11,"jsonrpc":"2.0"' && finish

# A console input with no end (a file of /proc) and one of 40 MB.
mkdir -p "$work/files"
printf 'get 0 1\nput 0 1\nend\n' >"$work/files/pagemap.qa"
ln -sf /proc/self/pagemap "$work/files/pagemap.in"
printf 'get 0 1\nput 0 1\nend\n' >"$work/files/large.qa"
truncate -s $((40 << 20)) "$work/files/large.in"
start "endless console input"
open_document "file://$work/files/pagemap.qa" 1 'get 0 1\nput 0 1\nend\n' >&3
open_document "file://$work/files/large.qa" 1 'get 0 1\nput 0 1\nend\n' >&3
hover 12 "file://$work/files/pagemap.qa" >&3
hover 13 "file://$work/files/large.qa" >&3
expect '"id":12,"jsonrpc":"2.0"' && expect '"id":13,"jsonrpc":"2.0"' && finish

# Small stacks, and a program of 100000 "while"s inside one another: its
# run ends in a report, in the child, never in a crash.
deep_program=$(awk 'BEGIN { for (i = 0; i < 100000; i++) printf "while 1 0 equ 0 "; printf "end\\n" }')
for stack_kib in 128 160 200 210; do
  start "a stack of $stack_kib KiB"
  open_document file:///deep.qa 1 "$deep_program" >&3
  hover 14 file:///deep.qa >&3
  expect '"id":14,"jsonrpc":"2.0"' && expect 'control commands inside one another' && finish
done
stack_kib=

# Names the core escapes, and a change whose second part is malformed.
start "odd names and a broken change"
{
  open_document 'file:///caf%C3%A9.qa' 1 'plsu 0 0 1 1\nend\n'
  open_document 'file:///tab%09.qa' 1 'plsu 0 0 1 1\nend\n'
  notify textDocument/didChange '{"textDocument":{"uri":"file:///tab%09.qa","version":2},"contentChanges":[{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":4}},"text":"plus"},{"range":"x","text":""}]}'
  hover 15 'file:///caf%C3%A9.qa'
  hover 16 'file:///tab%09.qa'
} >&3
expect '"id":16,"jsonrpc":"2.0"' && finish

# 20000 ranged edits of a document of 1.2 MB, in one change.
start "20000 edits"
awk 'BEGIN { for (i = 0; i < 40000; i++) printf "set 0 %d 1 nop some words\\n", i }' >"$work/text"
open_document file:///edits.qa 1 "$(cat "$work/text")" >&3
awk 'BEGIN {
  printf "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didChange\",\"params\":{\"textDocument\":{\"uri\":\"file:///edits.qa\",\"version\":2},\"contentChanges\":["
  for (i = 0; i < 20000; i++) {
    line = (i * 7919) % 40000
    printf "%s{\"range\":{\"start\":{\"line\":%d,\"character\":1},\"end\":{\"line\":%d,\"character\":2}},\"text\":\"x\"}", i ? "," : "", line, line
  }
  printf "]}}"
}' >"$work/change"
frame "$(cat "$work/change")" >&3
hover 17 file:///edits.qa >&3
expect '"id":17,"jsonrpc":"2.0"' && finish

# Runs cut short one after another: a program of 1.2 million words, then a
# "while" of a million passes, changed 30 times while it runs (each change
# ends the child as it writes its tokens to the memory it shares with the
# server), its tokens asked for in between; then a program that ends.
# Every request is answered, the last change's report comes, and the
# server keeps no more than a few ended children (a leak would keep one a run).
start "runs cut short" --time-limit=60000
awk 'BEGIN {
  for (i = 0; i < 300000; i++) printf "set 0 %d 1\\n", i
  printf "while 1 0 equ 1 set\\n"
  for (i = 0; i < 1000000; i++) printf "2 0 1\\n"
}' >"$work/text"
open_document file:///cut.qa 1 "$(cat "$work/text")" >&3
for i in $(seq 2 31); do
  notify textDocument/didChange "{\"textDocument\":{\"uri\":\"file:///cut.qa\",\"version\":$i},\"contentChanges\":[{\"range\":{\"start\":{\"line\":0,\"character\":6},\"end\":{\"line\":0,\"character\":7}},\"text\":\"$i\"}]}" >&3
  request $((100 + i)) textDocument/semanticTokens/full '{"textDocument":{"uri":"file:///cut.qa"}}' >&3
  sleep 0.02
done
notify textDocument/didChange '{"textDocument":{"uri":"file:///cut.qa","version":32},"contentChanges":[{"text":"set 0 1 1\nend\n"}]}' >&3
request 132 textDocument/semanticTokens/full '{"textDocument":{"uri":"file:///cut.qa"}}' >&3
if expect '"id":132,"result":\{"data":\[0,0,3,0,' && expect '"version":32'; then
  for i in $(seq 102 131); do grep -aq "\"id\":$i,\"result\"" "$work/out" || fail "$name: request $i unanswered"; done
  children=$(ps -o pid= --ppid "$(pgrep -P "$server")" | wc -l)
  [ "$children" -le 3 ] || fail "$name: $children children left"
  finish
fi

# Documents that each hold the tokens of their runs: 24 open at once,
# each changed, each asked for its tokens.
start "many documents"
for i in $(seq 24); do open_document "file:///many$i.qa" 1 'set 0 1 1\nput 0 1\nend\n'; done >&3
for i in $(seq 24); do
  notify textDocument/didChange "{\"textDocument\":{\"uri\":\"file:///many$i.qa\",\"version\":2},\"contentChanges\":[{\"text\":\"set 0 $i 1\\nput 0 1\\nend\\n\"}]}"
  request $((200 + i)) textDocument/semanticTokens/full "{\"textDocument\":{\"uri\":\"file:///many$i.qa\"}}"
done >&3
expect '"id":224,"result":\{"data":\[0,0,3,0,' && finish

# An option with control bytes: named escaped, status 2.
name="an option with control bytes"
"$lsp" $'--\e]0;x\a' 2>"$work/err"
status=$?
[ $status = 2 ] || fail "$name: status $status"
if grep -q $'\e' "$work/err"; then
  fail "$name: an escape byte reached standard error"
elif [ $status = 2 ]; then
  echo "held: $name"
fi

# The debug adapter, where the build has it: the same framing and JSON,
# and its own requests.
dap_request() { frame "{\"seq\":$1,\"type\":\"request\",\"command\":\"$2\",\"arguments\":$3}"; }
dap_start() {  # NAME
  run "$1" "$dap"
  dap_request 1 initialize '{"adapterID":"qrvm","linesStartAt1":true,"columnsStartAt1":true}' >&3
}
dap_finish() {
  dap_request 998 threads '{}' >&3
  expect '"request_seq":998' || return
  dap_request 999 disconnect '{"terminateDebuggee":true}' >&3
  expect '"request_seq":999' || return
  ended
}
if [ -n "$dap" ]; then
  mkdir -p "$work/dap"
  printf 'set 0 1 1\nput 0 1\nend\n' >"$work/dap/short.qa"
  awk 'BEGIN { for (i = 0; i < 100000; i++) printf "while 1 0 equ 0 "; printf "end\n" }' >"$work/dap/deep.qa"
  mkfifo "$work/dap/fifo.qa"
  mkdir "$work/dap/directory.qa"
  ln -sf /proc/self/pagemap "$work/dap/pagemap.in"
  printf 'get 0 1\nput 0 1\nend\n' >"$work/dap/pagemap.qa"

  dap_start "qrvm-dap: deep JSON"
  frame "{\"seq\":$(nest '[' ']' 100000),\"type\":\"request\",\"command\":\"threads\"}" >&3
  dap_request 2 setBreakpoints "$(nest '{"a":' '}' 100000)" >&3
  dap_request 3 threads "$(nest '[' ']' 1000000)" >&3
  expect '"request_seq":3' && dap_finish

  dap_start "qrvm-dap: huge messages"
  {
    printf 'Content-Length: %d\r\n\r\n[' $((200 << 20))
    yes 0, 2>/dev/null | tr -d '\n' 2>/dev/null | head -c $(((200 << 20) - 3))
    printf '0]'
    body_start='{"seq":4,"type":"request","command":"threads","arguments":['
    values=$((30 << 20))
    printf 'Content-Length: %d\r\n\r\n%s' $((${#body_start} + 2 * (values - 1) + 3)) "$body_start"
    yes 0, 2>/dev/null | tr -d '\n' 2>/dev/null | head -c $((2 * (values - 1)))
    printf '0]}'
  } >&3
  expect '"request_seq":4' && dap_finish

  dap_start "qrvm-dap: broken framing"
  {
    printf 'Content-Length: -5\r\n\r\nabcde'
    dap_request 5 threads '{}'
    printf 'Content-Length: 2\n\n{}'
    dap_request 6 threads '{}'
    printf 'Content-Length: 2\r\n\r\n{}}}]]'
    dap_request 7 threads '{}'
    printf 'Content-Length: 99999999999999999999\r\n\r\n'
    dap_request 8 threads '{}'
    head -c 20000 /dev/zero | tr '\0' 'h'
    dap_request 9 threads '{}'
  } >&3
  expect '"request_seq":9' && dap_finish

  # Fields of the wrong kind, which the answer to the message names too.
  dap_start "qrvm-dap: fields of the wrong kind"
  {
    frame '{"seq":20,"type":{},"command":{}}'
    frame '{"seq":21,"type":"request","command":["threads"]}'
    frame '{"seq":22,"type":7,"command":"threads"}'
    dap_request 23 threads '{}'
  } >&3
  expect '"request_seq":23' && dap_finish

  # Numbers out of range wherever the adapter takes a number.
  dap_start "qrvm-dap: numbers out of range"
  {
    dap_request 1e300 threads '{}'
    dap_request -9223372036854775809 threads '{}'
    dap_request 10 launch "{\"program\":\"$work/dap/short.qa\",\"stopOnEntry\":true}"
    for line in 1e300 -1e300 -1 0.5 18446744073709551616 '"x"'; do
      dap_request 11 setBreakpoints "{\"source\":{\"path\":\"$work/dap/short.qa\"},\"breakpoints\":[{\"line\":$line}]}"
    done
    dap_request 12 configurationDone '{}'
    for ref in 1e300 -1 2147483648 0.5; do
      dap_request 13 variables "{\"variablesReference\":$ref}"
      dap_request 13 scopes "{\"frameId\":$ref}"
      dap_request 13 stackTrace "{\"threadId\":$ref,\"startFrame\":$ref,\"levels\":$ref}"
      dap_request 13 setVariable "{\"variablesReference\":$ref,\"name\":\"int 0\",\"value\":\"1e300\"}"
      dap_request 13 next "{\"threadId\":$ref}"
    done
    dap_request 14 evaluate '{"expression":"int 99999999999999999999","context":"hover"}'
  } >&3
  expect '"request_seq":14' && dap_finish

  # Programs that are no files, or hold what no run may end: refused or
  # run within bounds, and the adapter lives on.
  for program in fifo directory missing pagemap deep; do
    dap_start "qrvm-dap: a program that is $program"
    dap_request 15 launch "{\"program\":\"$work/dap/$program.qa\",\"stopOnEntry\":false}" >&3
    dap_request 16 configurationDone '{}' >&3
    expect '"request_seq":16' && dap_finish
  done
  for stack_kib in 128 200; do
    dap_start "qrvm-dap: a stack of $stack_kib KiB"
    dap_request 15 launch "{\"program\":\"$work/dap/deep.qa\"}" >&3
    dap_request 16 configurationDone '{}' >&3
    expect '"event":"(stopped|terminated|exited)"' && dap_finish
  done
  stack_kib=

  name="qrvm-dap: an option with control bytes"
  "$dap" $'--\e]0;x\a' 2>"$work/err"
  status=$?
  if grep -q $'\e' "$work/err"; then
    fail "$name: an escape byte reached standard error"
  elif [ $status = 2 ]; then
    echo "held: $name"
  else
    fail "$name: status $status"
  fi
fi

[ $failures = 0 ] || exit 1
