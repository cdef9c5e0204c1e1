#!/usr/bin/env bash
# The Debian package as a user meets it: cpack, run from elsewhere, writes
# only into the build directory; lintian finds no errors; dpkg installs the
# package into a scratch root, where the programs run every example, the
# man pages render, the documents point at installed files and Vim finds
# the syntax; dpkg then removes every file again.
# Usage: package_test.sh BUILD-DIRECTORY SOURCE-DIRECTORY
set -eu
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
for tool in cpack dpkg dpkg-deb; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/qrvm-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir "$work/cwd"
rm -f "$build"/qrvm_*.deb
(cd "$work/cwd" && cpack -G DEB --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack"; }
[ -z "$(ls -A "$work/cwd")" ] || fail "cpack wrote into the directory it ran in: $(ls -A "$work/cwd")"
deb=$(ls "$build"/qrvm_*.deb) || fail "no package in $build"
dpkg-deb --field "$deb" Package | grep -qx qrvm || fail "package name"
dpkg-deb --field "$deb" Depends | grep -q 'libc6' || fail "Depends: $(dpkg-deb --field "$deb" Depends)"

if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian"; }
  echo "lintian: $(grep -c '^[EW]:' "$work/lintian.log" || true) errors or warnings"
fi

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg() { command dpkg --root="$root" --force-not-root "$@" >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg $*"; }; }
# The scratch root has no libc to depend on: the programs run on the host's.
dpkg --force-depends -i "$deb"

usr=$root/usr
doc=$usr/share/doc/qrvm
# The language server where the build has it (not on the plain-iostreams reader).
programs="qrvm qrasm"
[ -x "$build/lsp/qrvm-lsp" ] && programs="$programs qrvm-lsp"
lsp_files=
[ -x "$build/lsp/qrvm-lsp" ] && lsp_files="bin/qrvm-lsp share/man/man1/qrvm-lsp.1.gz share/qrvm/qrvm-lsp.lua"
# The debug adapter, beside it.
[ -x "$build/lsp/qrvm-dap" ] && programs="$programs qrvm-dap" &&
  lsp_files="$lsp_files bin/qrvm-dap share/man/man1/qrvm-dap.1.gz"
for f in bin/qrvm bin/qrasm $lsp_files share/man/man1/qrvm.1.gz share/man/man1/qrasm.1.gz \
  share/doc/qrvm/README.md share/doc/qrvm/language.md share/doc/qrvm/editors.md \
  share/doc/qrvm/copyright share/doc/qrvm/changelog.gz share/doc/qrvm/examples/tour.qa \
  share/doc/qrvm/examples/fizzbuzz.sh share/vim/vimfiles/syntax/quorine.vim \
  share/vim/vimfiles/ftdetect/quorine.vim share/nvim/site/syntax/quorine.vim share/nvim/site/ftdetect/quorine.vim \
  share/qrvm/quorine.tmLanguage.json; do
  [ -f "$usr/$f" ] || fail "$f is not in the package"
done
[ "$(ls "$doc/examples"/*.qa | wc -l)" = "$(ls "$source/examples"/*.qa | wc -l)" ] || fail "examples missing"
if command -v file >/dev/null; then
  for p in $programs; do file "$usr/bin/$p" | grep -q ', stripped' || fail "$p is not stripped"; done
fi
# The hardening, read from the binaries as packaged.
if command -v readelf >/dev/null; then
  "$source/tests/hardening_test.sh" "$3" "$4" "$usr/bin/qrvm" "$usr/bin/qrasm" || fail "hardening"
fi

# Every installed example prints what its annotations say, given their input.
examples=0
for example in "$doc"/examples/*.qa; do
  want=$(sed -n 's/^nop out: \{0,1\}//p' "$example")
  got=$(sed -n 's/^nop in: \{0,1\}//p' "$example" | "$usr/bin/qrvm" "$example" | tail -n +4) || true
  [ "$got" = "$want" ] || fail "$(basename "$example"): $got"
  examples=$((examples + 1))
done
if [ -n "$lsp_files" ]; then
  [ "$("$usr/bin/qrvm-lsp" --version | head -n 1)" = "qrvm-lsp $(sed -n 's/^project(qrvm VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")" ] ||
    fail "qrvm-lsp --version"
fi
if [ -x "$build/lsp/qrvm-dap" ]; then
  [ "$("$usr/bin/qrvm-dap" --version | head -n 1)" = "qrvm-dap $(sed -n 's/^project(qrvm VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")" ] ||
    fail "qrvm-dap --version"
fi
out=$(echo 'set 0 42 1 put 0 1 end' | "$usr/bin/qrasm" | tail -n 2 | tr '\n' ' ')
[ "$out" = ">>>>>>42 >>>QrVM Stopped " ] || fail "qrasm said $out"

# The installed documents name installed paths only.
for d in "$doc/README.md" "$doc/language.md" "$doc/editors.md"; do
  ! grep -nE 'man -l|build/|\]\([^/#]' "$d" | grep -v '](https\{0,1\}:' || fail "$d names source paths"
  for target in $(grep -oE '\]\(/[^)]*\)' "$d" | sed 's/^](//; s/)$//'); do
    [ -e "$root$target" ] || fail "$(basename "$d") links to $target, which is not installed"
  done
done
for page in $programs; do
  zcat "$usr/share/man/man1/$page.1.gz" >"$work/$page.1"
  ! grep -n 'docs/\|sources' "$work/$page.1" || fail "man $page names source paths"
  for target in $(sed -n 's/^\.IR\{0,1\} \(\/[^ ]*\).*/\1/p' "$work/$page.1"); do
    [ -e "$root$target" ] || fail "man $page names $target, which is not installed"
  done
  if command -v man >/dev/null; then
    MANWIDTH=80 man -l "$usr/share/man/man1/$page.1.gz" 2>&1 | grep -q "^NAME" || fail "man $page"
  fi
done

# Vim finds the installed syntax and file type detection.
status=0
"$source/tests/vim_test.sh" "$usr/share/vim/vimfiles" >"$work/vim.log" || status=$?
[ $status = 0 ] || [ $status = 77 ] || { cat "$work/vim.log"; fail "vim on the installed files"; }
# The same files where Neovim looks for them.
status=0
"$source/tests/vim_test.sh" "$usr/share/nvim/site" >"$work/vim.log" || status=$?
[ $status = 0 ] || [ $status = 77 ] || { cat "$work/vim.log"; fail "the syntax installed for Neovim"; }

# cmake --install elsewhere names the paths under its own prefix.
local=$work/local
cmake --install "$build" --prefix "$local" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }
for target in $(grep -ohE '\]\(/[^)]*\)' "$local/share/doc/qrvm"/*.md | sed 's/^](//; s/)$//'); do
  case $target in "$local"/*) [ -e "$target" ] || fail "installed README links to missing $target" ;;
    *) fail "installed under $local, a document links to $target" ;; esac
done
zcat "$local/share/man/man1/qrvm.1.gz" | grep -q "^\.I $local/share/doc/qrvm/language.md" || fail "man qrvm under $local"

dpkg -r qrvm
left=$(find "$root" -mindepth 1 ! -path "$root/var" ! -path "$root/var/lib" ! -path "$root/var/lib/dpkg*")
[ -z "$left" ] || fail "dpkg -r left $left"
echo "ok: $(basename "$deb") installs, runs $examples examples and removes cleanly"
