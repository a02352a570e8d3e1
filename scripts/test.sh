#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. CI runs
# this (.ci/run): a compiler warning is an error here.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DEEPROM_WERROR=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure
