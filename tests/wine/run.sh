#!/usr/bin/env bash
# The Wine tests' driver, run by ctest with WINEPREFIX set to a prefix of the build's own.
#   run.sh setup LOADER MODULE           the prefix, with MODULE registered in it
#   run.sh script LOADER FILE EXPECTED   runs FILE with cscript and compares its output
#   run.sh exec LOADER PROGRAM ARGS...   runs a Windows program (the build's test emulator)
set -euo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko install prompts in a prefix that only runs scripts.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
here=$(cd "$(dirname "$0")" && pwd)
mode=$1 loader=$2
shift 2

# Makes the prefix once, whichever test comes first.
prefix() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$loader" wineboot -i >/dev/null 2>&1
      wineserver -w # the registry is written out
    fi
  ) 9>"$WINEPREFIX.lock"
}

case "$mode" in
setup)
  prefix
  python3 "$here/../../tools/wine_register.py" "$1"
  ;;
exec)
  prefix
  exec "$loader" "$@"
  ;;
script)
  out=$(mktemp)
  trap 'rm -f "$out"' EXIT
  "$loader" cscript //nologo "$(winepath -w "$1" 2>/dev/null)" 2>&1 | tr -d '\r' >"$out"
  diff -u "$2" "$out"
  ;;
*)
  echo "usage: run.sh setup|script LOADER ..." >&2
  exit 2
  ;;
esac
