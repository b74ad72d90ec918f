# shellcheck shell=bash
# Sourced by the smoke tests: an X server of the test's own (Xvfb), and the helpers that find
# the program's windows and press keys in them. The test that sources it has a folder $work, a
# function fail that says why and ends the test (calling xserver_state), the program's process
# id in $app_pid and its output in $work/program.log.

xvfb_pid=""

# Starts the X server and points DISPLAY at it, for the program on the xcb platform.
# A display of our own, and Xvfb tells on the file descriptor when it is ready. The number is
# drawn away from the low ones that other X servers on the machine take first: a server that
# ends on the same number as ours starts takes our socket with it. A number in use makes Xvfb
# give up at once, and another is drawn. -noreset: by default the server resets each time its
# last client leaves, and a program that connects during the reset is refused (one start in
# about twenty-five, between two programs started one after the other).
xserver_start() {
    for _ in $(seq 20); do
        exec 9>"$work/display"
        Xvfb ":$((200 + RANDOM % 700))" -displayfd 9 -screen 0 1600x1200x24 -nolisten tcp -noreset \
            >"$work/xvfb.log" 2>&1 &
        xvfb_pid=$!
        for _ in $(seq 100); do
            [ -s "$work/display" ] && break
            kill -0 "$xvfb_pid" 2>/dev/null || break
            sleep 0.1
        done
        [ -s "$work/display" ] && break
        kill "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=""
    done
    [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    export DISPLAY=":$(head -n1 "$work/display")"
    unset QT_QPA_PLATFORM
    export QT_QPA_PLATFORM=xcb
}

# Says on standard error whether the X server still runs and what it said: a failure to find a
# window is often the server's.
xserver_state() {
    [ -n "$xvfb_pid" ] || return 0
    local prefix="$1"
    kill -0 "$xvfb_pid" 2>/dev/null && echo "$prefix: the X server is running" >&2 ||
        echo "$prefix: the X server has ended" >&2
    echo "$prefix: the X server said: $(cat "$work/xvfb.log")" >&2
    ls -la /tmp/.X11-unix >&2 || true
}

# Ends the X server, if it was started.
xserver_stop() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}

# window NAME: the id of the visible window captioned exactly NAME, once it is shown.
window() {
    local id=""
    for _ in $(seq 150); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -n1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended early: $(cat "$work/program.log")"
        sleep 0.1
    done
    fail "no window '$1'"
}

# press WINDOW KEYS...: real key presses with the window focused.
press() {
    local w="$1"
    shift
    xdotool windowfocus --sync "$w"
    xdotool key --delay 50 "$@"
}

# typed TEXT: TEXT typed, key by key, where the focus is.
typed() {
    xdotool type --delay 20 "$1"
}

# shown NAME [TENTHS]: the id of the visible window captioned NAME, if one shows within TENTHS
# tenths of a second (default 10).
shown() {
    local id=""
    for _ in $(seq "${2:-10}"); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -n1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}

# gone NAME: true once no visible window has that caption (within 10 s).
gone() {
    for _ in $(seq 100); do
        [ -z "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true)" ] && return 0
        sleep 0.1
    done
    return 1
}
