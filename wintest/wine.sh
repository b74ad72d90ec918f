# shellcheck shell=bash
# Sourced by scripts/test-windows and the Wine checks: one Wine prefix, made once and reused (a
# new one costs seconds and hundreds of megabytes), and how a Windows program is run in it.

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no offer to install .NET or Gecko

# wine_prefix_ready FOLDER: makes the prefix in FOLDER (once) and points WINEPREFIX at it. The
# forms' fonts go into its Fonts folder: Wine draws with its own fonts otherwise, and the
# windows' families map to Liberation Sans.
wine_prefix_ready() {
    export WINEPREFIX="$1"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "Creating the Wine prefix $WINEPREFIX"
        (unset DISPLAY; wineboot --init >/dev/null 2>&1) || true
        wineserver --wait || true
    fi
    local fonts="$WINEPREFIX/drive_c/windows/Fonts" font
    for font in /usr/share/fonts/truetype/liberation2/*.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans*.ttf; do
        [ -f "$font" ] && [ ! -f "$fonts/$(basename "$font")" ] && cp "$font" "$fonts/"
    done
    return 0
}

# wine_path FILE: the Windows name of a file of this machine (Z:\...).
wine_path() {
    winepath -w "$1" 2>/dev/null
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
