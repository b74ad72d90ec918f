#!/usr/bin/env bash
# harlune-autocal.exe under Wine, as installed, on a real X server (Xvfb), driven with real key
# presses as a technician drives it. The bench meter (pellux-sim.exe meter) serves on a loopback
# port with its scanner wired to the 4-channel board; the technician picks that board of the
# two attached and the ±10V range, types the meter's resource and the scanner's map, ticks the
# temperature, types their name and starts the run with Alt+S. Once the records hold the run,
# Alt+C opens the file dialog (Windows' own save dialog, Wine's under Wine), answered with a
# file name without its suffix and Return: the certificate is written, with .pdf. The History
# tab lists the run (each cell read with Ctrl+C, which copies the current cell), and its own
# Certificate... writes the run's certificate again. The certificates (read with pdftotext) and
# the records (read with harlune-calctl.exe) show the board and a pass for each of its four
# channels. Alt+F4 closes the window and ends the program with status 0, its temporary folder
# empty.
#   autocal.sh INSTALL_BIN BUILD_DIR
set -euo pipefail
check=autocal
# shellcheck source=helpers.bash
. "$(dirname "$0")/helpers.bash"
smoke_begin "$@"
keep_user_registry
x_begin

# The records (and the run's table files) in folders of the check's own: the user's local
# application data and temporary folders moved there.
mkdir -p "$work/local" "$work/temp" "$work/out"
user_folders "$(wine_path "$work/local")" "$(wine_path "$work/temp")"
records="$work/local/harlune-cal/records.sqlite"
db="$(wine_path "$records")"

# Two boards: the window picks the first, the technician the 4-channel one at index 2.
export PELLUX_SIM_STATE PELLUX_SIM_LOG PELLUX_SIM_BOARDS='0=0x8070:Sixteen channels,2=0x8076:Smoke board'
PELLUX_SIM_STATE="$(wine_path "$work/state")"
PELLUX_SIM_LOG="$(wine_path "$work/calls.log")"
bench_meter
# The scanner card's channels 101 to 104 are wired to board 2's channels 0 to 3.
win pellux-sim.exe probe 2 0 || fail "the meter's probe cannot go to board 2"

autocal_start
autocal_run "Wine Technician"

run_started "$records" "Alt+S started no run (no records in the local application data folder)"
run_over 120 win harlune-calctl.exe history --db "$db"
grep -Eq '  board 2  ±10V  calibrate  Wine Technician  complete  simulated bench  simple$' <<<"$history" ||
    fail "the run is recorded as: $history"
recorded_channels win harlune-calctl.exe export "$run" --csv --db "$db"

# certificate KEYS FILE: KEYS (the Certificate... button's accelerator) open the file dialog,
# captioned Certificate; its file name box has the focus, holding the name the window suggests:
# replaced (End, Shift+Home: Wine's box takes no Ctrl+A) by the Windows name of FILE without
# its suffix, then Return. The dialog closes, and FILE is written.
certificate() {
    local keys="$1" file="$2" dialog=""
    # The records hold the end a moment before the window hears of it and enables the button,
    # so the keys are pressed again while no dialog shows; once one does, the window below it
    # takes no keys.
    for _ in $(seq 10); do
        press "$main" "$keys"
        dialog=$(shown Certificate 20) && break
    done
    [ -n "$dialog" ] || fail "$keys opened no file dialog"
    press "$dialog" End shift+Home
    typed "$(wine_path "${file%.pdf}")"
    press "$dialog" Return
    gone Certificate || fail "the file dialog did not close"
    for _ in $(seq 50); do
        [ -s "$file" ] && break
        sleep 0.1
    done
    [ -s "$file" ] || fail "no certificate $file: $(ls -la "$work/out")"
}
certificate alt+c "$work/out/wine-certificate.pdf"

# The History tab: the table, whose current cell is the newest run's start; Ctrl+C copies the
# current cell, Right moves to the next: start, run, board, range, operator, status, bench.
press "$main" alt+h
press "$main" Tab
row=""
# copied_cell: the current cell, through the clipboard. It holds a mark of our own before the
# Ctrl+C, and the cell is read once the program has replaced it: read too early, it would be
# the cell copied before.
copied_cell() {
    local cell=""
    printf 'no cell copied' | xclip -selection clipboard
    press "$main" ctrl+c
    for _ in $(seq 20); do
        cell=$(xclip -o -selection clipboard 2>/dev/null || true)
        [ -n "$cell" ] && [ "$cell" != 'no cell copied' ] && break
        sleep 0.1
    done
    echo "$cell"
}
# No two neighbouring cells of the row are alike: the same cell again means that the table had
# not moved yet (it scrolls to the last column), and the cell is read again a moment later; one
# still the same after two seconds means the key was lost, and Right is pressed once more.
previous=""
for column in 0 1 2 3 4 5 6; do
    if [ "$column" -gt 0 ]; then press "$main" Right; fi
    cell=$(copied_cell)
    for attempt in 1 2 3 4 5; do
        [ "$column" -eq 0 ] || [ "$cell" != "$previous" ] && break
        sleep 0.4
        if [ "$attempt" -eq 5 ]; then press "$main" Right; fi
        cell=$(copied_cell)
    done
    row+="$cell|"
    previous="$cell"
done
[[ "$row" =~ ^[0-9T:.Z-]+\|${run:0:8}\|2\|±10V\|Wine\ Technician\|complete\|simulated\ bench\|$ ]] ||
    fail "the History tab shows the run as: $row"
certificate alt+c "$work/out/history-certificate.pdf"

for pdf in "$work/out/wine-certificate.pdf" "$work/out/history-certificate.pdf"; do
    text=$(pdftotext -layout "$pdf" -) || fail "pdftotext cannot read $pdf"
    # On the simulated bench the certificate is a rehearsal's, and says so.
    for pattern in "^Rehearsal number +$run\$" '^Rehearsal on a simulated bench$' \
        '^Device library +the simulated bench' '^Run status +complete$' \
        '^Board index +2$' '^Board name +Smoke board$' '^Range +±10V ' \
        '^Routing +scanner:101,102,103,104$' '^Operator +Wine Technician$' \
        '^Ambient temperature +23.0 °C$' '^ *0 +PASS +new table, verified ' \
        '^ *1 +PASS +new table, verified ' '^ *2 +PASS +new table, verified ' \
        '^ *3 +PASS +new table, verified '; do
        grep -Eq "$pattern" <<<"$text" || fail "$(basename "$pdf") lacks /$pattern/: $text"
    done
    [ "$(grep -Ec '^ *[0-9]+ +(PASS|FAIL) ' <<<"$text")" = 4 ] ||
        fail "$(basename "$pdf") has not four channels: $text"
done

# Alt+F4 closes the window, which ends the program; the run's table files went with their
# temporary folder.
press "$main" alt+F4
gone harlune-autocal || fail "Alt+F4 did not close the window"
for _ in $(seq 200); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "the window closed, but the program did not end within 20 s"
ended 1
[ "$status" = 0 ] || fail "the program ended with status $status"
[ -z "$(ls -A "$work/temp")" ] || fail "the program left temporary files: $(ls -lAR "$work/temp")"
passed
