# shellcheck shell=bash
# Sourced by scripts/test-windows and the Wine checks: one Wine prefix, made once and reused (a
# new one costs seconds and hundreds of megabytes), and how a Windows program is run in it.

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no offer to install .NET or Gecko

# wine_prefix_ready FOLDER: makes the prefix in FOLDER (once) and points WINEPREFIX at it. The
# forms' fonts go into its Fonts folder: Wine draws with its own fonts otherwise, and the
# windows' families map to Liberation Sans.
wine_prefix_ready() {
    mkdir -p "$1"
    WINEPREFIX="$(cd "$1" && pwd)"
    export WINEPREFIX
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "Creating the Wine prefix $WINEPREFIX"
        (unset DISPLAY; wineboot --init >/dev/null 2>&1) || true
        wineserver --wait || true
        [ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot made no prefix in $WINEPREFIX" >&2; return 1; }
    fi
    local fonts="$WINEPREFIX/drive_c/windows/Fonts" font
    for font in /usr/share/fonts/truetype/liberation2/*.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans*.ttf; do
        [ -f "$font" ] && [ ! -f "$fonts/$(basename "$font")" ] && cp "$font" "$fonts/"
    done
    return 0
}

# wine_path FILE: the Windows name of a file of this machine, Z:\... (Wine's drive Z: is the
# root), worked out without starting Wine.
wine_path() {
    local path
    path="$(realpath -m "$1")"
    printf 'Z:%s\n' "${path//\//\\}"
}

# wine_user_folder: the Unix folder of the Wine user's profile (C:\users\NAME).
wine_user_folder() {
    echo "$WINEPREFIX/drive_c/users/${USER:-$(id -un)}"
}

# Ends every Wine process of the prefix and waits for its server.
wine_stop() {
    wineserver --kill >/dev/null 2>&1 || true
    wineserver --wait >/dev/null 2>&1 || true
}

# wine_window NAME [SECONDS]: the id of the visible window captioned exactly NAME, once it shows
# (a program's first start in a prefix takes Wine several seconds); fails after SECONDS (60).
wine_window() {
    local id="" deadline=$((SECONDS + ${2:-60}))
    while [ "$SECONDS" -lt "$deadline" ]; do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -n1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.2
    done
    echo "no window '$1' within ${2:-60} s; shown: $(xdotool search --onlyvisible --name . getwindowname %@ 2>&1 | tr '\n' ' ')" >&2
    return 1
}
