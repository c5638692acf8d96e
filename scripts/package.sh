#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what is missing, builds the programs in build-package/ and makes
# the Debian package there (build-package/monitor_VERSION_ARCH.deb).
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh package
cmake --preset package >/dev/null
cmake --build --preset package
cpack --preset package
