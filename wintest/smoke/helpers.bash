# shellcheck shell=bash
# Sourced by the Wine checks of the installed Windows programs (wintest/smoke/*.sh, which
# scripts/test-windows runs one by one as `bash NAME.sh INSTALL_BIN BUILD_DIR`): the check's own
# folder, the Wine prefix, a copy of the installed folder, the programs run under Wine, and
# the X server with the helpers of the Linux smoke tests (tests/smoke/xserver.sh).
#
# The check sets $check (its name) before sourcing this file and calls smoke_begin "$@". It then
# has $install (the installed bin folder), $build, $work (its own folder, removed at the end),
# fail (says why, ends the check), and everything it started is ended at its exit: the program
# ($app_pid), the bench meter ($meter_pid), every Wine process of the prefix and the X server.

check="${check:?the check names itself (check=NAME) before it sources helpers.bash}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=../wine.sh
. "$root/wintest/wine.sh"
# The X server and window helpers of the Linux smoke tests; press is redefined below for Wine.
# shellcheck source=../../tests/smoke/xserver.sh
. "$root/tests/smoke/xserver.sh"
# The waits on the bench meter, the window and the run, shared with the Linux smoke test.
# shellcheck source=../../tests/smoke/autocal-steps.sh
. "$root/tests/smoke/autocal-steps.sh"

work=""
restore_from=()
restore_to=()
app_pid=""
meter_pid=""
started=$SECONDS

smoke_cleanup() {
    if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
    if [ -n "$meter_pid" ]; then kill "$meter_pid" 2>/dev/null || true; fi
    wine_stop
    # What the check changed in the prefix goes back, once no Wine process can write it.
    local i
    for ((i = ${#restore_from[@]} - 1; i >= 0; i--)); do
        rm -rf "${restore_to[i]}"
        if [ -e "${restore_from[i]}" ]; then
            cp -a "${restore_from[i]}" "${restore_to[i]}"
        fi
    done
    if [ -n "$xvfb_pid" ]; then
        xserver_stop
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    [ -n "$work" ] && rm -rf "$work"
    return 0
}

# fail WHY: the reason, what the program and the meter said, and the X server's state.
fail() {
    echo "$check: $*" >&2
    if [ -s "$work/program.log" ]; then
        echo "$check: the program said: $(cat "$work/program.log")" >&2
    fi
    if [ -s "$work/calls.log" ]; then
        echo "$check: the last calls to the board: $(tail -n 5 "$work/calls.log")" >&2
    fi
    if [ -s "$work/meter.log" ]; then
        echo "$check: the meter said: $(cat "$work/meter.log")" >&2
    fi
    if [ -n "$xvfb_pid" ]; then
        echo "$check: the windows shown: $(xdotool search --onlyvisible --name . getwindowname %@ 2>&1 | tr '\n' '|')" >&2
        xserver_state "$check"
        # HARLUNE_SMOKE_SHOTS=FOLDER keeps a picture of the screen at the failure.
        if [ -n "${HARLUNE_SMOKE_SHOTS:-}" ] && mkdir -p "$HARLUNE_SMOKE_SHOTS" &&
            import -window root "$HARLUNE_SMOKE_SHOTS/$check-failure.png" 2>/dev/null; then
            echo "$check: the screen at the failure: $HARLUNE_SMOKE_SHOTS/$check-failure.png" >&2
        fi
    fi
    exit 1
}

# smoke_begin INSTALL_BIN BUILD_DIR: checks the arguments, makes the check's folder and readies
# the Wine prefix: the one scripts/test-windows exported, else BUILD_DIR/wineprefix.
smoke_begin() {
    if [ $# -ne 2 ] || [ ! -f "$1/harlune-cal.exe" ]; then
        echo "usage: $check.sh INSTALL_BIN BUILD_DIR (INSTALL_BIN holding harlune-cal.exe)" >&2
        exit 2
    fi
    install="$(cd "$1" && pwd)"
    build="$(cd "$2" && pwd)"
    work="$(mktemp -d)"
    trap smoke_cleanup EXIT
    # The check works on a copy of its own, which a rebuild cannot change under it.
    cp -R "$install" "$work/bin"
    wine_prefix_ready "${WINEPREFIX:-$build/wineprefix}" >/dev/null
    # Nothing of the caller's reaches the programs: no bench settings, no folder on PATH.
    unset PELLUX_SIM_BOARDS PELLUX_SIM_FAIL PELLUX_SIM_LOG PELLUX_SIM_STATE PELLUX_SIM_ANALOG
    unset PELLUX_SIM_WEAK WINEPATH QT_QPA_PLATFORM QT_PLUGIN_PATH
    # The server stays up between the programs the check runs one after the other.
    wineserver -p >/dev/null 2>&1 || true
}

# keep_file PATH: the file or folder PATH (of the prefix) comes back at the end as it is now: its
# copy, or nothing there when there is nothing now.
keep_file() {
    local copy="$work/kept/${#restore_from[@]}"
    mkdir -p "$work/kept"
    if [ -e "$1" ]; then cp -a "$1" "$copy"; fi
    restore_from+=("$copy")
    restore_to+=("$1")
}

# keep_user_registry: the prefix's per-user registry (user.reg: the settings the programs
# remember, the user's folders, the environment) comes back at the end as it is now. The server
# is ended first, which writes the registry out.
keep_user_registry() {
    wine_stop
    keep_file "$WINEPREFIX/user.reg"
    wineserver -p >/dev/null 2>&1 || true
}

# copy_programs FOLDER [FILE...]: the check's copy of the installed folder ($work/bin) linked into
# FOLDER (made), without the files named.
copy_programs() {
    local to="$1" file
    shift
    mkdir -p "$to"
    cp -al "$work/bin/." "$to/"
    for file in "$@"; do
        rm -f "$to/$file"
    done
}

# win PROGRAM.exe ARGUMENTS...: a console program of the copy in $work/bin under Wine, its
# standard output with the line ends of Unix (Windows' run-time library writes CR LF).
win() {
    local exe="$1"
    shift
    wine "$work/bin/$exe" "$@" | tr -d '\r'
}

# bench_meter: starts the simulated bench meter on a loopback port it picks; sets $port.
bench_meter() {
    wine "$work/bin/pellux-sim.exe" meter --listen 127.0.0.1:0 --time-scale 0 \
        >"$work/meter.port" 2>"$work/meter.log" &
    meter_pid=$!
    meter_port 200
}

# user_folders LOCAL TEMP: the Wine user's local application data folder ("Local AppData", where
# the records go by default) and temporary folder (TEMP and TMP) moved to the Windows folders
# LOCAL and TEMP in the registry, as they are for a user whose profile lies elsewhere. Call it
# after keep_user_registry; programs started afterwards take them.
user_folders() {
    local key
    for key in 'User Shell Folders:REG_EXPAND_SZ' 'Shell Folders:REG_SZ'; do
        wine reg add "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\${key%:*}" \
            /v 'Local AppData' /t "${key#*:}" /d "$1" /f >/dev/null 2>&1 ||
            fail "the registry did not take Local AppData"
    done
    for key in TEMP TMP; do
        wine reg add 'HKCU\Environment' /v "$key" /t REG_SZ /d "$2" /f >/dev/null 2>&1 ||
            fail "the registry did not take $key"
    done
}

# x_begin: an X server of the check's own, for the programs' windows (Qt under Wine draws with
# its Windows platform, not xcb), and the key presses and clicks of tests/smoke/xserver.sh made
# for Wine. Call it after keep_user_registry: it changes settings of Wine in the registry.
x_begin() {
    xserver_start
    unset QT_QPA_PLATFORM
    root_window=$(xdotool search --maxdepth 0 --name '')
    # Wine hands its windows the keyboard when the window manager offers them the focus
    # (WM_TAKE_FOCUS), and there is no window manager here: with this setting the focus that
    # xdotool gives a window activates it in Wine, as a click would.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v UseTakeFocus /t REG_SZ /d N /f >/dev/null 2>&1 ||
        fail "Wine's X11 driver setting was not taken"
    # Windows' dialog font, Tahoma (the family behind "MS Shell Dlg 2", Qt's default font on
    # Windows), is not in Debian's Wine: Qt would fall back to the first family it finds, a
    # mathematical font in which line edits and spin boxes show no text at all.
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Tahoma /t REG_SZ \
        /d 'Liberation Sans' /f >/dev/null 2>&1 || fail "Wine's font replacement was not taken"
}

# activate WINDOW: WINDOW becomes Wine's active window, the one that gets the keys. Wine hears of
# the focus only when it moves, and a window the program opened itself may be active in Wine
# while the X focus stays where it was: the focus goes to the root window first.
activate() {
    xdotool windowfocus --sync "$root_window"
    xdotool windowfocus --sync "$1"
}

# press WINDOW KEYS...: real key presses in WINDOW, made active first.
press() {
    local w="$1"
    shift
    activate "$w"
    xdotool key --delay 50 "$@"
}

# click WINDOW X Y: a real click at a point of WINDOW (in its own pixels), made active first.
click() {
    activate "$1"
    xdotool mousemove --window "$1" "$2" "$3" click 1
    sleep 0.2
}

# autocal_start: harlune-autocal.exe of $work/bin started afresh (call it after
# keep_user_registry); sets $app_pid and $main (its window)
# once the window has asked the boards (PELLUX_SIM_LOG must be $work/calls.log): it asks them
# on its worker thread and then fills the board list anew, and keys pressed before that would
# pick from a list about to be replaced.
autocal_start() {
    # Nothing remembered from an earlier session (QSettings keeps them in the registry).
    wine reg delete 'HKCU\Software\harlune-cal\harlune-autocal' /f >/dev/null 2>&1 || true
    (cd "$work/bin" && exec wine "$work/bin/harlune-autocal.exe") >"$work/program.log" 2>&1 &
    app_pid=$!
    main=$(window harlune-autocal)
    boards_asked
}

# autocal_run OPERATOR: in the window just started, the set-up of a run of board 2 (4 channels)
# from the keyboard, and Alt+S: the ±10V range, the bench meter on $port, the scanner's map
# 101 to 104, the temperature ticked, OPERATOR's name; the records left to the default file.
autocal_run() {
    # The tabs have the focus. Tab reaches the board list, where "2" picks the board at index
    # 2. The rest is reached backwards, from the end of the set-up: Shift+Tab goes back past the
    # tabs, the channel table and Start to the records box, the meter's due date and the
    # temperature, which Space ticks; the operator's name; past the least TUR, the decision
    # rule, the tolerance (1 step) and the method (multipoint) to the scanner's map; the
    # routing, whose first kind is the scanner; past the meter's figures (calibration date,
    # accuracy, period), the GPIB adapter and Identify to the meter's resource; past the board's
    # four channel boxes (all checked) to the range list, whose last entry is ±10V.
    press "$main" Tab 2 shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab space \
        shift+Tab ctrl+a
    typed "$1"
    press "$main" shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab
    typed 101,102,103,104
    press "$main" shift+Tab Home shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab
    typed "TCPIP::127.0.0.1::$port::SOCKET"
    press "$main" shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab End
    press "$main" alt+s
}

# ended [SECONDS]: waits for the program ($app_pid) to end; sets $status. Fails when it runs on.
ended() {
    local tenths=$((${1:-10} * 10))
    for _ in $(seq "$tenths"); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$app_pid" 2>/dev/null && fail "the program did not end"
    status=0
    wait "$app_pid" || status=$?
    app_pid=""
}

# passed: the check's last line, with how long it took.
passed() {
    echo "$check: took $((SECONDS - started)) s"
    echo "$check: passed"
}
