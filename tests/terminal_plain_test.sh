#!/usr/bin/env bash
# A build without the line editor (-DQRVM_LINE_EDITOR=OFF): CMake says so,
# and qrasm at a terminal reads the keys as they come.
# Usage: terminal_plain_test.sh SOURCE_DIR BUILD_DIR
set -eu
source=$1
build=$2
if ! command -v tmux >/dev/null; then
  echo "SKIP: tmux is not installed"
  exit 77
fi
log=$(cmake -S "$source" -B "$build" -DQRVM_LINE_EDITOR=OFF -DQRVM_TESTS=OFF -DQRVM_WERROR=ON)
grep -q "qrasm: no line editing (QRVM_LINE_EDITOR=OFF)" <<<"$log" || {
  echo "FAIL: no note in the CMake output:"
  echo "$log"
  exit 1
}
cmake --build "$build" --target qrasm -j 2 >/dev/null
"$source/tests/terminal_test.sh" "$build/qrasm/qrasm" plain
