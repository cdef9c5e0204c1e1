#!/bin/sh
# Runs a web test, or skips it (status 77) with the reason when a tool it
# needs is missing. In CI nothing may be missing: there it fails instead.
missing=$1
shift
if [ -n "$missing" ]; then
  if [ "${CI:-}" = true ]; then
    echo "cannot run this web test in CI: $missing" >&2
    exit 1
  fi
  echo "skipped: $missing (the playground's tests need emscripten, node and chromium)"
  exit 77
fi
exec "$@"
