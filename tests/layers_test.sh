#!/bin/sh
# Every source includes only headers of its own layer or of layers below it.
# The layers, lowest first (docs/architecture.md); the bus families i2c and
# spi share a floor, as the two programs share the top one, and neither of a
# pair includes the other's files.
set -u
root=${1:-.}
cd "$root" || exit 2
order="port usb buses eeprom files trace sim open cmdline programs"

rank() {
  case "$1" in
    tools|window) set -- programs ;;
    i2c|spi) set -- buses ;;
  esac
  i=0
  for l in $order; do
    [ "$l" = "$1" ] && { echo $i; return; }
    i=$((i + 1))
  done
  echo -1
}

bad=0
checked=0
for dir in port usb i2c spi eeprom files trace sim open cmdline tools window; do
  [ -d "$dir" ] || continue
  own=$(rank "$dir")
  for f in $(find "$dir" -name '*.h' -o -name '*.cpp'); do
    checked=$((checked + 1))
    for inc in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f"); do
      case "$inc" in
        */*) top=${inc%%/*} ;;
        *) continue ;;  # a header beside the source
      esac
      r=$(rank "$top")
      if [ "$r" -lt 0 ]; then
        echo "$f includes \"$inc\", which is in no layer"
        bad=$((bad + 1))
      elif [ "$r" -gt "$own" ] || { [ "$r" -eq "$own" ] && [ "$top" != "$dir" ]; }; then
        echo "$f ($dir) includes \"$inc\" from a layer above it or beside it"
        bad=$((bad + 1))
      fi
    done
  done
done
if [ "$checked" -eq 0 ]; then
  echo "no sources found under $root"
  exit 1
fi
echo "$checked sources checked, $bad includes run up a layer"
[ "$bad" -eq 0 ]
