#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Debian packages that one use of this folder needs; packages
# already installed are not touched.
#   scripts/install-deps.sh run       build and run the viewer and the simulated camera
#   scripts/install-deps.sh package   that, and make the Debian package
#   scripts/install-deps.sh [test]    that, and every test's tools and peers
set -eu

# One group a line, each with what needs it.
run="cmake ninja-build g++ pkg-config"                   # the build
run="$run qt6-base-dev libgl-dev"                        # Qt 6; its CMake files look for OpenGL
run="$run libopencv-dev"                                 # the time stamp, scaling and the recording's JPEG frames
run="$run libavformat-dev libavcodec-dev libavutil-dev"  # libav repairs recordings that were cut short, reads RTSP cameras
run="$run libswscale-dev"                                # RTSP pictures scaled into the BGR raster
run="$run libxcb1-dev"                                   # every configure sets up tests/support's window driver
run="$run fonts-wqy-microhei"                            # the window's Chinese captions

package="$run"
package="$package dpkg-dev"  # dpkg-shlibdeps: the Debian package's dependencies
package="$package binutils"  # strip for the package, readelf to check its programs
package="$package file"      # cpack's DEB generator finds the programs with it

test="$package"
test="$test clang libclang-rt-14-dev"           # the sanitize preset: ASan, UBSan, libFuzzer
test="$test libturbojpeg0-dev"                  # the benchmark's libjpeg-turbo floor
test="$test libjpeg62-turbo-dev"                # libjpeg's API: the tests code frames in every JPEG shape
test="$test xvfb xauth xdotool x11-utils"       # the real window on a private X server, driven by xdotool
test="$test ffmpeg"                             # ffprobe reads recordings back; ffmpeg and ffplay to compare
test="$test desktop-file-utils"                 # desktop-file-validate
test="$test lintian"                            # Debian's checker of the package
test="$test appstream"                          # appstreamcli validate: the metainfo
test="$test man-db"                             # man --warnings: the manual pages
test="$test strace"                             # the durability test watches the recorder's syscalls
test="$test faketime"                           # starts the real program at a set time of day
test="$test curl"                               # a second HTTP client for camsim's chunked replies
test="$test vlc-bin vlc-plugin-base"            # VLC's HTTP streaming output: a real camera server
test="$test nginx-light apache2 apache2-utils"  # real web servers in front of camsim: Basic, TLS, Digest
test="$test openssl"                            # the web servers' passwords and certificates
test="$test onvif-tools"                        # onvif-util, a real client of the simulated ONVIF camera
test="$test iproute2 util-linux"                # ip and unshare: discovery tests in a network namespace
# GStreamer's RTSP server and its x264, x265 and JPEG encoders: the RTSP test camera (tools/rtspcam, not installed).
test="$test libgstrtspserver-1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good"
test="$test gstreamer1.0-plugins-ugly gstreamer1.0-plugins-bad"
test="$test e2fsprogs mount"                   # the disk failure test's disk image: mkfs.ext4, its loop mount

case "${1:-test}" in
run) packages=$run ;;
package) packages=$package ;;
test) packages=$test ;;
*)
    echo "usage: $0 [run|package|test]" >&2
    exit 2
    ;;
esac

policy=/usr/sbin/policy-rc.d
our_policy='#!/bin/sh
# monitor: scripts/install-deps.sh removes this when its install ends
exit 101'
policy_is_ours=

remove_our_policy() {
    if [ -n "$policy_is_ours" ]; then
        rm -f "$policy"
        policy_is_ours=
    fi
}

# Installs the packages named; servers among them are not started for the
# length of the install (the tests run their own, and port 80 stays free).
install_packages() {
    # One install at a time from here: another's temporary policy-rc.d must
    # not go while this one's packages are being installed.
    mkdir -p /run/lock
    exec 9>/run/lock/monitor-install-deps.lock
    flock 9

    trap remove_our_policy EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    # noclobber: the file is made only if none is there, in one step.
    if (set -C && : >"$policy") 2>/dev/null; then
        policy_is_ours=yes
        printf '%s\n' "$our_policy" >"$policy"
        chmod 755 "$policy"
    elif [ ! -L "$policy" ] && [ "$(cat "$policy" 2>/dev/null)" = "$our_policy" ]; then
        # Left by an install of ours that was killed: it goes with this one.
        policy_is_ours=yes
    else
        echo "Leaving $policy as it is: it decides which services start."
    fi

    export DEBIAN_FRONTEND=noninteractive
    # 9>&-: no daemon keeps the lock.
    apt-get -o DPkg::Lock::Timeout=900 update -q 9>&-
    apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "$@" 9>&-

    remove_our_policy
    trap - EXIT INT TERM
    exec 9>&-
}

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done

if [ -n "$missing" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing:$missing; run $0 as root to install them." >&2
        exit 1
    fi
    echo "Installing:$missing"
    # shellcheck disable=SC2086
    install_packages $missing
fi
