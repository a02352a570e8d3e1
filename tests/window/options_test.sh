#!/bin/sh
# The program's own options: --help lists them, bad ones are refused with a
# message and exit status 2, before any window or port is opened. Qt's own
# options are let through beside them.
set -u
eeprom=$1
out=$(mktemp)
# The window remembers its adapter: never in the user's own settings.
XDG_CONFIG_HOME=$(mktemp -d)
export XDG_CONFIG_HOME
trap 'rm -rf "$out" "$XDG_CONFIG_HOME"' EXIT
fail() { echo "FAIL: $*"; cat "$out"; exit 1; }

"$eeprom" --help >"$out" 2>&1 || fail "--help exited $?"
for word in "--port PORT" /dev/parportN direct /dev/i2c-N ch341:BUS:DEV sim-i2cdev sim-ch341 "--speed" \
            "--sim-image FILE" "--sim-wp" "Нет EEPROM" "Stop"; do
    grep -q -- "$word" "$out" || fail "--help lacks $word"
done
grep -q -- "--sim-chip CHIP|none" "$out" || fail "--help lacks --sim-chip"
for word in sim-spidev spi:B.C /dev/spidevB.C; do
    grep -q -- "$word" "$out" || fail "--help lacks $word"
done
grep -q -- "-platform offscreen" "$out" || fail "--help does not mention Qt's options"
grep -q -- "Ctrl+Shift+W         Write Chip" "$out" || fail "--help does not list the keys"

"$eeprom" -platform offscreen -style=fusion --reverse --help >"$out" 2>&1 || fail "Qt's options with --help exited $?"
grep -q -- "--port PORT" "$out" || fail "Qt's options hid --help"

"$eeprom" --version >"$out" 2>&1 || fail "--version exited $?"
grep -q "^eeprom [0-9]" "$out" || fail "--version did not name the program and its version"

for args in "--bogus:unknown option '--bogus'" \
            "--sim-chip 24LC03:--sim-chip must name a 24xx chip" \
            "--port:--port needs a value" \
            "-style fusion -display nowhere --bogus:unknown option '--bogus'" \
            "--platform offscreen --sim-chip 24LC03:--sim-chip must name a 24xx chip" \
            "--port sim -platform:-platform needs a value" \
            "--port bogus:no adapter called 'bogus'" \
            "--port /dev/i2c-1 --sim-wp:--sim-wp goes with a simulated port" \
            "--port sim --speed 400k:--speed goes with a CH341A" \
            "--port sim-ch341 --speed 1M:--speed" \
            "--chip 24C99:--chip: no chip called '24C99'" \
            "--chip:--chip needs a value"; do
    "$eeprom" ${args%%:*} >"$out" 2>&1
    status=$?
    [ "$status" -eq 2 ] || fail "'${args%%:*}' exited $status, not 2"
    grep -q -- "${args#*:}" "$out" || fail "'${args%%:*}' did not say '${args#*:}'"
done

# Every adapter eepromctl takes opens here too: the simulated i2c-dev
# adapter and CH341A start the window (ended at once by SIGTERM).
for port in "sim-i2cdev --sim-chip M24M02" "sim-ch341 --speed 400k --sim-chip 24xx256"; do
    "$eeprom" -platform offscreen --port $port >"$out" 2>&1 &
    pid=$!
    sleep 1
    kill -0 $pid 2>/dev/null || fail "--port $port: the window did not stay open"
    kill -TERM $pid
    wait $pid || fail "--port $port: exited $? after SIGTERM"
done
