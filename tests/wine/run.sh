#!/usr/bin/env bash
# The Wine tests' driver, run by ctest with WINEPREFIX set to a prefix of the build's own.
#   run.sh setup LOADER MODULE      a fresh prefix with MODULE registered in it
#   run.sh script LOADER FILE EXPECTED   runs FILE with cscript and compares its output
set -euo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko install prompts in a prefix that only runs scripts.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
here=$(cd "$(dirname "$0")" && pwd)
mode=$1 loader=$2
case "$mode" in
setup)
  rm -rf "$WINEPREFIX"
  "$loader" wineboot -i >/dev/null 2>&1
  python3 "$here/../../tools/wine_register.py" "$3" 2>/dev/null
  ;;
script)
  out=$(mktemp)
  trap 'rm -f "$out"' EXIT
  "$loader" cscript //nologo "$(winepath -w "$3" 2>/dev/null)" 2>&1 | tr -d '\r' >"$out"
  diff -u "$4" "$out"
  ;;
*)
  echo "usage: run.sh setup|script LOADER ..." >&2
  exit 2
  ;;
esac
