#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the Debian package from a finished build, checks what it holds and
# what it depends on, unpacks it into a scratch root and starts the programs
# from there under the system's own loader. lintian, appstreamcli and man
# must find nothing to say about it.
# Exits 77 (skipped) when a tool is missing, except under CI, where that fails.
# Usage: check-package.sh CPACK_CONFIG VERSION DESKTOP_ID
set -u

if [ $# -ne 3 ]; then
    echo "usage: $0 CPACK_CONFIG VERSION DESKTOP_ID" >&2
    exit 2
fi
config=$1
version=$2
desktop_id=$3

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() {
    echo "PASS: $*"
}

for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-parsechangelog desktop-file-validate readelf strip timeout \
    lintian appstreamcli man; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        if [ "${CI:-}" = true ]; then
            echo "FAIL: cannot run under CI: $tool is not installed"
            exit 1
        fi
        echo "SKIPPED: $tool is not installed (scripts/install-deps.sh installs it)"
        exit 77
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/monitor-package.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

if ! cpack -G DEB --config "$config" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack could not build the package"
    exit 1
fi
package=$(ls "$work"/out/monitor_*.deb 2>/dev/null | head -n 1)
if [ -z "$package" ]; then
    cat "$work/cpack.log"
    echo "FAIL: cpack made no monitor_*.deb"
    exit 1
fi
echo "Package: $(basename "$package")"

# -- Control fields
field() {
    dpkg-deb -f "$package" "$1"
}
for pair in "Package=monitor" "Version=$version" "Section=video"; do
    name=${pair%%=*}
    expected=${pair#*=}
    actual=$(field "$name")
    if [ "$actual" = "$expected" ]; then pass "$name is $expected"; else fail "$name is \"$actual\", not \"$expected\""; fi
done
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"

depends=$(field Depends)
echo "Depends: $depends"
# The JPEG plugin that decodes the frames is loaded at run time; its package
# must be a dependency too.
jpeg_plugin_package=$(dpkg -S '*/qt6/plugins/imageformats/libqjpeg.so' 2>/dev/null | head -n 1 | cut -d: -f1)
[ -n "$jpeg_plugin_package" ] || fail "no installed package holds Qt's JPEG image plugin"
depends_on() {
    if printf '%s\n' "$depends" | tr ',' '\n' | grep -q "^ *$1[0-9]* *\((\|$\)"; then
        pass "depends on $1$2"
    else
        fail "Depends does not name $1$2"
    fi
}
for dependency in libqt6widgets6 libqt6gui6 libqt6network6 libopencv-videoio fonts-wqy-microhei; do
    depends_on "$dependency" ""
done
depends_on "$jpeg_plugin_package" " (Qt's JPEG plugin)"
# RTSP cameras are read by FFmpeg's libraries; the RTSP test camera's
# GStreamer stays out.
depends_on libavformat " (RTSP cameras)"
depends_on libswscale " (RTSP cameras)"
if printf '%s\n' "$depends" | grep -qi gstreamer; then fail "Depends names GStreamer"; else pass "no GStreamer in Depends"; fi

# -- Contents
bin=usr/bin
doc=usr/share/doc/monitor
man1=usr/share/man/man1
desktop_file=usr/share/applications/$desktop_id.desktop
icon_file=usr/share/icons/hicolor/scalable/apps/$desktop_id.svg
metainfo_file=usr/share/metainfo/$desktop_id.metainfo.xml
overrides_file=usr/share/lintian/overrides/monitor
dpkg-deb -c "$package" | awk '{ print $NF }' | sed 's|^\./||' >"$work/contents"
for file in $bin/monitor $bin/monitor-camsim "$desktop_file" "$icon_file" "$metainfo_file" \
    $doc/README.md $doc/copyright $doc/changelog.gz $man1/monitor.1.gz $man1/monitor-camsim.1.gz; do
    if grep -qx "$file" "$work/contents"; then pass "holds /$file"; else fail "does not hold /$file"; fi
done
grep -qx "$bin/camsim" "$work/contents" && fail "holds a program called plain camsim"
grep -q "rtspcam" "$work/contents" && fail "holds the RTSP test camera"

root=$work/root
dpkg-deb -x "$package" "$root"

# -- Desktop entry
if desktop-file-validate "$root/$desktop_file" >"$work/validate.log" 2>&1 && [ ! -s "$work/validate.log" ]; then
    pass "desktop entry validates"
else
    cat "$work/validate.log"
    fail "desktop-file-validate finds fault with the desktop entry"
fi
entry() {
    sed -n "s/^$1=//p" "$root/$desktop_file"
}
[ "$(entry Exec)" = monitor ] || fail "desktop entry starts \"$(entry Exec)\", not monitor"
[ "$(entry Icon)" = "$desktop_id" ] || fail "desktop entry shows icon \"$(entry Icon)\", not $desktop_id"
[ "$(entry X-Monitor-Version)" = "$version" ] || fail "desktop entry gives version \"$(entry X-Monitor-Version)\""
grep -q "^Name\[zh_CN\]=" "$root/$desktop_file" || fail "desktop entry has no Chinese name"
grep -q "<svg" "$root/$icon_file" || fail "the icon is not an SVG drawing"

# -- Debian's own checker. Overrides, if any, each give their reason in the
# comment line above them.
lintian --fail-on error,warning --tag-display-limit 0 "$package" >"$work/lintian.log" 2>"$work/lintian.err"
status=$?
if [ "$status" -eq 0 ] && ! grep -q '^[EW]: ' "$work/lintian.log"; then
    pass "lintian finds no error or warning"
else
    cat "$work/lintian.log" "$work/lintian.err"
    fail "lintian finds fault with the package (status $status)"
fi
if [ -f "$root/$overrides_file" ]; then
    unexplained=$(awk '/^#/ { reason = 1; next } /^[ \t]*$/ { reason = 0; next }
                       { if (!reason) print; reason = 0 }' "$root/$overrides_file")
    if [ -z "$unexplained" ]; then pass "every lintian override gives its reason"; else fail "lintian overrides without a reason: $unexplained"; fi
fi

# -- Copyright and changelog
if [ "$(head -n 1 "$root/$doc/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]; then
    pass "copyright is in the machine-readable format"
else
    fail "copyright does not start with the machine-readable format's Format line"
fi
# The licence text in the copyright file is the one of LICENSE.
license=$(dirname "$0")/../../LICENSE
if [ ! -f "$license" ]; then
    fail "the project has no LICENSE"
else
    sed -n '/^ Permission is hereby granted/,/^$/p' "$root/$doc/copyright" | sed '/^$/d; s/^ //; s/^\.$//' >"$work/copyright-licence"
    sed -n '/^Permission is hereby granted/,$p' "$license" >"$work/licence"
    if cmp -s "$work/copyright-licence" "$work/licence"; then
        pass "copyright gives the licence text of LICENSE"
    else
        diff "$work/licence" "$work/copyright-licence"
        fail "the licence text in copyright differs from LICENSE"
    fi
fi
gzip -dc "$root/$doc/changelog.gz" >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>&1)
if [ "$changelog_version" = "$version" ]; then
    pass "the changelog's newest entry is version $version"
else
    fail "the changelog's newest entry is version \"$changelog_version\", not $version"
fi

# -- AppStream metainfo, alone and with the desktop entry it launches
for validation in "validate --no-net $root/$metainfo_file" "validate-tree --no-net $root"; do
    # shellcheck disable=SC2086
    appstreamcli $validation >"$work/appstream.log" 2>&1
    status=$?
    if [ "$status" -eq 0 ] && ! grep -q '^ *[EWI]: ' "$work/appstream.log"; then
        pass "appstreamcli ${validation%% *} is silent"
    else
        cat "$work/appstream.log"
        fail "appstreamcli ${validation%% *} finds fault with the metainfo (status $status)"
    fi
done
metainfo_text() {
    sed -n "s|^ *<$1>\\(.*\\)</$1> *\$|\\1|p" "$root/$metainfo_file" | head -n 1
}
[ "$(metainfo_text id)" = "$desktop_id" ] || fail "the metainfo's id is \"$(metainfo_text id)\", not $desktop_id"
grep -q "<release version=\"$version\"" "$root/$metainfo_file" || fail "the metainfo does not list release $version"
for program in monitor monitor-camsim; do
    grep -q "<binary>$program</binary>" "$root/$metainfo_file" || fail "the metainfo does not provide $program"
done

# -- Manual pages: one for each program, read by man without a warning
for program in monitor monitor-camsim; do
    page=$root/$man1/$program.1.gz
    [ -f "$page" ] || continue
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$work/page.txt" 2>"$work/man.log"
    status=$?
    if [ "$status" -eq 0 ] && [ ! -s "$work/man.log" ] && grep -q "^NAME" "$work/page.txt"; then
        pass "man reads the page of $program without a warning"
    else
        cat "$work/man.log"
        fail "man finds fault with the page of $program (status $status)"
    fi
done

# -- Programs: no rpath, found by the real loader with a clean environment
for program in monitor monitor-camsim; do
    paths=$(readelf -d "$root/$bin/$program" | grep -E '\((RPATH|RUNPATH)\)')
    if [ -z "$paths" ]; then pass "$program has no rpath"; else fail "$program has an rpath: $paths"; fi
done

clean_run() {
    env -i PATH=/usr/bin:/bin HOME="$work" XDG_RUNTIME_DIR="$work/runtime" \
        QT_QPA_PLATFORM=offscreen timeout "$@"
}
mkdir -m 700 "$work/runtime"

reported=$(clean_run 10 "$root/$bin/monitor-camsim" --version 2>&1)
if [ "$reported" = "camsim $version" ]; then
    pass "monitor-camsim --version says $reported"
else
    fail "monitor-camsim --version says \"$reported\", expected \"camsim $version\""
fi

# The OPTIONS of monitor-camsim's page have an item for every option that
# its --help gives.
clean_run 10 "$root/$bin/monitor-camsim" --help >"$work/camsim-help.txt" 2>/dev/null
sed -n '/^Options:/,$p' "$work/camsim-help.txt" | grep -oE -- '^ +(-[a-z], )?--[a-z][a-z0-9-]*' |
    grep -oE -- '--[a-z0-9-]+' | sort -u >"$work/help-options"
gzip -dc "$root/$man1/monitor-camsim.1.gz" | sed 's/\\-/-/g; s/\\f[BIRP]//g' |
    awk '/^\.SH/ { options = ($2 == "OPTIONS") } options && previous == ".TP" { print } { previous = $0 }' \
    >"$work/camsim-page"
if [ ! -s "$work/help-options" ]; then
    fail "monitor-camsim --help lists no options"
else
    absent=$(while read -r option; do grep -qE -- "$option([^a-z0-9-]|\$)" "$work/camsim-page" || printf ' %s' "$option"; done <"$work/help-options")
    if [ -z "$absent" ]; then
        pass "the page of monitor-camsim has an item for each of its $(wc -l <"$work/help-options") options"
    else
        fail "the page of monitor-camsim lacks options that --help gives:$absent"
    fi
fi

# It says it listens only once it has encoded its first JPEG picture, which
# needs Qt's JPEG plugin.
clean_run 3 "$root/$bin/monitor-camsim" --port 0 >"$work/camsim.log" 2>&1
if grep -q "^camsim listening on 127.0.0.1:" "$work/camsim.log"; then
    pass "monitor-camsim serves JPEG pictures"
else
    cat "$work/camsim.log"
    fail "monitor-camsim did not start serving"
fi

# Still running after 2 seconds (ended by timeout: 124), or ended cleanly.
(cd "$work" && clean_run 2 "$root/$bin/monitor") >"$work/monitor.log" 2>&1
status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 0 ]; then
    pass "monitor starts from the unpacked package"
else
    cat "$work/monitor.log"
    fail "monitor from the unpacked package ended with status $status"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "All package checks passed"
