#!/usr/bin/env bash
# harlune-cal.exe under Wine, as installed, on a real X server (Xvfb), driven with real key
# presses (xdotool) on the simulated bench. From a program folder whose name has blanks and
# letters beyond ASCII: the launcher shows with the program's icon; each accelerator opens its
# window; DAC Direct's range and slider drive a channel (read with pellux-sim.exe measure);
# CalMaker writes Cal.txt into the program's folder; Calibrate board uploads that file to one
# channel and loads the identity table into another (read with pellux-sim.exe table); Alt+F4 on
# the launcher ends the program with status 0. Then PELLUX.dll found through PATH rather than
# beside the program; and PELLUX.dll only in the current folder, which is not searched: the
# program's own error box, captioned harlune-cal and naming the library, the same reason on
# standard error, status 1.
#   launcher.sh INSTALL_BIN BUILD_DIR
set -euo pipefail
check=launcher
# shellcheck source=helpers.bash
. "$(dirname "$0")/helpers.bash"
smoke_begin "$@"
keep_user_registry
x_begin

export PELLUX_SIM_STATE PELLUX_SIM_LOG PELLUX_SIM_BOARDS='0=0x8070:Smoke board'
PELLUX_SIM_STATE="$(wine_path "$work/state")"
PELLUX_SIM_LOG="$(wine_path "$work/calls.log")"

# The programs in a folder of blanks and letters beyond ASCII; pellux-sim.exe and calctl run
# from $work/bin.
folder="$work/Zoë Ångström tools"
copy_programs "$folder"
# The identity table, as a table file.
awk 'BEGIN { for (i = 0; i < 65536; i++) printf "$%04X\r\n", i }' >"$work/identity.txt"

# start FOLDER [CURRENT]: harlune-cal.exe of FOLDER started from CURRENT (default: FOLDER).
start() {
    (cd "${2:-$1}" && exec wine "$1/harlune-cal.exe") >"$work/program.log" 2>&1 &
    app_pid=$!
}

# volts CHANNEL: what the bench's voltmeter reads on a channel of board 0.
volts() {
    win pellux-sim.exe measure 0 "$1"
}

# reads CHANNEL LOW HIGH: waits up to 10 s for the channel to read between LOW and HIGH volts.
reads() {
    local v=""
    for _ in $(seq 50); do
        v=$(volts "$1")
        awk -v v="$v" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }' && return 0
        sleep 0.2
    done
    fail "channel $1 reads $v V, not between $2 and $3 V"
}

# table CHANNEL: the table channel CHANNEL of board 0 holds, as a table file.
table() {
    wine "$work/bin/pellux-sim.exe" table 0 "$1" 2>/dev/null
}

start "$folder"
main=$(window MainForm)

# The icon: Wine hands the window's icon to X as _NET_WM_ICON; the program's is mostly its blue.
command -v xprop >/dev/null || fail "xprop (Debian: x11-utils) is needed to read the window's icon"
icon=$(xprop -id "$main" -notype -f _NET_WM_ICON 32c _NET_WM_ICON 2>/dev/null || true)
blue=$(tr -c '0-9\n' ' ' <<<"${icon#*=}" | awk '
    { for (i = 1; i <= NF; i++) v[n++] = $i }
    END {
        if (n < 2) { print "none"; exit }
        w = v[0]; h = v[1]; hits = 0
        for (i = 2; i < 2 + w * h && i < n; i++) {
            p = v[i]; r = int(p / 65536) % 256; g = int(p / 256) % 256; b = p % 256
            if (r >= 21 && r <= 41 && g >= 85 && g <= 105 && b >= 129 && b <= 149) hits++
        }
        printf "%d %dx%d\n", 100 * hits / (w * h), w, h
    }')
[ "$blue" != none ] || fail "the launcher has no icon (_NET_WM_ICON): $icon"
[ "${blue%% *}" -ge 30 ] || fail "the launcher's icon is not the program's: ${blue%% *}% of its ${blue#* } pixels are its blue"

# DAC Direct: the range box has the focus; ±10V is its fourth entry; Confirm. Then a click on
# channel 0's slider, at its left end, and End and Home: the channel's output goes to the top of
# the range and below its bottom (the identity table's count 0 lies below the range's -10 V).
press "$main" alt+d
dac=$(window "Harlune Family Sample Program")
press "$dac" Down Down Down Down Tab space
for _ in $(seq 20); do
    range=$(win pellux-sim.exe list | awk '$1 == 0 { print $4 }')
    [ "$range" = "±10V" ] && break
    sleep 0.2
done
[ "$range" = "±10V" ] || fail "Confirm Selection did not set ±10V: $(win pellux-sim.exe list)"
# The slider's place in the window, in design pixels: the group at (8, 484), the slider at
# (16, 44) in it, 33 pixels high.
click "$dac" 29 544
press "$dac" End
reads 0 10.5 10.8
press "$dac" Home
reads 0 -10.8 -10.5

# Calibrate board: opening it makes the program's folder current, where CalMaker then writes.
press "$main" alt+c
writer=$(window CalForm)

press "$main" alt+m
maker=$(window CalMaker)
# The low count box has the focus: replace both counts, then press the button.
press "$maker" ctrl+a 0 Tab ctrl+a f f f f Tab space
cal="$folder/Cal.txt"
for _ in $(seq 100); do [ -f "$cal" ] && [ "$(stat -c %s "$cal")" = 458752 ] && break; sleep 0.1; done
[ -f "$cal" ] || fail "no Cal.txt was made in the program's folder: $(ls "$folder")"
[ "$(stat -c %s "$cal")" = 458752 ] || fail "Cal.txt has $(stat -c %s "$cal") bytes"
[ "$(head -c 7 "$cal" | od -An -tx1 | tr -d ' \n')" = 24303030300d0a ] ||
    fail "first line: $(head -c 7 "$cal" | od -c)"
[ "$(tail -c 7 "$cal" | od -An -tx1 | tr -d ' \n')" = 24464646450d0a ] ||
    fail "last line: $(tail -c 7 "$cal" | od -c)"
[ "$(sed -n 32769p "$cal")" = $'$8000\r' ] || fail "line 32769: $(sed -n 32769p "$cal" | od -c)"

# Channels 0 and 1 erased (by harlune-calctl.exe), so that the tables the writer loads are seen to arrive.
win harlune-calctl.exe write 0 0,1 --erase --pause 0 >/dev/null 2>"$work/erase.log" ||
    fail "erasing channels 0 and 1: $(cat "$work/erase.log")"

# Back in the writer, whose instructions have the focus: Tab to the range box, its second entry
# (±5V), Confirm. Then, from a click in the file box (design pixels: the box is 17 pixels into
# the panel 82 pixels above the bottom of the 948-pixel window), Tab past Write to channel 0's
# group, "Upload File"; channel 1's group, "1-to-1". From the file box again, Tab to Write.
press "$writer" Tab Down Down Tab space
click "$writer" 70 893
press "$writer" Tab Tab Down Down Down Tab Down Down
click "$writer" 70 893
press "$writer" Tab space
# Write takes a second a channel.
for _ in $(seq 50); do
    cmp -s <(table 0) "$cal" && cmp -s <(table 1) "$work/identity.txt" && break
    sleep 0.2
done
cmp -s <(table 0) "$cal" || fail "channel 0 does not hold Cal.txt: $(table 0 | head -n 3 | od -c | head -n 3)"
cmp -s <(table 1) "$work/identity.txt" || fail "channel 1 does not hold the identity table: $(table 1 | head -n 3 | od -c)"
[ "$(table 2 | head -c 7 | od -An -tx1 | tr -d ' \n')" = 24303030300d0a ] ||
    fail "channel 2, left alone, changed: $(table 2 | head -n 2 | od -c)"

# Alt+F4 on the launcher ends the program and every window with it.
press "$main" alt+F4
ended 20
[ "$status" = 0 ] || fail "the program ended with status $status"

# PELLUX.dll in a folder on PATH (Wine puts WINEPATH's folders on it), none beside the program:
# the launcher shows, and DAC Direct reaches the board through it.
copy_programs "$work/path-bin" PELLUX.dll
mkdir "$work/library folder"
cp "$work/bin/PELLUX.dll" "$work/library folder/"
: >"$work/calls.log"
WINEPATH="$(wine_path "$work/library folder")" start "$work/path-bin"
main=$(window MainForm)
press "$main" alt+d
window "Harlune Family Sample Program" >/dev/null
grep -q '^QueryDeviceInfo 4294967293 -> 0 pid=0x8070$' "$work/calls.log" 2>/dev/null ||
    fail "DAC Direct did not reach the board through PELLUX.dll on PATH: $(cat "$work/calls.log" 2>&1)"
press "$main" alt+F4
ended 20
[ "$status" = 0 ] || fail "with PELLUX.dll on PATH the program ended with status $status"

# No PELLUX.dll beside the program nor on PATH, only in the folder it is started from, which is
# never searched: the program's own error box, captioned harlune-cal; Ctrl+C in a message box
# copies its caption and text (a Windows convention Qt keeps), read from the clipboard while the
# program serves it. Return closes the box and the program ends with status 1, the same reason
# on standard error.
start "$work/path-bin" "$work/library folder"
box=""
for _ in $(seq 150); do
    box=$(xdotool search --onlyvisible --name '^harlune-cal$' 2>/dev/null | tail -n1 || true)
    [ -n "$box" ] && break
    if [ -n "$(xdotool search --onlyvisible --name '^MainForm$' 2>/dev/null || true)" ]; then
        fail "the program started with the PELLUX.dll of its current folder"
    fi
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended without an error box"
    sleep 0.1
done
[ -n "$box" ] || fail "no error box captioned harlune-cal"
copied=""
for _ in $(seq 20); do
    press "$box" ctrl+c
    copied=$(xclip -o -selection clipboard 2>/dev/null | tr -d '\r' || true)
    [ -n "$copied" ] && break
    sleep 0.2
done
press "$box" Return
ended 20
[ "$status" = 1 ] || fail "without PELLUX.dll the program ended with status $status"
line=$(tr -d '\r' <"$work/program.log" | grep '^harlune-cal: ') ||
    fail "without PELLUX.dll nothing on standard error"
# The copy: a line of dashes, the caption, dashes, the text, dashes, the buttons, dashes. The
# text is the reason, ended with a full stop.
reason="${line#harlune-cal: }"
[[ "$reason" == *. ]] || reason="$reason."
[ "$(sed -n 2p <<<"$copied")" = harlune-cal ] ||
    fail "the error box is not captioned harlune-cal: $copied"
[ "$(sed -n 4p <<<"$copied")" = "$reason" ] ||
    fail "the error box says '$copied', standard error '$line'"
grep -q '^Cannot load the device library PELLUX\.dll' <<<"$reason" ||
    fail "the reason does not name PELLUX.dll: $line"
passed
