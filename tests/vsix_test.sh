#!/usr/bin/env bash
# Builds the VS Code extension (editors/vscode, its packages installed by
# "npm ci") with the pinned vsce and checks the package's manifest.
# Usage: vsix_test.sh SOURCE_DIR VERSION
set -euo pipefail
extension=$1/editors/vscode version=$2
[ -x "$extension/node_modules/.bin/vsce" ] || { echo "run npm ci in $extension first: skipped"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$extension" && node_modules/.bin/vsce package --out "$out/quorine.vsix" >"$out/log" 2>&1) || { cat "$out/log"; exit 1; }
node "$extension/check-manifest.js" "$out/quorine.vsix" "$version"
