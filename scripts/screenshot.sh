#!/bin/sh
# Makes the README's screenshot: the real viewer on a private X server (Xvfb),
# connected to the simulated camera, captured as PNG once it shows a live,
# time-stamped picture.
# Usage: scripts/screenshot.sh [OUTPUT.png]   (default docs/screenshot.png)
set -eu
project=$(cd "$(dirname "$0")/.." && pwd)
output=${1:-$project/docs/screenshot.png}

"$project/scripts/install-deps.sh"
cmake -S "$project" -B "$project/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$project/build" --target monitor camsim

work=$(mktemp -d "${TMPDIR:-/tmp}/monitor-screenshot.XXXXXX")
pids="" # the newest first, so that the X server goes last
cleanup() {
    for pid in $pids; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
    echo "screenshot: $*" >&2
    exit 1
}

# Runs the command until it succeeds, for at most $1 tenths of a second.
retry() {
    tries=$1
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids="$! $pids"
retry 300 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=":$(head -n 1 "$work/display")"
XDG_RUNTIME_DIR="$work/runtime"
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
QT_QPA_PLATFORM=xcb
export DISPLAY XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The field's own 8080 when it is free, so that the port shows whole.
for wanted in 8080 0; do
    "$project/build/camsim" --listen 127.0.0.1 --port "$wanted" >"$work/camsim.out" 2>&1 &
    camera=$!
    retry 100 grep -q "listening on" "$work/camsim.out" && break
    kill "$camera" 2>/dev/null || true
    wait "$camera" 2>/dev/null || true
    [ "$wanted" != 0 ] || fail "camsim did not start: $(cat "$work/camsim.out")"
done
pids="$camera $pids"
port=$(sed -n 's/^camsim listening on .*:\([0-9]*\)$/\1/p' "$work/camsim.out")

(cd "$work" && exec "$project/build/monitor") &
monitor=$!
pids="$monitor $pids"
window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$monitor" --name '^Monitor_tarnwick$' | head -n 1) ||
    fail "the window did not appear"

# Writes raw RGB pixels of the window's area WxH+X+Y to standard output.
grab() {
    ffmpeg -loglevel error -f x11grab -draw_mouse 0 -window_id "$window" -i "$DISPLAY" \
        -frames:v 1 -vf "crop=$1" -f rawvideo -pix_fmt rgb24 -
}

# The blue time stamp in the top-left corner of the picture (a grey corner
# in the camera's test picture).
stamped() {
    pixels=$(grab 140:40:11:71 | od -An -v -tu1 -w3 |
        awk '{ top = ($1 > $2) ? $1 : $2; if ($3 >= 160 && $3 - top >= 60) n++ } END { print n + 0 }')
    [ "$pixels" -ge 50 ]
}

# Clicks the middle of the control at X Y (its centre) in the window.
click() {
    xdotool windowfocus --sync "$window" mousemove --window "$window" "$1" "$2" click 1
}

enter() {
    click "$1" "$2"
    xdotool key --clearmodifiers ctrl+a BackSpace type --clearmodifiers --delay 20 "$3"
}

# Host field, port field, then connect; typing into a fresh window is retried.
attempts=3
until stamped; do
    [ "$attempts" -gt 0 ] || fail "no stamped picture appeared"
    attempts=$((attempts - 1))
    enter 226 20 127.0.0.1
    enter 310 20 "$port"
    click 47 21
    xdotool mousemove 1000 700
    retry 100 stamped || true
done

# 256 colours without dithering: a small file, and crisp captions.
mkdir -p "$(dirname "$output")"
ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -window_id "$window" -i "$DISPLAY" -frames:v 1 \
    -vf "split[shot][copy];[copy]palettegen=stats_mode=single[palette];[shot][palette]paletteuse=dither=none" \
    -update 1 "$output"
echo "Wrote $output"
