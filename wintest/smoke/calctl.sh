#!/usr/bin/env bash
# harlune-calctl.exe under Wine, as installed, on the simulated bench: a closed-loop calibration
# of a 4-channel board against the bench meter (pellux-sim.exe meter on a loopback port), then
# its records read back with history, export --csv and report (the certificate read with
# pdftotext). Without --db the records go to the user's local application data folder
# (%LOCALAPPDATA%\harlune-cal\records.sqlite), never beside the program, also when that folder
# lies under a user folder whose name has letters beyond ASCII ("Local AppData" moved in the
# registry, as Windows does for such a user; the temporary folder with it, so the run's table
# files reach PELLUX.dll by such a name). A PostgreSQL database, whose driver this build lacks,
# is refused as bad input before anything reaches the board.
#   calctl.sh INSTALL_BIN BUILD_DIR
set -euo pipefail
check=calctl
# shellcheck source=helpers.bash
. "$(dirname "$0")/helpers.bash"
smoke_begin "$@"
keep_user_registry

copy_programs "$work/bin"
export PELLUX_SIM_STATE PELLUX_SIM_LOG PELLUX_SIM_BOARDS='0=0x8076:Four channels'
PELLUX_SIM_STATE="$(wine_path "$work/state")"
PELLUX_SIM_LOG="$(wine_path "$work/calls.log")"
bench_meter
resource="TCPIP::127.0.0.1::$port::SOCKET"

# calibrate LABEL [OPTIONS...]: a calibration of the whole board, its output checked: each
# channel passes with a new table. Sets $run (the run's id) and $record (where it went).
calibrate() {
    local label="$1" out err
    shift
    out=$(win harlune-calctl.exe calibrate --board 0 --range +-5V --meter "$resource" --settle 0 \
        "$@" 2>"$work/calibrate.err") ||
        fail "$label: calibrate ended with status $?: $out $(cat "$work/calibrate.err")"
    err=$(tr -d '\r' <"$work/calibrate.err")
    local channel
    for channel in 0 1 2 3; do
        grep -Eq "^Ch $channel: pass, .* new table, verified\$" <<<"$out" ||
            fail "$label: channel $channel did not pass: $out"
    done
    grep -qx 'complete: 4 of 4 channels passed' <<<"$out" || fail "$label: no summary: $out"
    # A command that reaches a board says once that the device library is the simulated bench.
    [ "$(grep -c '^harlune-calctl: .*simulated bench' <<<"$err")" = 1 ] ||
        fail "$label: calibrate did not say once that it ran on the simulated bench: $err"
    local line
    line=$(grep '^record: run ' <<<"$err") || fail "$label: no record line: $err"
    run=$(cut -d' ' -f3 <<<"$line")
    record="${line#record: run "$run" in SQLite file }"
    [ "$record" != "$line" ] || fail "$label: the record is not an SQLite file: $line"
}

# The user's own folder, as Wine made the prefix: %LOCALAPPDATA% is C:\users\NAME\AppData\Local.
user="$(basename "$(wine_user_folder)")"
local_data="$(wine_user_folder)/AppData/Local/harlune-cal"
records="$local_data/records.sqlite"
# The folder as it was comes back at the end, with any records of earlier runs in this prefix.
keep_file "$local_data"

calibrate "default records" --operator "Wine Technician" --temperature 22.5
[ "$record" = "C:\\users\\$user\\AppData\\Local\\harlune-cal\\records.sqlite" ] ||
    fail "the records went to $record"
[ -f "$records" ] || fail "no records file in $local_data"
found=$(find "$work/bin" "$work/state" -iname '*.sqlite*' | head -n1)
[ -z "$found" ] || fail "records beside the program or the bench: $found"

# history: the run, newest first, with its board, range, mode, operator and status.
history=$(win harlune-calctl.exe history 2>&1) || fail "history: $history"
grep -Eq "^$run  [0-9T:.Z-]+  board 0  ±5V  calibrate  Wine Technician  complete  simulated bench  simple\$" \
    <<<"$history" || fail "history does not list the run: $history"
[ "$(win harlune-calctl.exe history --board 3 2>&1)" = "" ] || fail "history --board 3 lists runs"

# export --csv: every point of the four channels, to standard output and to a file alike.
points=$(win harlune-calctl.exe export "${run:0:8}" --csv 2>&1) || fail "export: $points"
channels=$(tail -n +2 <<<"$points" | cut -d, -f2 | sort -un | tr '\n' ' ')
[ "$channels" = "0 1 2 3 " ] || fail "the export holds points of channels: $channels"
win harlune-calctl.exe export "$run" --csv -o "$(wine_path "$work/points.csv")" >/dev/null ||
    fail "export -o failed"
[ "$(tr -d '\r' <"$work/points.csv")" = "$points" ] ||
    fail "export -o differs from standard output: $(diff <(tr -d '\r' <"$work/points.csv") <(echo "$points") | head)"

# certificate_of RUN FILE LABEL: report writes the run's certificate as a PDF that pdftotext
# reads: the run, the board, the operator and a pass for each of the four channels.
certificate_of() {
    local id="$1" file="$2" label="$3" out text
    out=$(win harlune-calctl.exe report "$id" -o "$(wine_path "$file")" 2>&1) ||
        fail "$label: report: $out"
    [ -f "$file" ] || fail "$label: no certificate: $out"
    text=$(pdftotext -layout "$file" -) || fail "$label: pdftotext cannot read the certificate"
    local pattern
    # On the simulated bench the certificate is a rehearsal's, and says so.
    for pattern in "^Rehearsal number +$id\$" '^Rehearsal on a simulated bench$' \
        '^Device library +the simulated bench' '^Run status +complete$' \
        '^Board index +0$' '^Board name +Four channels$' '^Range +±5V ' "^Operator +$4\$" \
        '^ *0 +PASS +new table, verified ' '^ *1 +PASS +new table, verified ' \
        '^ *2 +PASS +new table, verified ' '^ *3 +PASS +new table, verified '; do
        grep -Eq "$pattern" <<<"$text" || fail "$label: the certificate lacks /$pattern/: $text"
    done
}
certificate_of "$run" "$work/certificate.pdf" "default records" "Wine Technician"
first_run="$run"

# A PostgreSQL database: this build has no driver for it. Said plainly, with the status of bad
# input, before anything reaches the board or the meter.
: >"$work/calls.log"
for command in "history" "calibrate --board 0 --range +-5V --meter $resource"; do
    status=0
    # shellcheck disable=SC2086 # the command's words
    err=$(win harlune-calctl.exe $command --db postgresql://tech@127.0.0.1/records 2>&1 >/dev/null) ||
        status=$?
    [ "$status" = 2 ] || fail "$command with PostgreSQL records ended with status $status: $err"
    if ! grep -qi 'postgresql' <<<"$err" || ! grep -qi 'driver' <<<"$err"; then
        fail "$command with PostgreSQL records does not say why: $err"
    fi
done
if grep -Eq '^(DAC|PELLUX_Flash)' "$work/calls.log"; then
    fail "the board was driven before the records were refused: $(cat "$work/calls.log")"
fi

# A user folder named with letters beyond ASCII: "Local AppData" and the temporary folder moved
# under it in the registry, as for a user whose profile is so named.
profile='C:\users\Zoë Ångström'
unix_profile="$WINEPREFIX/drive_c/users/Zoë Ångström"
keep_file "$unix_profile"
mkdir -p "$unix_profile/AppData/Local/Temp"
user_folders "$profile\\AppData\\Local" "$profile\\AppData\\Local\\Temp"

: >"$work/calls.log"
calibrate "records under $profile" --operator "Zoë Ångström"
[ "$record" = "$profile\\AppData\\Local\\harlune-cal\\records.sqlite" ] ||
    fail "with Local AppData under $profile the records went to $record"
[ -f "$unix_profile/AppData/Local/harlune-cal/records.sqlite" ] ||
    fail "no records file under $profile: $(find "$unix_profile" | head)"
# Each channel's table file went to PELLUX.dll from the temporary folder under that profile, by
# its name in the ANSI code page (1252 here), as the call log shows it.
uploads=$(grep -a '^DACSetChannelCal 0 [0-3] "[^:]' "$work/calls.log" | iconv -f CP1252 -t UTF-8) ||
    fail "no table file was uploaded: $(grep -a DACSetChannelCal "$work/calls.log")"
temp="$profile\\AppData\\Local\\Temp\\"
uploaded=0
while IFS= read -r upload; do
    name="${upload#*\"}"
    name="${name%\" -> 0}"
    # Qt writes the folder with forward slashes, which Windows takes as well.
    [[ "${name//\//\\}" == "$temp"* ]] && uploaded=$((uploaded + 1))
done <<<"$uploads"
[ "$uploaded" = 4 ] || fail "the table files did not all go through $temp: $uploads"
history=$(win harlune-calctl.exe history 2>&1) || fail "history under $profile: $history"
if [ "$(wc -l <<<"$history")" != 1 ] ||
    ! grep -q "^$run  .*  Zoë Ångström  complete  simulated bench  simple\$" <<<"$history"; then
    fail "history under $profile: $history"
fi
grep -q "$first_run" <<<"$history" && fail "history under $profile lists the first run"
certificate_of "$run" "$unix_profile/certificate é.pdf" "records under $profile" "Zoë Ångström"
passed
