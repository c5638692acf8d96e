#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what is missing, the tests' tools and peers included, builds, and
# runs every test: once in the normal build, once with AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer (the presets of CMakePresets.json).
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh test
jobs=$(nproc)

for preset in default sanitize; do
    echo "== Build and test: $preset =="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done
