#!/bin/sh
# The caption as the window system shows it, with Qt's own options given
# beside ours: exactly "EEPROM - simulated 24LC04", nothing appended. Needs
# an X server (Xvfb) and xprop; exits 77 (skipped) without them.
set -u
eeprom=$1
if [ -z "${CAPTION_TEST_DISPLAY:-}" ]; then
    if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v xprop >/dev/null 2>&1 ||
       ! command -v xwininfo >/dev/null 2>&1; then
        echo "SKIP: needs xvfb-run, xprop and xwininfo"
        exit 77
    fi
    CAPTION_TEST_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" sh "$0" "$eeprom"
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The window keeps its size in the user's configuration: not this run's.
export XDG_CONFIG_HOME="$dir"
fail() { echo "FAIL: $*"; cat "$dir/log"; exit 1; }

"$eeprom" -display "$DISPLAY" -style fusion --port sim --sim-chip 24LC04 >"$dir/log" 2>&1 &
pid=$!
window=
tries=0
while [ -z "$window" ] && [ $tries -lt 200 ]; do
    kill -0 $pid 2>/dev/null || fail "the program ended before showing its window"
    sleep 0.1
    tries=$((tries + 1))
    window=$(xwininfo -root -tree 2>/dev/null | awk '/\("eeprom" "EEPROM"\)/ { print $1; exit }')
done
[ -n "$window" ] || { kill $pid; fail "no window appeared"; }

xprop -id "$window" _NET_WM_NAME >"$dir/name" 2>&1
kill -TERM $pid
wait $pid
status=$?
[ "$status" -eq 0 ] || fail "the program exited $status after SIGTERM"
grep -qx '_NET_WM_NAME(UTF8_STRING) = "EEPROM - simulated 24LC04"' "$dir/name" ||
    fail "caption is $(cat "$dir/name")"
echo "caption: EEPROM - simulated 24LC04"
