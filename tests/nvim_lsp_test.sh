#!/usr/bin/env bash
# Neovim, headless, as a real client of qrvm-lsp: it loads the lines
# editors/README.md gives (which editors/nvim/qrvm-lsp.lua holds too),
# opens programs with a mistake each and prints the diagnostic it shows,
# which must be qrvm's report at the mistaken word; then a warning on the
# console input, gone once the input is mended and the program saved.
# Usage: nvim_lsp_test.sh SOURCE_DIR QRVM QRVM_LSP
set -euo pipefail
source_dir=$1 qrvm=$2 server=$3
command -v nvim >/dev/null || { echo "nvim is not installed: skipped"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/bin"
ln -s "$server" "$dir/bin/qrvm-lsp"
sed -n '/^```lua$/,/^```$/p' "$source_dir/editors/README.md" | sed '1d;$d' >"$dir/setup.lua"
[ -s "$dir/setup.lua" ] || { echo "editors/README.md has no lua block"; exit 1; }
while IFS= read -r line; do
  grep -qxF -- "$line" "$source_dir/editors/nvim/qrvm-lsp.lua" || { echo "nvim/qrvm-lsp.lua lacks: $line"; exit 1; }
done <"$dir/setup.lua"
# Each mistake, and where Neovim must show qrvm's report: a typo, a missing
# "end", a "while" given too few operand groups (shown at the word its
# last pass could not read).
printf 'set 0 1 1\nplsu 0 0 1 1\nend\n' >"$dir/typo.qa"
printf 'set 0 1 1\nput 0 1\n' >"$dir/no-end.qa"
printf 'set 0 3 1\nset 1 1 1\nwhile 1 0 grt 2 minus 0 1 0 1\n0 1 0 1\nput 0 1\nend\n' >"$dir/few-groups.qa"
cases=("typo.qa 2:1 2:1-2:5" "no-end.qa 2 2:1-2:8" "few-groups.qa 5:1 5:1-5:4")
cat >"$dir/show.lua" <<'LUA'
-- Waits for the diagnostics of the buffer, then writes them and quits.
local ok = vim.wait(10000, function() return #vim.diagnostic.get(0) > 0 end, 20)
local lines = {}
for _, d in ipairs(vim.diagnostic.get(0)) do
  table.insert(lines, string.format('%d:%d-%d:%d %s %s', d.lnum + 1, d.col + 1, d.end_lnum + 1, d.end_col + 1,
    vim.diagnostic.severity[d.severity], d.message))
end
if not ok then lines = { 'no diagnostics' } end
vim.fn.writefile(lines, vim.env.QRVM_OUT)
vim.cmd('qall!')
LUA
cd "$dir"
status=0
for c in "${cases[@]}"; do
  read -r file place range <<<"$c"
  # qrvm's first report line, without its program and place.
  report=$("$qrvm" "$file" 2>&1 >/dev/null | head -n 1 || true)
  expected="$range ERROR ${report#qrvm: $file:$place: }"
  PATH="$dir/bin:$PATH" QRVM_OUT="$dir/out" HOME="$dir" XDG_CONFIG_HOME="$dir" XDG_STATE_HOME="$dir" \
    XDG_DATA_HOME="$dir" timeout 60 nvim --headless --clean \
    -c "luafile $dir/setup.lua" -c "edit $file" -c "luafile $dir/show.lua" </dev/null >/dev/null 2>&1
  actual=$(cat "$dir/out")
  if [ "$actual" != "$expected" ]; then
    printf '%s\nexpected: %s\nactual:   %s\n' "$file" "$expected" "$actual"
    status=1
  else
    echo "Neovim shows in $file: $actual"
  fi
done
# Malformed console input: Neovim shows the warning; once the .in file is
# mended and the program saved, the warning is gone.
printf 'get 0 1\nget 1 1\nend\n' >"$dir/console.qa"
printf '5 x7\n' >"$dir/console.in"
cat >"$dir/save.lua" <<'LUA'
local function shown() return #vim.diagnostic.get(0) end
local lines = {}
local function note(what)
  local d = vim.diagnostic.get(0)[1]
  table.insert(lines, what .. ': ' .. (d and (vim.diagnostic.severity[d.severity] .. ' ' .. d.message) or 'none'))
end
vim.wait(10000, function() return shown() > 0 end, 20)
note('opened')
vim.fn.writefile({ '5 7' }, 'console.in')
vim.cmd('write')
vim.wait(10000, function() return shown() == 0 end, 20)
note('saved')
vim.fn.writefile(lines, vim.env.QRVM_OUT)
vim.cmd('qall!')
LUA
warning=$("$qrvm" console.qa <console.in 2>&1 >/dev/null | head -n 1 || true)
expected=$(printf 'opened: WARN %s\nsaved: none' "${warning#qrvm: }")
PATH="$dir/bin:$PATH" QRVM_OUT="$dir/out" HOME="$dir" XDG_CONFIG_HOME="$dir" XDG_STATE_HOME="$dir" \
  XDG_DATA_HOME="$dir" timeout 60 nvim --headless --clean \
  -c "luafile $dir/setup.lua" -c "edit console.qa" -c "luafile $dir/save.lua" </dev/null >/dev/null 2>&1
actual=$(cat "$dir/out")
if [ "$actual" != "$expected" ]; then
  printf 'console.qa\nexpected: %s\nactual:   %s\n' "$expected" "$actual"
  status=1
else
  echo "Neovim shows in console.qa, then after the save: $actual"
fi
exit $status
