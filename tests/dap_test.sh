#!/usr/bin/env bash
# qrvm-dap driven by @vscode/debugadapter-testsupport's DebugClient
# (tests/dap/dap_test.mjs), the client package as pinned by
# tests/dap/package-lock.json.
#   tests/dap_test.sh TESTS_DAP_DIR QRVM_DAP
set -euo pipefail
dir=$1 adapter=$2
command -v node >/dev/null || { echo "no node: skipped"; exit 77; }
[ -d "$dir/node_modules/@vscode/debugadapter-testsupport" ] || {
  echo "the client is not installed (cd tests/dap && npm ci): skipped"
  exit 77
}
cd "$dir"
QRVM_DAP=$(realpath "$adapter") exec node --test dap_test.mjs
