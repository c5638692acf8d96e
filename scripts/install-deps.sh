#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Debian packages that building, running and testing need.
# Idempotent: packages already present are not touched.
set -eu

packages="cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
qt6-base-dev libgl-dev libopencv-dev libturbojpeg0-dev
xvfb xauth xdotool x11-utils ffmpeg fonts-wqy-microhei"
# libjpeg's API of libjpeg-turbo: the tests code frames in every JPEG shape with it
packages="$packages libjpeg62-turbo-dev"
packages="$packages libxcb1-dev"        # the tests' X server is ready once a client connects
packages="$packages dpkg-dev"           # dpkg-shlibdeps: the Debian package's dependencies
packages="$packages binutils"           # strip for the package, readelf to check its programs
packages="$packages desktop-file-utils" # desktop-file-validate
packages="$packages lintian"            # Debian's checker of the package
packages="$packages appstream"          # appstreamcli validate: the metainfo
packages="$packages man-db"             # man --warnings: the manual pages
# libavformat repairs recordings that were cut short.
packages="$packages libavformat-dev libavcodec-dev libavutil-dev"
# strace: the durability test watches the recorder's syncs, renames and unlinks.
packages="$packages strace"
# faketime: starts the real program at a set time of day, e.g. just before a full hour.
packages="$packages faketime"
packages="$packages curl"             # a second HTTP client for the simulated camera's chunked replies
# VLC's HTTP streaming output: a real camera server for the end-to-end tests.
packages="$packages vlc-bin vlc-plugin-base"

# Real web servers in front of the simulated camera: nginx with Basic and TLS,
# Apache httpd with Digest; openssl makes their passwords and certificates.
packages="$packages nginx-light apache2 apache2-utils openssl"
# The disk failure test mounts a disk image of its own (mkfs.ext4, mount, unshare).
packages="$packages e2fsprogs mount util-linux"

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done

if [ -n "$missing" ]; then
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    # Installed servers must not start on port 80: the tests run their own.
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $missing
fi
