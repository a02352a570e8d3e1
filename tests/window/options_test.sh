#!/bin/sh
# The program's own options: --help lists them, bad ones are refused with a
# message and exit status 2, before any window or port is opened. Qt's own
# options are let through beside them.
set -u
eeprom=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
fail() { echo "FAIL: $*"; cat "$out"; exit 1; }

"$eeprom" --help >"$out" 2>&1 || fail "--help exited $?"
grep -q -- "--port sim|direct|/dev/parportN" "$out" || fail "--help lacks --port"
grep -q -- "--sim-chip CHIP|none" "$out" || fail "--help lacks --sim-chip"
grep -q -- "-platform offscreen" "$out" || fail "--help does not mention Qt's options"
grep -q -- "Ctrl+Shift+W         Write Chip" "$out" || fail "--help does not list the keys"

"$eeprom" -platform offscreen -style=fusion --reverse --help >"$out" 2>&1 || fail "Qt's options with --help exited $?"
grep -q -- "--port sim|direct|/dev/parportN" "$out" || fail "Qt's options hid --help"

"$eeprom" --version >"$out" 2>&1 || fail "--version exited $?"
grep -q "^eeprom [0-9]" "$out" || fail "--version did not name the program and its version"

for args in "--bogus:unknown option '--bogus'" \
            "--sim-chip 24LC03:--sim-chip must name a 24xx chip" \
            "--port:--port needs a value" \
            "-style fusion -display nowhere --bogus:unknown option '--bogus'" \
            "--platform offscreen --sim-chip 24LC03:--sim-chip must name a 24xx chip" \
            "--port sim -platform:-platform needs a value" \
            "--port /dev/i2c-1:for /dev/i2c-1 use eepromctl" \
            "--port ch341:for ch341 use eepromctl" \
            "--port sim-i2cdev:for sim-i2cdev use eepromctl"; do
    "$eeprom" ${args%%:*} >"$out" 2>&1
    status=$?
    [ "$status" -eq 2 ] || fail "'${args%%:*}' exited $status, not 2"
    grep -q -- "${args#*:}" "$out" || fail "'${args%%:*}' did not say '${args#*:}'"
done
