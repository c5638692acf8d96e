#!/bin/sh
# Installs what is missing, builds the programs in build-package/ and makes
# the Debian package there (build-package/monitor_VERSION_ARCH.deb).
set -eu
project=$(cd "$(dirname "$0")/.." && pwd)
build=$project/build-package

"$project/scripts/install-deps.sh"
cmake -S "$project" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DMONITOR_BENCH=OFF >/dev/null
cmake --build "$build"
cd "$build"
cpack -G DEB
