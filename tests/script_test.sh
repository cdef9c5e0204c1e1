#!/usr/bin/env bash
# A program made executable, with "#!/usr/bin/env qrvm" as its first line,
# runs as a user types its name.
set -u
bin_dir=$(dirname "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '#!/usr/bin/env qrvm\nset 0 7 1 put 0 1\nend\n' > "$dir/seven"
chmod +x "$dir/seven"
out=$(cd "$dir" && PATH="$bin_dir:$PATH" ./seven 2>"$dir/err")
status=$?
want=$'Quorine Assembly on QrVM v0.1.1 Release 2\nWritten by the QrVM developers\nCopyright (c) 2026 the QrVM developers, under the MIT License\n7\nQrVM Stopped'
if [ "$status" -ne 0 ] || [ "$out" != "$want" ] || [ -s "$dir/err" ]; then
  echo "FAIL: status $status, output:"; echo "$out"; cat "$dir/err"; exit 1
fi
echo ok
