# shellcheck shell=bash
# Sourced by the smoke tests of harlune-autocal on both systems (tests/smoke/autocal-smoke.sh,
# and under Wine wintest/smoke/helpers.bash): the waits on the bench meter, the window and the
# run, read from the program's own outputs. The test that sources it has a folder $work, a
# function fail that says why and ends the test, the program's process id in $app_pid and the
# bench meter's in $meter_pid, and the simulator's call log in $work/calls.log.

# meter_port TRIES: waits (TRIES tenths of a second at most) for the bench meter to write its
# port to $work/meter.port; sets $port. Fails when the meter ends or stays silent.
meter_port() {
    port=""
    for _ in $(seq "$1"); do
        port=$(head -n1 "$work/meter.port" | tr -d '\r')
        [[ "$port" =~ ^[0-9]+$ ]] && return 0
        kill -0 "$meter_pid" 2>/dev/null || break
        sleep 0.1
    done
    fail "the bench meter did not start"
}

# boards_asked: waits for the window to have asked board 2: it asks the boards on its worker
# thread and then fills the board list anew, and keys pressed before that would pick from a
# list about to be replaced.
boards_asked() {
    for _ in $(seq 150); do
        grep -q '^QueryDeviceInfo 2 ' "$work/calls.log" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "the window did not ask the boards"
}

# run_started RECORDS WHY: a run opens the records before it touches the board: their file
# RECORDS appears once the window has taken the set-up and started it. Fails with WHY when it
# does not within 15 s.
run_started() {
    for _ in $(seq 150); do
        [ -f "$1" ] && return 0
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended before the run"
        sleep 0.1
    done
    fail "$2"
}

# run_over TRIES HISTORY...: waits (TRIES half seconds at most) for the records to hold the
# end of the run, asking the command HISTORY... (calctl's history); sets $history, which must
# be one run, and $run, its id.
run_over() {
    local tries="$1"
    shift
    history=""
    for _ in $(seq "$tries"); do
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended during the run"
        history=$("$@" 2>&1) || fail "history: $history"
        case "$history" in *"  complete  "* | *"  aborted  "* | *"  failed  "*) break ;; esac
        sleep 0.5
    done
    [ "$(wc -l <<<"$history")" = 1 ] || fail "not one run: $history"
    # shellcheck disable=SC2034 # the test's own, for what it reads next
    run="${history%% *}"
}

# recorded_channels EXPORT...: the run's points, exported as CSV by the command EXPORT...
# (calctl's export RUN --csv), are of board 2's four channels.
recorded_channels() {
    local points channels
    points=$("$@" 2>&1) || fail "export: $points"
    channels=$(tail -n +2 <<<"$points" | cut -d, -f2 | sort -un | tr '\n' ' ')
    [ "$channels" = "0 1 2 3 " ] || fail "the run recorded points of channels: $channels"
}
