#!/usr/bin/env bash
# Installs what is missing, builds both programs (the window and eepromctl,
# which the README's examples use), and starts the window on the simulated
# adapter with a 24LC65 whose contents are kept in sim-24LC65.bin.
# Extra arguments go to the program (try --help).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target eeprom eepromctl   # the programs: the tests are test.sh's
exec ./build/window/eeprom --port sim --sim-chip 24LC65 --sim-image sim-24LC65.bin "$@"
