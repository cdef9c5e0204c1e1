#!/bin/sh
# The binaries' hardening, read from the binaries themselves (stripped or
# not, as the package has them): position-independent, full RELRO
# (GNU_RELRO and BIND_NOW), the stack protector, stack clash protection
# (from the options the compiler recorded), control-flow protection (the
# option, and the end-branch marks of IBT, when built with it: CF=ON; the
# IBT and SHSTK property note needs a C library whose start files carry it
# too, which Debian 12's do not), fortified library calls (when
# built with them: FORTIFY=ON), and, where the symbols are kept,
# std::system reached from a function, never through a writable pointer.
# Usage: hardening_test.sh FORTIFY CF BINARY...
command -v readelf >/dev/null || { echo "readelf not found: skipped"; exit 77; }
fortify=$1
cf=$2
shift 2
status=0
fail() {
  echo "$1: $2"
  status=1
}
for binary in "$@"; do
  header=$(readelf --file-header --program-headers --dynamic --notes --wide "$binary") || exit 1
  symbols=$(readelf --syms --dyn-syms --wide "$binary") || exit 1
  echo "$header" | grep -q 'Type: *DYN' || fail "$binary" "not position-independent"
  echo "$header" | grep -q 'GNU_RELRO' || fail "$binary" "no RELRO segment"
  echo "$header" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || fail "$binary" "no BIND_NOW"
  echo "$symbols" | grep -q '__stack_chk_fail' || fail "$binary" "no stack protector"
  if [ "$fortify" = ON ]; then
    echo "$symbols" | grep -Eq '__[a-z]+_chk@' || fail "$binary" "no fortified calls"
  fi
  # The options the code was compiled with, which the compiler recorded.
  # llvm-strip drops them: then only the marks below are looked for.
  if readelf --section-headers --wide "$binary" | grep -q '\.GCC\.command\.line'; then
    switches=$(readelf -p .GCC.command.line "$binary")
    echo "$switches" | grep -q -- '-fstack-clash-protection' || fail "$binary" "no stack clash protection"
    if [ "$cf" = ON ]; then
      echo "$switches" | grep -q -- '-fcf-protection' || fail "$binary" "no control-flow protection"
    fi
  else
    echo "$binary: the compiler's options were stripped: stack clash protection not checked"
  fi
  if [ "$cf" = ON ]; then
    # The instructions looked for are x86-64's.
    if command -v objdump >/dev/null && echo "$header" | grep -q 'Machine: *Advanced Micro Devices X86-64'; then
      objdump -d --no-show-raw-insn "$binary" | grep -q 'endbr64' || fail "$binary" "no end-branch marks"
    fi
  fi
  if readelf --section-headers --wide "$binary" | grep -q '\.symtab'; then
    seam=$(echo "$symbols" | awk '$8 ~ /host_system/ && $4 != "FILE" { print $4 }' | sort -u)
    [ "$seam" = FUNC ] || fail "$binary" "host_system is not a function: $seam"
  fi
done
[ $status = 0 ] && echo "hardened: $*"
exit $status
