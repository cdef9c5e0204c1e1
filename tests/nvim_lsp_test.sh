#!/usr/bin/env bash
# Neovim as a user sets it up from editors/README.md: a personal init.lua,
# the syntax files copied into ~/.config/nvim, and the server's lines either
# as the plugin file nvim/qrvm-lsp.lua in plugin/ or pasted into init.lua
# (the README's lua block, which must be that file's lines). No --clean:
# Neovim starts as it does for its user. Then, as a real client of
# qrvm-lsp: programs with a mistake each, where the diagnostic shown must be
# qrvm's report at the mistaken word; a warning on the console input, gone
# once the input is mended and the program saved; the file type, the
# colours, K for the hover, omnifunc's completion, the buffer formatted as
# qrvm --format formats it, a quick fix at a typo, and no message at start;
# and in a real terminal (tmux) no prompt to press ENTER. The nvim-dap
# lines, with a stand-in for nvim-dap's module (it is not packaged): the
# adapter and configuration they set, and, when the build has qrvm-dap,
# that adapter started with them as nvim-dap starts it, until it stops.
# Usage: nvim_lsp_test.sh SOURCE_DIR QRVM QRVM_LSP [QRVM_DAP]
set -euo pipefail
source_dir=$(realpath "$1") qrvm=$(realpath "$2") server=$(realpath "$3") adapter=${4:+$(realpath "$4")}
command -v nvim >/dev/null || { echo "nvim is not installed: skipped"; exit 77; }
dir=$(mktemp -d)
trap 'tmux -S "$dir/tmux" kill-server 2>/dev/null || true; rm -rf "$dir"' EXIT
mkdir "$dir/bin"
ln -s "$server" "$dir/bin/qrvm-lsp"
[ -z "$adapter" ] || ln -s "$adapter" "$dir/bin/qrvm-dap"
# The README's lua blocks: the server's lines, nvim-dap's.
awk '/^```lua$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$source_dir/editors/README.md" >"$dir/setup.lua"
[ -s "$dir/setup.lua" ] || { echo "editors/README.md has no lua block"; exit 1; }
while IFS= read -r line; do
  grep -qxF -- "$line" "$source_dir/editors/nvim/qrvm-lsp.lua" || { echo "nvim/qrvm-lsp.lua lacks: $line"; exit 1; }
done <"$dir/setup.lua"

# A user's home for each way the README gives: its own init.lua first.
for setup in plugin init; do
  config=$dir/$setup/config/nvim
  mkdir -p "$config/plugin" "$config/syntax" "$config/ftdetect"
  cat >"$config/init.lua" <<'LUA'
vim.o.number = true
vim.o.expandtab = true
vim.g.mapleader = ' '
vim.keymap.set('n', '<leader>w', '<cmd>write<cr>')
vim.cmd('colorscheme desert')
LUA
  cp "$source_dir/editors/vim/syntax/quorine.vim" "$config/syntax/"
  cp "$source_dir/editors/vim/ftdetect/quorine.vim" "$config/ftdetect/"
done
cp "$source_dir/editors/nvim/qrvm-lsp.lua" "$dir/plugin/config/nvim/plugin/"
cat "$dir/setup.lua" >>"$dir/init/config/nvim/init.lua"
# Neovim for the user of SETUP, in $dir, with its arguments.
user_env() {
  local home=$dir/$1
  echo "HOME=$home" "XDG_CONFIG_HOME=$home/config" "XDG_DATA_HOME=$home/data" "XDG_STATE_HOME=$home/state" \
    "XDG_CACHE_HOME=$home/cache" "PATH=$dir/bin:$PATH"
}
nvim_as() {
  local setup=$1
  shift
  rm -f "$dir/out"
  (cd "$dir" && env $(user_env "$setup") QRVM_OUT="$dir/out" timeout 60 nvim --headless "$@" </dev/null >/dev/null 2>&1) || true
}
status=0
# Compares the output of the last run with $2, under the title $1.
check() {
  local actual
  actual=$(cat "$dir/out" 2>/dev/null || echo "no output")
  if [ "$actual" != "$2" ]; then
    printf '%s\nexpected: %s\nactual:   %s\n' "$1" "$2" "$actual"
    status=1
  else
    printf 'Neovim shows in %s: %s\n' "$1" "$actual"
  fi
}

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
for c in "${cases[@]}"; do
  read -r file place range <<<"$c"
  # qrvm's first report line, without its program and place.
  report=$(cd "$dir" && "$qrvm" "$file" 2>&1 >/dev/null | head -n 1 || true)
  nvim_as plugin -c "luafile $dir/show.lua" "$file"
  check "$file" "$range ERROR ${report#qrvm: $file:$place: }"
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
warning=$(cd "$dir" && "$qrvm" console.qa <console.in 2>&1 >/dev/null | head -n 1 || true)
nvim_as init -c "luafile $dir/save.lua" console.qa
check "console.qa, then after the save" "$(printf 'opened: WARN %s\nsaved: none' "${warning#qrvm: }")"

# Editing: the file type and its colours, omnifunc, K mapped to the hover
# (pressed on "put": its floating window), completion by <C-x><C-o> after
# a "p" (the command words that begin with it), and what Neovim said since
# it started (nothing).
printf 'set 0 1 1\nput 0 1\nend\n' >"$dir/edit.qa"
cat >"$dir/edit.lua" <<'LUA'
local out = {}
local function say(s) table.insert(out, s) end
local function client() return vim.lsp.buf_get_clients(0)[1] end
vim.wait(10000, function() return client() ~= nil and client().initialized end, 20)
local said = vim.fn.execute('messages'):gsub('^%s+', '')
say('file type ' .. vim.bo.filetype .. ', "set" in ' .. vim.fn.synIDattr(vim.fn.synID(1, 1, 1), 'name') ..
  ', omnifunc ' .. vim.bo.omnifunc)
local k = vim.fn.maparg('K', 'n', false, true)
say('K: ' .. tostring(k.desc) .. (k.buffer == 1 and ' (this buffer)' or ''))
vim.api.nvim_win_set_cursor(0, { 2, 0 })
vim.api.nvim_feedkeys('K', 'x', false)
local float
vim.wait(5000, function()
  for _, w in ipairs(vim.api.nvim_list_wins()) do
    if vim.api.nvim_win_get_config(w).relative ~= '' then float = w return true end
  end
end, 20)
local hover = float and vim.api.nvim_buf_get_lines(vim.api.nvim_win_get_buf(float), 0, 1, false)[1] or 'none'
say('hover: ' .. (hover:find('put', 1, true) and 'of "put"' or hover))
if float then vim.api.nvim_win_close(float, true) end
say('messages: ' .. (said == '' and 'none' or said))
-- Completion answers in insert mode: the keys are typed after this
-- script, and a timer reads the menu.
vim.api.nvim_win_set_cursor(0, { 3, 0 })
vim.api.nvim_feedkeys('Op\24\15', 'nt', false)
local tries = 0
local function finish()
  local items = vim.fn.complete_info({ 'items' }).items or {}
  if #items == 0 and tries < 250 then
    tries = tries + 1
    return vim.defer_fn(finish, 20)
  end
  local words = {}
  for _, item in ipairs(items) do table.insert(words, item.word) end
  say('completion after "p": ' .. (#words > 0 and table.concat(words, ' ') or 'none'))
  vim.fn.writefile(out, vim.env.QRVM_OUT)
  vim.cmd('qall!')
end
vim.defer_fn(finish, 20)
LUA
for setup in plugin init; do
  nvim_as $setup -c "luafile $dir/edit.lua" edit.qa
  check "edit.qa with the lines in $setup" "$(printf '%s\n' 'file type quorine, "set" in quorineCommand, omnifunc v:lua.vim.lsp.omnifunc' \
    'K: qrvm-lsp: hover (this buffer)' 'hover: of "put"' 'messages: none' 'completion after "p": plus put')"
done

# Formatting and quick fixes as the README gives them: the buffer formatted
# is what qrvm --format prints; at a typo, the fix the report's hint names,
# applied.
printf 'set 0 1 1 put 0 1\nplsu 0 0 1 1 end\n' >"$dir/messy.qa"
cat >"$dir/fix.lua" <<'LUA'
local out = {}
local function client() return vim.lsp.buf_get_clients(0)[1] end
vim.wait(10000, function() return client() ~= nil and client().initialized end, 20)
vim.lsp.buf.formatting_sync(nil, 5000)
vim.list_extend(out, vim.api.nvim_buf_get_lines(0, 0, -1, false))
-- The report of the formatted text: the typo on the third line.
vim.wait(10000, function() return #vim.diagnostic.get(0, { lnum = 2 }) > 0 end, 20)
local d = vim.diagnostic.get(0, { lnum = 2 })[1] or vim.diagnostic.get(0)[1]
vim.api.nvim_win_set_cursor(0, { d.lnum + 1, d.col })
local params = vim.lsp.util.make_range_params()
params.context = { diagnostics = vim.lsp.diagnostic.get_line_diagnostics() }
local answers = vim.lsp.buf_request_sync(0, 'textDocument/codeAction', params, 5000) or {}
-- The first quick fix: it must name the command the typo meant.
local _, answer = next(answers)
local action = answer and answer.result and answer.result[1]
table.insert(out, 'fix: ' .. (action and (action.title:find('"plus"', 1, true) and 'names "plus"' or action.title) or 'none'))
if action and action.edit then vim.lsp.util.apply_workspace_edit(action.edit, 'utf-16') end
table.insert(out, 'then line ' .. (d.lnum + 1) .. ': ' .. vim.api.nvim_buf_get_lines(0, d.lnum, d.lnum + 1, false)[1])
vim.fn.writefile(out, vim.env.QRVM_OUT)
vim.cmd('qall!')
LUA
formatted=$(cd "$dir" && "$qrvm" --format messy.qa)
nvim_as plugin -c "luafile $dir/fix.lua" messy.qa
check "messy.qa, formatted, then fixed" "$formatted
fix: names \"plus\"
then line 3: plus 0 0 1 1"

# nvim-dap's lines, read through a stand-in for its module. With qrvm-dap:
# started as nvim-dap starts an "executable" adapter, told to launch the
# configuration (its ${file} this file), it must stop on entry.
for setup in plugin init; do
  mkdir -p "$dir/$setup/config/nvim/lua"
  echo "return { adapters = {}, configurations = {} }" >"$dir/$setup/config/nvim/lua/dap.lua"
done
cat >"$dir/dap.lua" <<'LUA'
local out = {}
local dap = require('dap')
local adapter, configuration = dap.adapters.qrvm, dap.configurations.quorine[1]
table.insert(out, string.format('adapter: %s %s', adapter.type, adapter.command))
table.insert(out, string.format('configuration: %s %s %s %s', configuration.type, configuration.request,
  configuration.program, tostring(configuration.stopOnEntry)))
if vim.fn.executable(adapter.command) == 1 then
  local got, seq = '', 0
  local job = vim.fn.jobstart({ adapter.command }, { on_stdout = function(_, data) got = got .. table.concat(data, '\n') end })
  local function request(command, arguments)
    seq = seq + 1
    local body = vim.fn.json_encode({ seq = seq, type = 'request', command = command, arguments = arguments })
    vim.fn.chansend(job, 'Content-Length: ' .. #body .. '\r\n\r\n' .. body)
  end
  local launch = vim.deepcopy(configuration)
  launch.program = vim.fn.expand('%:p')
  request('initialize', { clientID = 'neovim', adapterID = 'qrvm', linesStartAt1 = true, columnsStartAt1 = true,
    pathFormat = 'path' })
  -- Either order the protocol allows: "initialized" before or after the launch.
  vim.wait(5000, function() return got:find('"command": *"initialize"') ~= nil end, 20)
  request('launch', launch)
  vim.wait(5000, function() return got:find('"event": *"initialized"') ~= nil end, 20)
  request('configurationDone', vim.empty_dict())
  vim.wait(5000, function() return got:find('"event": *"stopped"') ~= nil end, 20)
  local reason = got:match('"event": *"stopped".-"reason": *"(%a+)"') or got:match('"reason": *"(%a+)".-"event": *"stopped"')
  table.insert(out, 'qrvm-dap: ' .. (reason and ('stopped on ' .. reason) or got))
  vim.fn.jobstop(job)
end
vim.fn.writefile(out, vim.env.QRVM_OUT)
vim.cmd('qall!')
LUA
expected_dap=$(printf '%s\n' 'adapter: executable qrvm-dap' 'configuration: qrvm launch ${file} true')
[ -z "$adapter" ] || expected_dap+=$'\nqrvm-dap: stopped on entry'
for setup in plugin init; do
  nvim_as $setup -c "luafile $dir/dap.lua" edit.qa
  check "the nvim-dap lines in $setup" "$expected_dap"
done

# A real terminal: Neovim opens the program and waits for keys, with no
# message to read and no prompt to press ENTER.
if command -v tmux >/dev/null; then
  for setup in plugin init; do
    tmux -S "$dir/tmux" -f /dev/null new-session -d -x 80 -y 12 -c "$dir" "env $(user_env $setup) TERM=screen nvim edit.qa"
    screen=
    for _ in $(seq 50); do
      sleep 0.1
      screen=$(tmux -S "$dir/tmux" capture-pane -p | sed 's/[[:space:]]*$//')
      grep -q 'edit.qa' <<<"$screen" && break
    done
    sleep 0.5
    screen=$(tmux -S "$dir/tmux" capture-pane -p | sed 's/[[:space:]]*$//')
    tmux -S "$dir/tmux" kill-server 2>/dev/null || true
    if ! grep -q '^  1 set 0 1 1$' <<<"$screen" || grep -qiE 'press enter|error|W18' <<<"$screen"; then
      printf 'Neovim in a terminal, with the lines in %s, shows:\n%s\n' "$setup" "$screen"
      status=1
    else
      echo "Neovim in a terminal, with the lines in $setup: the program, no message"
    fi
  done
fi
exit $status
