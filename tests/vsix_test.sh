#!/usr/bin/env bash
# Builds the VS Code extension (editors/vscode, its packages installed by
# "npm ci"): esbuild bundles it and the pinned vsce packages it, and the
# package's manifest and files are checked; then the extension's own tests
# run in node against an in-memory VS Code, with the real qrvm and qrvm-lsp
# (when the build has the server) and qrvm-dap (when it has the adapter).
# Usage: vsix_test.sh SOURCE_DIR VERSION QRVM [QRVM_LSP [QRVM_DAP]]
set -euo pipefail
extension=$1/editors/vscode version=$2 qrvm=$(realpath "$3") server=${4:+$(realpath "$4")}
adapter=${5:+$(realpath "$5")}
[ -x "$extension/node_modules/.bin/vsce" ] || { echo "run npm ci in $extension first: skipped"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$extension" && node_modules/.bin/vsce package --no-dependencies --allow-missing-repository \
  --out "$out/quorine.vsix" >"$out/log" 2>&1) || { cat "$out/log"; exit 1; }
node "$extension/check-manifest.js" "$out/quorine.vsix" "$version"
[ -n "$server" ] || { echo "no qrvm-lsp in this build: the extension's tests are skipped"; exit 0; }
(cd "$extension" && QRVM=$qrvm QRVM_LSP=$server QRVM_DAP=$adapter node --test test/extension.test.js)
