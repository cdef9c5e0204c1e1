#!/usr/bin/env bash
# Measures the interpreter on the workloads of bench/generate.cpp against two
# yardsticks: the proxy (bench/proxy.cpp, the plain scalar tokenizer: the
# fastest simple reader of the same file, doing nothing but find and hash its
# words) and the same interpreter built on plain iostreams
# (-DQRVM_IOSTREAMS=ON). Prints median wall times, ratios and peak memory.
#
#   bench/run.sh [RUNS] [PERCENT]  RUNS rounds per workload (default 5);
#                                  PERCENT of the workload sizes (default 100)
#
# The commands of a workload run in turn, one round at a time (A B C C B A
# ...: every other round reversed), after one round that is not counted; each ratio is the median of the
# ratios within a round, so that the machine's speed drifting during the run
# moves both sides of each ratio alike.
#
# Comparing two builds: with QRVM_BASELINE set, this tree's build (new) is
# measured against another (old) instead, as new/old per workload, in turn
# the same way; "range" is the smallest and largest ratio of the rounds.
# QRVM_BASELINE is one of
#   - a git revision of this repository (main, HEAD~1, a commit): its tree is
#     exported and built here the same way;
#   - a build directory of another checkout (it has qrvm/qrvm, qrasm/qrasm),
#     built with -DCMAKE_BUILD_TYPE=Release;
#   - a qrvm executable (then qrasm is taken from ../qrasm/qrasm beside it,
#     and its row is left out when there is none).
#
# QRVM_INSTRUCTIONS=1 counts instructions (valgrind's callgrind) in place of
# wall time: the counts repeat exactly from run to run, so one round tells a
# change that costs nothing from one that costs 1 %; figures in millions,
# peak memory not measured. Give a small PERCENT: callgrind runs some 50
# times slower (bench/run.sh 1 10).
# QRVM_PIN=CPU runs every measured command on that one processor (taskset),
# which steadies the figures on a machine whose processors differ in load.
# JOBS bounds the parallel build jobs (default 6).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
percent=${2:-100}
jobs=${JOBS:-6}
if ! [[ $runs =~ ^[1-9][0-9]*$ && $percent =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bench/run.sh [RUNS] [PERCENT]  (positive whole numbers)" >&2
  exit 2
fi
baseline=${QRVM_BASELINE:-}
instructions=${QRVM_INSTRUCTIONS:-}
unit=s
[ -z "$instructions" ] || unit=MIr
work=$(mktemp -d "${TMPDIR:-/tmp}/qrvm-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

build() {  # source directory, build directory, extra cmake options
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DQRVM_TESTS=OFF "${@:3}" >/dev/null
  cmake --build "$2" -j "$jobs" >/dev/null
}
build . build-bench
# shellcheck disable=SC2034  # read by name in row()
new_qrvm=build-bench/qrvm/qrvm new_qrasm=build-bench/qrasm/qrasm
if [ -z "$baseline" ]; then
  build . build-bench-iostreams -DQRVM_IOSTREAMS=ON
  old_qrvm=build-bench-iostreams/qrvm/qrvm old_qrasm=build-bench-iostreams/qrasm/qrasm
else
  if [ -d "$baseline" ]; then
    old_qrvm=$baseline/qrvm/qrvm old_qrasm=$baseline/qrasm/qrasm
  elif [ -f "$baseline" ]; then
    old_qrvm=$baseline old_qrasm=$(dirname "$baseline")/../qrasm/qrasm
  elif git rev-parse -q --verify "$baseline^{commit}" >/dev/null; then
    mkdir "$work/old-src"
    git archive "$baseline" | tar -x -C "$work/old-src"
    build "$work/old-src" "$work/old-build"
    old_qrvm=$work/old-build/qrvm/qrvm old_qrasm=$work/old-build/qrasm/qrasm
  else
    echo "run.sh: QRVM_BASELINE=$baseline is no build directory, executable or git revision" >&2
    exit 2
  fi
  if [ ! -x "$old_qrvm" ]; then
    echo "run.sh: no executable $old_qrvm" >&2
    exit 2
  fi
  [ -x "$old_qrasm" ] || old_qrasm=
fi
c++ -O2 -o "$work/generate" bench/generate.cpp
c++ -O2 -o "$work/measure" bench/measure.cpp
c++ -O3 -o "$work/proxy" bench/proxy.cpp  # its fastest plain form
c++ -O2 -o "$work/lsp" bench/lsp.cpp

n=$((50000 * percent))
"$work/generate" arith "$n" >"$work/arith.qa"
"$work/generate" loop "$n" >"$work/loop.qa"
"$work/generate" loop $((n / 10)) >"$work/traced.qa"
"$work/generate" put $((10000 * percent)) >"$work/put.qa"
"$work/generate" strings $((10000 * percent)) >"$work/strings.qa"
"$work/generate" irregular $((n / 2)) >"$work/irregular.qa"

# One line "SECONDS KIB" for a run of the command named by the array $1, its
# standard input the file $in (through a pipe when $pipe is set), its output
# $out; under QRVM_INSTRUCTIONS, "MILLIONS 0" of instructions.
in=/dev/null out=/dev/null pipe=
once() {
  local -n cmd=$1
  local runner=("$work/measure")
  [ -z "${QRVM_PIN:-}" ] || runner=(taskset -c "$QRVM_PIN" "$work/measure")
  [ -z "$instructions" ] ||
    runner=("${runner[@]:0:${#runner[@]}-1}" valgrind -q --tool=callgrind --callgrind-out-file="$work/cg" --log-file="$work/vg")
  if [ -n "$pipe" ]; then
    # shellcheck disable=SC2002  # a pipe, on purpose
    cat "$in" | "${runner[@]}" "${cmd[@]}" >"$out" 2>"$work/m" || true
  else
    "${runner[@]}" "${cmd[@]}" <"$in" >"$out" 2>"$work/m" || true
  fi
  if [ -z "$instructions" ]; then
    tail -n 1 "$work/m"
  else
    awk '/^(summary|totals):/ { printf "%.4f 0\n", $2 / 1e6; exit }' "$work/cg"
  fi
}

# Runs the commands named by the arrays given, in turn, for one round that is
# not counted and then $runs rounds. Prints each one's median seconds and
# peak KiB, then for each but the first the median of its ratio to the first
# within a round: the first over this one, the smallest and largest of
# those, and this one over the first.
rounds() {
  local name round i order
  local -A result
  [ -n "$instructions" ] || once "$1" >/dev/null
  for round in $(seq "$runs"); do
    # Every other round in the reverse order, so that no command always
    # runs right after the same one (a long one slows the next).
    order=("$@")
    if ((round % 2 == 0)); then
      order=()
      for ((i = $#; i > 0; --i)); do order+=("${!i}"); done
    fi
    for name in "${order[@]}"; do result[$name]=$(once "$name"); done
    for name in "$@"; do echo "${result[$name]}"; done | paste -s -d ' '
  done | awk -v k=$# '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; ++i)
        for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { for (c = 1; c <= k; ++c) { t[c, NR] = $(2 * c - 1); m[c, NR] = $(2 * c) } }
    END {
      for (c = 1; c <= k; ++c) {
        for (r = 1; r <= NR; ++r) { x[r] = t[c, r]; y[r] = m[c, r] }
        # A run of a few milliseconds (start-up) with a digit more.
        s = median(x, NR)
        f = s < 0.01 ? "%.5f %d " : "%.4f %d "
        printf f, s, median(y, NR)
      }
      for (c = 2; c <= k; ++c) {
        for (r = 1; r <= NR; ++r) { x[r] = t[1, r] / t[c, r]; y[r] = t[c, r] / t[1, r] }
        # median() sorts its array: x[1] and x[NR] are then the extremes.
        printf "%.3f %.3f %.3f %.3f ", median(x, NR), x[1], x[NR], median(y, NR)
      }
      print ""
    }'
}

if [ -z "$baseline" ]; then
  printf '%-28s %8s %8s %11s %10s %13s %11s\n' workload "qrvm $unit" "proxy $unit" "qrvm/proxy" \
    "iostream $unit" "iostream/qrvm" "peak KiB"
else
  printf '%-28s %8s %8s %8s %11s %11s %8s %8s\n' workload "new $unit" "old $unit" "new/old" range \
    "peak KiB" "proxy $unit" "new/proxy"
fi
row() {  # name, program (qrvm or qrasm), its arguments; stdin $in
  local name=$1 program=$2
  local new_name=new_$program old_name=old_$program
  # The arrays are read by name in rounds(); the proxy reads the same file
  # (the last argument) the same way.
  # shellcheck disable=SC2034
  local new=("${!new_name}" "${@:3}") old=("${!old_name}" "${@:3}") proxy=("$work/proxy")
  # Without arguments (qrasm) the program, and so the proxy, reads standard input.
  (($# < 3)) || proxy+=("${@: -1}")
  if [ -z "${old[0]}" ]; then
    printf '%-28s (no %s in the baseline)\n' "$name" "$program"
    return
  fi
  local t_new m_new t_proxy t_old m_old r_proxy r_old lo hi
  if [ -z "$baseline" ]; then
    read -r t_new m_new t_proxy _ t_old m_old r_proxy _ _ _ _ _ _ r_old < <(rounds new proxy old)
    [ -z "$instructions" ] || m_new=- m_old=-
    printf '%-28s %8s %8s %11.2f %10s %13.2f %11s\n' "$name" "$t_new" "$t_proxy" "$r_proxy" \
      "$t_old" "$r_old" "$m_new/$m_old"
  else
    read -r t_new m_new t_old m_old t_proxy _ r_old lo hi _ r_proxy _ _ _ < <(rounds new old proxy)
    [ -z "$instructions" ] || m_new=- m_old=-
    printf '%-28s %8s %8s %8.3f %11s %11s %8s %8.2f\n' "$name" "$t_new" "$t_old" "$r_old" \
      "$lo-$hi" "$m_new/$m_old" "$t_proxy" "$r_proxy"
  fi
}

in=$work/arith.qa; row "(a) arithmetic lines" qrvm /dev/stdin
in=$work/loop.qa; row "(b) while, 4 operands/pass" qrvm /dev/stdin
in=$work/arith.qa pipe=1; row "(c) (a) piped into qrasm" qrasm
pipe='' in=/dev/null out=$work/out.txt; row "(d) put lines to a file" qrvm "$work/put.qa"
out=/dev/null; row "(e) sset, splus, ssize" qrvm "$work/strings.qa"
# Two trace lines a pass, to a file: $((n / 5)) lines.
in=$work/traced.qa; row "(f) (b)/10 traced to a file" qrvm --trace /dev/stdin
out=/dev/null in=$work/irregular.qa; row "(g) irregular program" qrvm /dev/stdin
pipe=1; row "(h) (g) piped into qrasm" qrasm
# Start-up: a program of one line, what every run pays before its first
# command and after its last; a run takes a millisecond or two, so a round
# is 20 times as many runs (callgrind's counts repeat: one round there).
startup_runs=$((runs * 20))
[ -z "$instructions" ] || startup_runs=$runs
printf 'end\n' >"$work/one.qa"
pipe='' in=$work/one.qa
runs=$startup_runs row "(i) start-up: one line" qrvm /dev/stdin
pipe=1 runs=$startup_runs row "(j) (i) piped into qrasm" qrasm
pipe=''

# The lint's cost: qrvm --lint over qrvm on the same file, in turn the
# same way (a run without --lint is the rows above).
lint_row() {  # name, file
  # shellcheck disable=SC2034  # read by name in rounds()
  local plain=("$new_qrvm" "$2") linted=("$new_qrvm" --lint "$2") t_plain t_lint ratio
  read -r t_plain _ t_lint _ _ _ _ ratio < <(rounds plain linted)
  printf '%-28s %8s %8s %8.3f\n' "$1" "$t_plain" "$t_lint" "$ratio"
}
if [ -z "$baseline" ]; then
  echo
  printf '%-28s %8s %8s %8s\n' "with --lint" "qrvm $unit" "lint $unit" lint/qrvm
  in=/dev/null out=/dev/null pipe=''
  lint_row "(a) arithmetic lines" "$work/arith.qa"
  lint_row "(b) while, 4 operands/pass" "$work/loop.qa"
  out=$work/out.txt lint_row "(d) put lines to a file" "$work/put.qa"
  lint_row "(e) sset, splus, ssize" "$work/strings.qa"
  lint_row "(g) irregular program" "$work/irregular.qa"
fi

[ -z "$instructions" ] || exit 0
echo
echo "Peak memory of qrvm and qrasm on a program streamed through a pipe:"
big_n=$((500000 * percent))
peak() {  # label, command...: one line, then big_n lines of (a), through a pipe
  local small big t_big
  printf 'end\n' | "$work/measure" "${@:2}" >/dev/null 2>"$work/m" || true
  read -r _ small < <(tail -n 1 "$work/m")
  "$work/generate" arith "$big_n" | "$work/measure" "${@:2}" >/dev/null 2>"$work/m" || true
  read -r t_big big < <(tail -n 1 "$work/m")
  printf '  %-12s one line: %s KiB; %s lines (%s MB): %s KiB, %.4f s\n' "$1" "$small" "$big_n" \
    $((big_n * 13 / 1000000)) "$big" "$t_big"
}
if [ -z "$baseline" ]; then
  peak "qrvm:" "$new_qrvm" /dev/stdin
  peak "qrasm:" "$new_qrasm"
else
  peak "new qrvm:" "$new_qrvm" /dev/stdin
  peak "old qrvm:" "$old_qrvm" /dev/stdin
  peak "new qrasm:" "$new_qrasm"
  [ -z "$old_qrasm" ] || peak "old qrasm:" "$old_qrasm"
fi

# The language server on a program of a million lines (a fifth of (a)):
# from a change of one line to its diagnostics, and a request for the
# semantic tokens to their answer, with no debounce; each round also runs
# qrvm on the program, and the ratios are to its time in the same round.
lsp_lines=$((10000 * percent))
"$work/generate" arith "$lsp_lines" >"$work/lsp.qa"
lsp_rows() {  # qrvm, qrvm-lsp, label
  [ -x "$2" ] || { printf '  %s(no qrvm-lsp)\n' "$3"; return; }
  local round t_run change tokens count
  for round in $(seq "$runs"); do
    t_run=$(once_run "$1")
    read -r change tokens count < <(run_pinned "$work/lsp" "$2" "$work/lsp.qa" 2>/dev/null)
    echo "$t_run $change $tokens $count"
  done | awk -v label="$3" -v lines="$lsp_lines" '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; ++i)
        for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { q[NR] = $1; c[NR] = $2; k[NR] = $3; rc[NR] = $2 / $1; rk[NR] = $3 / $1; n = $4 }
    END {
      printf "  %s%d lines: qrvm %.4f s; change to diagnostics %.4f s (%.1fx qrvm); semantic tokens %.4f s (%.1fx qrvm), %d tokens\n",
        label, lines, median(q, NR), median(c, NR), median(rc, NR), median(k, NR), median(rk, NR), n
    }'
}
run_pinned() {
  if [ -n "${QRVM_PIN:-}" ]; then taskset -c "$QRVM_PIN" "$@"; else "$@"; fi
}
once_run() {  # qrvm: its seconds on the program
  # shellcheck disable=SC2034  # read by name in once()
  local one=("$1" /dev/stdin) t
  in=$work/lsp.qa pipe='' out=/dev/null
  read -r t _ < <(once one)
  echo "$t"
}
echo
echo "The language server (qrvm-lsp) on lines like (a)'s, with no debounce:"
if [ -z "$baseline" ]; then
  lsp_rows "$new_qrvm" build-bench/lsp/qrvm-lsp ""
else
  lsp_rows "$new_qrvm" build-bench/lsp/qrvm-lsp "new: "
  lsp_rows "$old_qrvm" "$(dirname "$old_qrvm")/../lsp/qrvm-lsp" "old: "
fi
