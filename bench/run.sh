#!/usr/bin/env bash
# Measures the interpreter on the workloads of bench/generate.cpp: the
# buffered reader against the same interpreter on plain iostreams, and
# `LC_ALL=C wc -w` reading the same file. Prints median wall times, their
# ratios and peak memory.
#
#   bench/run.sh [RUNS] [PERCENT]  RUNS per figure (default 5); PERCENT
#                                  of the workload sizes (default 100)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
percent=${2:-100}
work=$(mktemp -d /tmp/qrvm-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

build() {  # directory, extra cmake options
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release -DQRVM_TESTS=OFF "${@:2}" >/dev/null
  cmake --build "$1" -j "$(nproc)" >/dev/null
}
build build-bench
build build-bench-iostreams -DQRVM_IOSTREAMS=ON
c++ -O2 -o "$work/generate" bench/generate.cpp
c++ -O2 -o "$work/measure" bench/measure.cpp

n=$((50000 * percent))
"$work/generate" arith "$n" > "$work/arith.qa"
"$work/generate" loop "$n" > "$work/loop.qa"
"$work/generate" put $((10000 * percent)) > "$work/put.qa"
"$work/generate" strings $((10000 * percent)) > "$work/strings.qa"

# median SECONDS KIB of RUNS runs of: measure COMMAND..., stdin $in, stdout $out
in=/dev/null out=/dev/null
median() {
  for _ in $(seq "$runs"); do
    "$work/measure" "$@" <"$in" >"$out" 2>"$work/m" || true
    tail -n 1 "$work/m"
  done | sort -n | awk '{ t[NR] = $1; m[NR] = $2 } END { i = int((NR + 1) / 2); print t[i], m[i] }'
}

printf '%-28s %10s %10s %8s %10s %8s %12s\n' workload "qrvm s" "iostream s" ratio "wc -w s" "vs wc" "peak KiB"
row() {  # name, command with QRVM for the program under test; stdin $in
  local name=$1; shift
  read -r t_new m_new < <(median "${@/QRVM/build-bench}")
  read -r t_old m_old < <(median "${@/QRVM/build-bench-iostreams}")
  local wc_t="-" vs_wc="-"
  if [ "$in" != /dev/null ]; then
    read -r wc_t _ < <(LC_ALL=C median wc -w)
    vs_wc=$(awk -v a="$wc_t" -v b="$t_new" 'BEGIN { printf "%.2f", a / b }')
  fi
  printf '%-28s %10s %10s %8s %10s %8s %12s\n' "$name" "$t_new" "$t_old" \
    "$(awk -v a="$t_old" -v b="$t_new" 'BEGIN { printf "%.1f", a / b }')" "$wc_t" "$vs_wc" "$m_new/$m_old"
}

in=$work/arith.qa; row "(a) arithmetic lines" QRVM/qrvm/qrvm /dev/stdin
in=$work/loop.qa; row "(b) while, 4 operands/pass" QRVM/qrvm/qrvm /dev/stdin
in=$work/arith.qa; row "(c) (a) piped into qrasm" QRVM/qrasm/qrasm
in=/dev/null; out=$work/out.txt; row "(d) put lines to a file" QRVM/qrvm/qrvm "$work/put.qa"
out=/dev/null; row "(e) sset, splus, ssize" QRVM/qrvm/qrvm "$work/strings.qa"

echo
echo "Peak memory of qrvm on a program streamed through a pipe:"
printf 'end\n' > "$work/one.qa"
in=$work/one.qa; read -r _ small < <(median build-bench/qrvm/qrvm /dev/stdin)
big_n=$((500000 * percent))
"$work/generate" arith "$big_n" | "$work/measure" build-bench/qrvm/qrvm /dev/stdin >/dev/null 2>"$work/m"
read -r t_big big < <(tail -n 1 "$work/m")
printf '  one line: %s KiB; %s lines (%s MB): %s KiB, %s s\n' "$small" "$big_n" $((big_n * 13 / 1000000)) "$big" "$t_big"
