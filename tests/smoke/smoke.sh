#!/usr/bin/env bash
# Smoke test of the real program on a real X server: starts it as a user would, opens each
# utility window through its accelerator, makes a Cal.txt in the table maker and checks its
# bytes, then closes the launcher, which ends the program. Then starts it without its device
# library and with one that lacks an operation: each time an error box tells why, and the
# program ends with status 1 and the same reason on standard error.
#   smoke.sh PROGRAM DEVICE-LIBRARY CLOSE-WINDOW LIBRARY-LACKING-DACSetChannelCal
set -euo pipefail
close_window="$3"
lacks_one="$4"

work="$(mktemp -d)"
app_pid=""
# shellcheck source=xserver.sh
. "$(dirname "$0")/xserver.sh"
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    xserver_stop
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "smoke: $*" >&2
    xserver_state smoke
    exit 1
}

xserver_start
export PELLUX_SIM_STATE="$work/state" PELLUX_SIM_BOARDS='0=0x8070:Smoke board'
unset PELLUX_SIM_FAIL PELLUX_SIM_LOG

# The program with its device library beside it, in a folder of its own: opening the board
# calibration writer makes the program's folder the current directory, where Cal.txt goes.
mkdir "$work/bin"
cp "$1" "$2" "$work/bin/"
program="$work/bin/$(basename "$1")"
cd "$work/bin"
"$program" >"$work/program.log" 2>&1 &
app_pid=$!

main=$(window MainForm)

press "$main" alt+d
window "Harlune Family Sample Program" >/dev/null

press "$main" alt+c
window CalForm >/dev/null

press "$main" alt+m
maker=$(window CalMaker)
# The low count box has the focus: replace both counts, then press the button.
press "$maker" ctrl+a 0 Tab ctrl+a f f f f Tab space
for _ in $(seq 100); do [ -f Cal.txt ] && [ "$(stat -c %s Cal.txt)" = 458752 ] && break; sleep 0.1; done
[ -f Cal.txt ] || fail "no Cal.txt was made"
[ "$(stat -c %s Cal.txt)" = 458752 ] || fail "Cal.txt has $(stat -c %s Cal.txt) bytes"
[ "$(head -c 7 Cal.txt | od -An -tx1 | tr -d ' \n')" = 24303030300d0a ] || fail "first line: $(head -c 7 Cal.txt | od -c)"
[ "$(tail -c 7 Cal.txt | od -An -tx1 | tr -d ' \n')" = 24464646450d0a ] || fail "last line: $(tail -c 7 Cal.txt | od -c)"
[ "$(sed -n 32769p Cal.txt)" = $'$8000\r' ] || fail "line 32769: $(sed -n 32769p Cal.txt | od -c)"

# Closing the launcher ends the program and every window with it.
"$close_window" "$main"
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then
    fail "the program did not end when its launcher closed"
fi
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" = 0 ] || fail "the program ended with status $status: $(cat "$work/program.log")"

# refused FOLDER WHAT: the program copied into FOLDER, where its device library is missing or
# incomplete, shows the reason in an error box captioned with its title. The text is read from
# the box itself: a click on it, then select all and copy, and the clipboard read while the
# program still serves it. Return closes the box and ends the program with status 1, the same
# reason on standard error.
refused() {
    local folder="$1" what="$2"
    "$folder/$(basename "$program")" >"$work/program.log" 2>&1 &
    app_pid=$!
    local box copied=""
    box=$(window harlune-cal)
    for _ in $(seq 20); do
        xdotool windowfocus --sync "$box"
        # The text sits right of the icon, from the top of the box.
        xdotool mousemove --window "$box" 150 20 click 1
        xdotool key --delay 50 ctrl+a ctrl+c
        copied=$(xclip -o -selection clipboard 2>/dev/null || true)
        [ -n "$copied" ] && break
        sleep 0.1
    done
    press "$box" Return
    local status=0
    wait "$app_pid" || status=$?
    app_pid=""
    [ "$status" = 1 ] || fail "$what: the program ended with status $status"
    local line
    line=$(grep '^harlune-cal: ' "$work/program.log") || fail "$what: nothing on standard error"
    [ "$copied" = "${line#harlune-cal: }." ] ||
        fail "$what: the box says '$copied', standard error '$line'"
    case "$copied" in
        *"$folder/libpellux.so"*) ;;
        *) fail "$what: the box does not name the library: $copied" ;;
    esac
}

mkdir "$work/no-library" "$work/lacks-one"
cp "$1" "$work/no-library/"
refused "$work/no-library" "without a device library"
cp "$1" "$work/lacks-one/"
cp "$lacks_one" "$work/lacks-one/libpellux.so"
refused "$work/lacks-one" "with a library lacking DACSetChannelCal"
grep -q 'lacks the operation DACSetChannelCal$' "$work/program.log" ||
    fail "the refusal does not name DACSetChannelCal: $(cat "$work/program.log")"
echo "smoke: passed"
