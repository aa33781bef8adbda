#!/usr/bin/env bash
# The program as started by a person: without a display it stops at once with its fatal message; with
# one it opens its window at 1060 × 720, centred and titled "talkmere" (the layer's own tests hold it
# at its minimum size, which only a window manager would enforce from outside), and
# draws the sign-in screen in the program's colours.
set -euo pipefail
bin=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

if out=$(DISPLAY=:65000 WAYLAND_DISPLAY= timeout -s KILL 20 "$bin" 2>&1 >/dev/null); then
    fail "exited with status 0 without a display"
fi
[[ $out == *"could not open talkmere window: "* ]] || fail "unexpected message without a display: $out"

[ -n "${DISPLAY:-}" ] || { echo "no display: skipped"; exit 77; }
work=$(mktemp -d)
TALKMERE_API_URL=http://127.0.0.1:9 "$bin" & pid=$!
trap 'kill -9 $pid 2>/dev/null || true; rm -rf "$work"' EXIT

# SDL may map and replace a window while it starts: wait for one that stays.
id=
for _ in $(seq 100); do
    for candidate in $(xdotool search --onlyvisible --pid "$pid" --name '^talkmere$' 2>/dev/null); do
        xdotool getwindowname "$candidate" >/dev/null 2>&1 && id=$candidate
    done
    [ -n "$id" ] && break
    sleep 0.1
done
[ -n "$id" ] || fail "no window appeared"
[ "$(xdotool getwindowname "$id")" = talkmere ] || fail "title is $(xdotool getwindowname "$id")"
eval "$(xdotool getwindowgeometry --shell "$id")"
read -r screen_w screen_h < <(xdotool getdisplaygeometry)
[ "$WIDTH $HEIGHT" = "1060 720" ] || fail "size is $WIDTH × $HEIGHT"
[ "$X $Y" = "$(((screen_w - 1060) / 2)) $(((screen_h - 720) / 2))" ] || fail "not centred: at $X, $Y"

# The first frame: the background and the card in the program's colours. Wait for it to be drawn.
pixel() { convert "$work/shot.png" -format "%[hex:p{$1,$2}]" info: | cut -c1-6; }
for _ in $(seq 50); do
    import -window "$id" "$work/shot.png" 2>/dev/null && [ "$(pixel 5 5)" = 131621 ] && break
    sleep 0.1
done
[ "$(pixel 5 5)" = 131621 ] || fail "background is #$(pixel 5 5)"
[ "$(pixel 700 250)" = 1B1F2E ] || fail "card is #$(pixel 700 250)"
kill -0 "$pid" || fail "the program ended by itself"
echo "window checked"
