#!/bin/sh
# The release binaries' hardening, read from the binaries themselves:
# position-independent, full RELRO (GNU_RELRO and BIND_NOW), the stack
# protector, fortified library calls (when built with them: FORTIFY=ON),
# and std::system reached from a function, never through a writable pointer.
# Usage: hardening_test.sh FORTIFY BINARY...
command -v readelf >/dev/null || { echo "readelf not found: skipped"; exit 77; }
fortify=$1
shift
status=0
fail() {
  echo "$1: $2"
  status=1
}
for binary in "$@"; do
  header=$(readelf --file-header --program-headers --dynamic --wide "$binary") || exit 1
  symbols=$(readelf --syms --wide "$binary") || exit 1
  echo "$header" | grep -q 'Type: *DYN' || fail "$binary" "not position-independent"
  echo "$header" | grep -q 'GNU_RELRO' || fail "$binary" "no RELRO segment"
  echo "$header" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || fail "$binary" "no BIND_NOW"
  echo "$symbols" | grep -q '__stack_chk_fail' || fail "$binary" "no stack protector"
  if [ "$fortify" = ON ]; then
    echo "$symbols" | grep -Eq '__[a-z]+_chk@' || fail "$binary" "no fortified calls"
  fi
  seam=$(echo "$symbols" | awk '$8 ~ /host_system/ && $4 != "FILE" { print $4 }' | sort -u)
  [ "$seam" = FUNC ] || fail "$binary" "host_system is not a function: $seam"
done
[ $status = 0 ] && echo "hardened: $*"
exit $status
