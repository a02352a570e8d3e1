#!/usr/bin/env bash
# Builds the Debian package, has lintian check it, unpacks it into a
# temporary directory and uses what it installs from there: both programs,
# a read on the simulated adapter, the man pages, the desktop entry and the
# bash completion.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR VERSION WINDOW(0|1)
set -euo pipefail

Build=$1
Source=$2
Version=$3
Window=$4

Work=$(mktemp -d "${TMPDIR:-/tmp}/eeprom-package.XXXXXX")
trap 'rm -rf "$Work"' EXIT
Root=$Work/root
Failures=0

fail()
{
    echo "FAIL: $*" >&2
    Failures=$((Failures + 1))
}

for Tool in cpack dpkg-deb lintian desktop-file-validate perl; do
    if ! command -v "$Tool" >/dev/null; then
        echo "$Tool is not installed (scripts/setup-deps.sh installs it)" >&2
        exit 1
    fi
done

# The package.
if ! cpack -G DEB --config "$Build/CPackConfig.cmake" -B "$Work/out" >"$Work/cpack.log" 2>&1; then
    cat "$Work/cpack.log" >&2
    echo "cpack -G DEB failed" >&2
    exit 1
fi
Debs=("$Work"/out/*.deb)
if [[ ${#Debs[@]} -ne 1 || ! -f ${Debs[0]} ]]; then
    echo "cpack made no single .deb: ${Debs[*]}" >&2
    exit 1
fi
Deb=${Debs[0]}
[[ $(basename "$Deb") == "eeprom-programmer_${Version}_$(dpkg --print-architecture).deb" ]] ||
    fail "package file named $(basename "$Deb")"

Field()
{
    dpkg-deb --field "$Deb" "$1"
}
[[ $(Field Package) == eeprom-programmer ]] || fail "Package: $(Field Package)"
[[ $(Field Version) == "$Version" ]] || fail "Version: $(Field Version), the project's is $Version"
[[ $(Field Section) == electronics ]] || fail "Section: $(Field Section)"
Depends=$(Field Depends)
[[ $Depends == *libc6* ]] || fail "Depends lacks libc6: $Depends"
if ((Window)); then
    [[ $Depends == *libqt6widgets6* ]] || fail "Depends lacks libqt6widgets6: $Depends"
fi

echo "lintian:"
lintian --fail-on error "$Deb" || fail "lintian reports errors"

dpkg-deb -x "$Deb" "$Root"
Expected=(
    usr/bin/eepromctl
    usr/share/man/man1/eepromctl.1.gz
    usr/share/bash-completion/completions/eepromctl
    usr/share/doc/eeprom-programmer/copyright
    usr/share/doc/eeprom-programmer/changelog.gz
)
if ((Window)); then
    Expected+=(usr/bin/eeprom usr/share/man/man1/eeprom.1.gz usr/share/applications/eeprom-programmer.desktop)
fi
for Rules in "$Source"/udev/*.rules; do
    if [[ -e $Rules ]]; then
        Expected+=("usr/lib/udev/rules.d/$(basename "$Rules")")
    fi
done
for File in "${Expected[@]}"; do
    [[ -f $Root/$File ]] || fail "the package lacks /$File"
done

# The CH341A is the seat user's (uaccess) and the plugdev group's, for
# users over ssh.
Rule=$Root/usr/lib/udev/rules.d/70-ch341a.rules
grep -q '1a86.*5512.*TAG+="uaccess"' "$Rule" || fail "the CH341A's udev rule gives no uaccess"
grep -q '1a86.*5512.*GROUP="plugdev", MODE="0660"' "$Rule" || fail "the CH341A's udev rule gives no plugdev access"

# The maintainer is the project, with the same contact everywhere, and the
# description speaks of what both programs do.
Maintainer=$(Field Maintainer)
[[ $Maintainer == "eeprom-programmer project <"*">" ]] || fail "Maintainer: $Maintainer"
grep -qF "Upstream-Contact: $Maintainer" "$Root/usr/share/doc/eeprom-programmer/copyright" ||
    fail "the copyright's Upstream-Contact is not the maintainer $Maintainer"
gzip -dc "$Root/usr/share/doc/eeprom-programmer/changelog.gz" | grep -qF -- " -- $Maintainer  " ||
    fail "the changelog is not signed by the maintainer $Maintainer"
Description=$(Field Description)
[[ $Description == *S-record* ]] || fail "the description does not mention S-records"
[[ $Description != *"window drives the I2C bus itself through a simple adapter on a PC parallel port"* ]] ||
    fail "the description limits the window to the parallel port"

Changelog=$(gzip -dc "$Root/usr/share/doc/eeprom-programmer/changelog.gz" | sed -n 1p)
[[ $Changelog == "eeprom-programmer ($Version) "* ]] ||
    fail "the changelog's latest entry is not version $Version: $Changelog"

# The programs, run from the unpacked tree with no display.
export PATH=$Root/usr/bin:$PATH
Run()
{
    env -u DISPLAY -u WAYLAND_DISPLAY "$@"
}

Programs=(eepromctl)
if ((Window)); then
    Programs+=(eeprom)
fi
for Program in "${Programs[@]}"; do
    if ! Run "$Root/usr/bin/$Program" --help >"$Work/$Program.help"; then
        fail "$Program --help failed"
        continue
    fi
    grep -q "^Usage: $Program" "$Work/$Program.help" || fail "$Program --help prints no usage line"

    # The man page says what --help says: every option, and the version.
    Man=$(gzip -dc "$Root/usr/share/man/man1/$Program.1.gz" | sed 's/\\-/-/g')
    grep -q "^\.TH .*\"$Program $Version\"" <<<"$Man" || fail "the man page of $Program is not of version $Version"
    for Option in $(grep -o -e '--[a-z][a-z0-9-]*' "$Work/$Program.help" | sort -u); do
        grep -qE -e "$Option([^a-z0-9-]|\$)" <<<"$Man" || fail "the man page of $Program lacks $Option"
    done
done

# The window's key table: every key on its own line (.TP), none run into
# the next as one paragraph.
if ((Window)); then
    WinMan=$(gzip -dc "$Root/usr/share/man/man1/eeprom.1.gz")
    Keys=$(sed -n '/^\.SS "Keys in the window:"/,/^\.PP/p' <<<"$WinMan")
    grep -q '^\.IP' <<<"$Keys" && fail "eeprom(1)'s key table runs keys together: $Keys"
    for Key in 'Ctrl+Shift+Z, Ctrl+Y' 'Ctrl+L' 'Tab, arrows, PgUp/PgDn, F2'; do
        grep -qxF -- "$Key" <<<"$(sed 's/\\-/-/g' <<<"$Keys")" || fail "eeprom(1)'s key table has no line '$Key'"
    done
    grep -q 'default: as started from the menu' <<<"$(sed 's/\\-/-/g' <<<"$WinMan")" ||
        fail "eeprom(1) does not give the menu-start rule as the --port default"
fi

# eepromctl's page has every section a user looks for, and its command
# options sit under their commands.
CtlMan=$(gzip -dc "$Root/usr/share/man/man1/eepromctl.1.gz")
for Section in NAME SYNOPSIS COMMANDS OPTIONS '"EXIT STATUS"' EXAMPLES FILES '"SEE ALSO"'; do
    grep -qx "\.SH $Section" <<<"$CtlMan" || fail "the man page of eepromctl has no $Section section"
done
sed -n '/^\.SH COMMANDS/,/^\.SH OPTIONS/p' <<<"$CtlMan" | grep -qx '\.RS' ||
    fail "the man page of eepromctl does not nest the command options under their commands"

Ctl=$Root/usr/bin/eepromctl
[[ $(Run "$Ctl" --version) == "eepromctl $Version" ]] || fail "eepromctl --version: $(Run "$Ctl" --version)"
Run "$Ctl" chips >"$Work/chips" || fail "eepromctl chips failed"
grep -q '^24xx65 ' "$Work/chips" || fail "eepromctl chips lists no 24xx65"

# A 24LC65 on the simulated adapter holding a pattern in which neighbouring
# bytes differ: the read must return it byte for byte.
perl -e 'print pack("C*", map { (0x5A + 7 * $_) & 0xFF } 0 .. 8191)' >"$Work/chip.bin"
if Run "$Ctl" --chip 24LC65 --port sim --sim-image "$Work/chip.bin" -q read -o "$Work/read.bin"; then
    cmp "$Work/chip.bin" "$Work/read.bin" || fail "eepromctl read on the simulated adapter returned other bytes"
else
    fail "eepromctl read on the simulated adapter failed"
fi

# The desktop entry: valid, and naming a program and an icon of the package.
if ((Window)); then
    Desktop=$Root/usr/share/applications/eeprom-programmer.desktop
    Report=$(desktop-file-validate "$Desktop" 2>&1) || fail "desktop-file-validate rejects the desktop entry"
    [[ -z $Report ]] || fail "desktop-file-validate: $Report"
    while read -r Program; do
        [[ -x $Root/usr/bin/$Program ]] || fail "the desktop entry runs $Program, which the package lacks"
    done < <(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$Desktop")
    Icon=$(sed -n 's/^Icon=//p' "$Desktop")
    [[ -f $Root/usr/share/icons/hicolor/scalable/apps/$Icon.svg ]] || fail "the desktop entry's icon $Icon is not in the package"
fi

# Bash completion, asking the unpacked eepromctl. One case a line: the words
# of the command line, the last being completed ('_' for an empty word); the
# words that must be offered ('-' for none at all); a word that must not be.
source "$Root/usr/share/bash-completion/completions/eepromctl"
mkdir "$Work/files"
touch "$Work/files/image.bin" "$Work/files/image.hex"
Cases=(
    'eepromctl _                               | read write verify dump erase blank detect chips | --chip'
    'eepromctl --sim-c                         | --sim-chip                          | --chip'
    'eepromctl --chip 24xx6                    | 24xx64 24xx65                       | 24xx128'
    'eepromctl --chip = 24xx1                  | 24xx16 24xx128 24xx1025             | 24xx65'
    'eepromctl --sim-chip _                    | none 24xx00 24xx65 M24M02           | read'
    'eepromctl --port _                        | sim direct                          | read'
    'eepromctl --format _                      | bin ihex                            | read'
    'eepromctl --chip 24xx65 _                 | read write                          | 24xx65'
    'eepromctl --chip = 24xx65 --port sim ver  | verify                              | 24xx65'
    'eepromctl --chip 24xx65 write im          | image.bin image.hex                 | read'
    'eepromctl --chip 24xx65 read -qo im       | image.bin image.hex                 | read'
    'eepromctl --chip 24xx65 read _            | -                                   | '
    'eepromctl -c 24C0                         | 24C01 24C02 24C04                   | 24xx65'
    'eepromctl --chip AT24                     | AT24C02 AT24C256 AT24C1025          | 24C02'
    'eepromctl -p sim -c 24xx65 write --b      | --byte                              | --value'
    'eepromctl -c 24xx65 erase --v             | --value --verbose                   | --byte'
    'eepromctl -c 24xx65 dump -                | -c -p -a -v --offset --length       | --byte'
    'eepromctl -c 24xx65 dump --b              | -                                   | '
    'eepromctl --format _                      | bin ihex srec                       | read'
    'eepromctl -vc 24LC6                       | 24LC64 24LC65                       | 24LC128'
    'eepromctl --port sim-                     | sim-i2cdev sim-smbus sim-ch341      | sim'
    'eepromctl -c 24c0                         | 24c01 24c02 24c04                   | 24C02'
    'eepromctl -c 24aa02                       | 24aa02 24aa02e48 24aa025e48         | 24AA02'
    'eepromctl --chip AT24C10                  | AT24C1024 AT24C1024B AT24C1025      | 24C1025'
    'eepromctl --sim-chip 34                   | 34C02 34AA02                        | none'
    'eepromctl help _                          | read write chips ports              | --chip'
)
for Case in "${Cases[@]}"; do
    IFS='|' read -r Line Offered Refused <<<"$Case"
    read -r -a COMP_WORDS <<<"$Line"
    Line=${COMP_WORDS[*]}
    read -r Offered <<<"$Offered"
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    if [[ ${COMP_WORDS[COMP_CWORD]} == _ ]]; then
        COMP_WORDS[COMP_CWORD]=
    fi
    COMPREPLY=()
    if ! cd "$Work/files" || ! _eepromctl eepromctl; then
        fail "completing '$Line' failed"
    fi
    cd "$Work"
    Reply=" ${COMPREPLY[*]} "
    if [[ $Offered == - ]]; then
        [[ ${#COMPREPLY[@]} -eq 0 ]] || fail "completing '$Line' offers${Reply% }"
        continue
    fi
    for Word in $Offered; do
        [[ $Reply == *" $Word "* ]] || fail "completing '$Line' does not offer $Word (offers:${Reply% })"
    done
    for Word in $Refused; do
        [[ $Reply != *" $Word "* ]] || fail "completing '$Line' offers $Word"
    done
done

if ((Failures)); then
    echo "$Failures failures" >&2
    exit 1
fi
echo "package $(basename "$Deb"): all checks passed"
