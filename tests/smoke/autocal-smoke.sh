#!/usr/bin/env bash
# Smoke test of the real harlune-autocal on a real X server, driven with real key presses as a
# technician drives it. The bench meter serves on a loopback port with its scanner wired to the
# 4-channel board; the technician picks that board of the two attached and the ±10V range,
# types the meter's resource, chooses scanner routing with its map, types their name and starts
# the run with Alt+S. Once the records read the run complete, Alt+C and the file dialog, answered
# with a file name and Return, write the certificate; closing the window ends the program with
# status 0. Then the certificate (read back with pdftotext) and the records (read with
# harlune-calctl) must show the board and a pass for each of its four channels.
#   autocal-smoke.sh PROGRAM DEVICE-LIBRARY PELLUX-SIM HARLUNE-CALCTL CLOSE-WINDOW PDFTOTEXT
set -euo pipefail
sim="$3"
calctl="$4"
close_window="$5"
pdftotext="$6"

work="$(mktemp -d)"
app_pid=""
meter_pid=""
# shellcheck source=xserver.sh
. "$(dirname "$0")/xserver.sh"
# shellcheck source=autocal-steps.sh
. "$(dirname "$0")/autocal-steps.sh"
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$meter_pid" ] && kill "$meter_pid" 2>/dev/null || true
    xserver_stop
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "autocal-smoke: $*" >&2
    echo "autocal-smoke: the program said: $(cat "$work/program.log" 2>/dev/null)" >&2
    echo "autocal-smoke: the meter said: $(cat "$work/meter.log" 2>/dev/null)" >&2
    echo "autocal-smoke: the last calls to the board: $(tail -n 5 "$work/calls.log" 2>/dev/null)" >&2
    if [ -f "${records:-}" ]; then
        echo "autocal-smoke: the records: $("$calctl" history --db "$records" 2>&1)" >&2
    fi
    echo "autocal-smoke: the windows shown: $(xdotool search --onlyvisible --name . getwindowname %@ 2>&1)" >&2
    xserver_state autocal-smoke
    exit 1
}

xserver_start
# Nothing of the user's is read or written: settings, records, the file dialog's folder and
# caches are the test's own. Without a desktop session the file dialog is Qt's own window.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state-home"
export XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp"
mkdir -p "$HOME" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION QT_QPA_PLATFORMTHEME DBUS_SESSION_BUS_ADDRESS
records="$XDG_DATA_HOME/harlune-cal/records.sqlite"

# Two boards: the program picks the first, the technician the 4-channel one at index 2.
export PELLUX_SIM_STATE="$work/state" PELLUX_SIM_LOG="$work/calls.log"
export PELLUX_SIM_BOARDS='0=0x8070:Sixteen channels,2=0x8076:Smoke board'
unset PELLUX_SIM_FAIL PELLUX_SIM_ANALOG PELLUX_SIM_WEAK

"$sim" meter --listen 127.0.0.1:0 --time-scale 0 >"$work/meter.port" 2>"$work/meter.log" &
meter_pid=$!
meter_port 100
# The scanner card's channels 101 to 104 are wired to board 2's channels 0 to 3.
"$sim" probe 2 0 || fail "the meter's probe cannot go to board 2"

# The program with its device library beside it, in a folder of its own.
mkdir "$work/bin"
cp "$1" "$2" "$work/bin/"
"$work/bin/$(basename "$1")" >"$work/program.log" 2>&1 &
app_pid=$!
main=$(window harlune-autocal)
boards_asked

# The tabs have the focus. Tab reaches the board list, where "2" picks the board at index 2; on
# past Redetect and the notice of the simulated bench to the range list, whose last entry is
# ±10V; past the board's four channel boxes (all checked) to the meter's resource.
press "$main" Tab 2 Tab Tab Tab End Tab Tab Tab Tab Tab
typed "TCPIP::127.0.0.1::$port::SOCKET"
# Past Identify, the GPIB adapter and the meter's figures (period, accuracy, calibration date) to
# the routing: the scanner, the first kind, and its map.
press "$main" Tab Tab Tab Tab Tab Tab Home Tab
typed 101,102,103,104
# Past the method (multipoint), the tolerance (1 step), the decision rule and the least TUR to
# the operator's name.
press "$main" Tab Tab Tab Tab Tab ctrl+a
typed "Smoke Technician"
press "$main" alt+s

# Only once the records file is there does anything else open it.
run_started "$records" "Alt+S started no run"
run_over 180 "$calctl" history --db "$records"
case "$history" in
    *"  board 2  ±10V  calibrate  Smoke Technician  complete  simulated bench  simple") ;;
    *) fail "the run is recorded as: $history" ;;
esac
recorded_channels "$calctl" export "$run" --csv --db "$records"

# The records hold the end a moment before the window hears of it and enables Certificate...,
# so Alt+C is pressed again while no dialog shows; once one does, the window below it takes no
# keys.
dialog=""
for _ in $(seq 10); do
    press "$main" alt+c
    dialog=$(shown Certificate) && break
done
[ -n "$dialog" ] || fail "Alt+C opened no file dialog"
# The dialog's file name field has the focus, with a name in the home folder: ours replaces it,
# typed without its suffix, which the dialog adds.
press "$dialog" ctrl+a
typed smoke-certificate
press "$dialog" Return
gone Certificate || fail "the file dialog did not close"

# The certificate is written before the window takes the request to close: once the program
# has ended, the file is whole.
"$close_window" "$main"
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end when its window closed"
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" = 0 ] || fail "the program ended with status $status"
# The table files of a run live in a temporary folder the run removes.
[ -z "$(ls -A "$TMPDIR")" ] || fail "the program left temporary files: $(ls -lAR "$TMPDIR")"

pdf="$HOME/smoke-certificate.pdf"
[ -f "$pdf" ] || fail "no certificate in the home folder: $(ls -la "$HOME")"
text=$("$pdftotext" -layout "$pdf" -) || fail "pdftotext cannot read the certificate"
# Read from a string, not a pipe: grep -q ends at the first match, and the writer into a pipe
# would end on SIGPIPE, which pipefail takes for a failure.
certificate_shows() {
    grep -Eq "$1" <<<"$text" || fail "the certificate lacks /$1/: $text"
}
# On the simulated bench: a rehearsal, said in its title.
certificate_shows "^Rehearsal on a simulated bench\$"
certificate_shows "^Rehearsal number +$run\$"
certificate_shows "^Run status +complete\$"
certificate_shows "^Board index +2\$"
certificate_shows "^Board name +Smoke board\$"
certificate_shows "^Range +±10V "
certificate_shows "^Routing +scanner:101,102,103,104\$"
certificate_shows "^Operator +Smoke Technician\$"
for channel in 0 1 2 3; do
    certificate_shows "^ *$channel +PASS +new table, verified "
done
[ "$(grep -Ec '^ *[0-9]+ +(PASS|FAIL) ' <<<"$text")" = 4 ] ||
    fail "the certificate has not four channels: $text"
echo "autocal-smoke: passed"
