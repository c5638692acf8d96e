#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what building and running need, builds the viewer and the
# simulated camera in build/, and starts the viewer with the simulated camera
# on 127.0.0.1:8080, which stops when the viewer exits. Recordings land in the
# directory this is run from.
set -eu
project=$(cd "$(dirname "$0")/.." && pwd)

"$project/scripts/install-deps.sh" run
# Without the tests and the benchmark, which need more; scripts/test.sh's
# preset turns them on again.
(cd "$project" && cmake --preset default -DBUILD_TESTING=OFF -DMONITOR_BENCH=OFF >/dev/null &&
    cmake --build --preset default --target monitor camsim)

"$project/build/camsim" --listen 127.0.0.1 --port 8080 &
camera=$!
trap 'kill $camera 2>/dev/null || true' EXIT INT TERM

echo "Type 127.0.0.1 into the address field and press 连接."
"$project/build/monitor"
