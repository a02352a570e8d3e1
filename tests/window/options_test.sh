#!/bin/sh
# The program's own options: --help lists them, bad ones are refused with a
# message and exit status 2, before any window or port is opened.
set -u
eeprom=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
fail() { echo "FAIL: $*"; cat "$out"; exit 1; }

"$eeprom" --help >"$out" 2>&1 || fail "--help exited $?"
grep -q -- "--port sim|direct|/dev/parportN" "$out" || fail "--help lacks --port"
grep -q -- "--sim-chip CHIP|none" "$out" || fail "--help lacks --sim-chip"

for args in "--bogus:unknown option '--bogus'" \
            "--sim-chip 24LC03:--sim-chip must name a 24xx chip" \
            "--port:--port needs a value"; do
    "$eeprom" ${args%%:*} >"$out" 2>&1
    status=$?
    [ "$status" -eq 2 ] || fail "'${args%%:*}' exited $status, not 2"
    grep -q -- "${args#*:}" "$out" || fail "'${args%%:*}' did not say '${args#*:}'"
done
