#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes the README's screenshot: the real viewer on a private X server (Xvfb),
# connected to the simulated camera, captured as PNG once it shows a live,
# time-stamped picture.
# Usage: scripts/screenshot.sh [OUTPUT.png]   (default docs/screenshot.png)
set -eu
project=$(cd "$(dirname "$0")/.." && pwd)
output=${1:-$project/docs/screenshot.png}

"$project/scripts/install-deps.sh" test
cmake -S "$project" -B "$project/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$project/build" --target monitor_screenshot
exec "$project/build/monitor_screenshot" "$output"
