#!/usr/bin/env bash
# The Windows installer under Wine, installed and removed as a technician would, silently:
# 1. as it comes (/S): for the user who runs it, under %LOCALAPPDATA%\Programs\harlune-cal,
#    without the simulated bench; Start-menu entries and the uninstaller's entry in HKCU; the
#    installed harlune-calctl then finds no PELLUX.dll and says so with status 1;
# 2. removed (Uninstall.exe /S): the folder, the shortcuts and the registry entries go;
# 3. with the simulated bench (/SIMBENCH) into a folder whose name has spaces and letters
#    outside ASCII (/D=...): the installed programs answer from the simulated board, started
#    from the folder and through the shortcuts' targets;
# 4. removed again, leaving nothing of ours but the user's records.
#   installer.sh SETUP.EXE        (WINEPREFIX set up by wintest/wine.sh)
set -euo pipefail
setup="$1"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=wine.sh
. "$here/wine.sh"
[ -n "${WINEPREFIX:-}" ] || { echo "installer: WINEPREFIX is not set" >&2; exit 2; }

work="$(mktemp -d)"
app_pid=""
# shellcheck source=../tests/smoke/xserver.sh
. "$here/../tests/smoke/xserver.sh"
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    wine_stop
    xserver_stop
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "installer: $*" >&2
    exit 1
}

profile="$(wine_user_folder)"
local_programs="$profile/AppData/Local/Programs/harlune-cal"
start_menu="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/harlune-cal"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\harlune-cal'

# reg_value KEY NAME: the value's data, or nothing when the key or value is missing.
reg_value() {
    wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$2 *REG_[A-Z_]* *//p" || true
}
# run_setup ARGS...: the installer or uninstaller, waited for to the end of its last process.
run_setup() {
    wine "$@" >/dev/null 2>&1 || fail "$* ended with status $?"
    wineserver --wait
    # The uninstaller copies itself and removes the folder from that copy, a moment later.
    sleep 1
}
# nothing_left FOLDER: the installation in FOLDER is gone, with its shortcuts and entries.
nothing_left() {
    [ ! -e "$1" ] || fail "the folder is still there: $(find "$1" | head)"
    [ ! -e "$start_menu" ] || fail "the Start-menu folder is still there: $(ls "$start_menu")"
    [ -z "$(reg_value "$uninstall_key" DisplayName)" ] ||
        fail "the uninstaller's entry is still in the registry"
    [ -z "$(reg_value 'HKCU\Software\harlune-cal developers\harlune-cal' '(Default)')" ] ||
        fail "the installation's key is still in the registry"
}

# A clean slate: what a run that failed half-way left in the prefix goes first.
clean_slate() {
    local key
    for key in "$uninstall_key" 'HKCU\Software\harlune-cal developers'; do
        wine reg delete "$key" /f >/dev/null 2>&1 || true
    done
    rm -rf "$local_programs" "$start_menu" "$WINEPREFIX/drive_c/Program Files Test"
}
clean_slate

# 1. As it comes.
run_setup "$setup" /S
bin="$local_programs/bin"
for file in harlune-cal.exe harlune-autocal.exe harlune-calctl.exe Qt6Core.dll Qt6Gui.dll \
            Qt6Widgets.dll Qt6Sql.dll libstdc++-6.dll platforms/qwindows.dll \
            platforms/qoffscreen.dll sqldrivers/qsqlite.dll; do
    [ -f "$bin/$file" ] || fail "the installation lacks bin/$file: $(ls "$bin" 2>&1)"
done
for file in PELLUX.dll pellux-sim.exe; do
    [ ! -e "$bin/$file" ] || fail "the simulated bench ($file) was installed without being chosen"
done
[ -f "$local_programs/Uninstall.exe" ] || fail "no uninstaller"
for shortcut in harlune-cal harlune-autocal Uninstall; do
    [ -f "$start_menu/$shortcut.lnk" ] || fail "no Start-menu entry $shortcut: $(ls "$start_menu" 2>&1)"
done
[ "$(reg_value "$uninstall_key" DisplayName)" = "harlune-cal 0.1.0" ] ||
    fail "the uninstaller's entry is named '$(reg_value "$uninstall_key" DisplayName)'"
case "$(reg_value "$uninstall_key" UninstallString)" in
    *'\AppData\Local\Programs\harlune-cal\Uninstall.exe'*) ;;
    *) fail "the uninstaller's entry runs '$(reg_value "$uninstall_key" UninstallString)'" ;;
esac
status=0
wine "$bin/harlune-calctl.exe" boards >"$work/out" 2>"$work/err" || status=$?
[ "$status" = 1 ] || fail "harlune-calctl boards without a device library ended with $status"
grep -q 'PELLUX.dll' "$work/err" || fail "harlune-calctl does not name PELLUX.dll: $(cat "$work/err")"

# 2. Removed.
run_setup "$local_programs/Uninstall.exe" /S
nothing_left "$local_programs"

# 3. With the simulated bench, into a folder of another name.
folder='C:\Program Files Test\Zoë Ångström\harlune cal'
unix_folder="$WINEPREFIX/drive_c/Program Files Test/Zoë Ångström/harlune cal"
# /D= comes last and unquoted, as NSIS reads it: through cmd, which passes the line as it is
# (wine would quote an argument with spaces).
run_setup cmd /c "$(wine_path "$setup") /S /SIMBENCH /D=$folder"
bin="$unix_folder/bin"
for file in PELLUX.dll pellux-sim.exe harlune-cal.exe; do
    [ -f "$bin/$file" ] || fail "the installation with the simulated bench lacks bin/$file"
done
export PELLUX_SIM_STATE
PELLUX_SIM_STATE="$(wine_path "$work/state")"
export PELLUX_SIM_BOARDS='0=0x8076:Installed board'
wine "$bin/harlune-calctl.exe" boards >"$work/out" 2>"$work/err" ||
    fail "the installed harlune-calctl boards failed: $(cat "$work/err")"
grep -q 'Installed board' "$work/out" || fail "harlune-calctl does not list the board: $(cat "$work/out")"

# The shortcuts' targets are the installed programs: each, started, shows its window.
# shortcut_target LNK: the target a shell link names (its LinkInfo's local base path, which
# the shell writes in the ANSI code page, 1252 here).
shortcut_target() {
    python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 0x14)[0]
offset = 0x4C
if flags & 0x1:  # HasLinkTargetIDList
    offset += 2 + struct.unpack_from("<H", data, offset)[0]
if not flags & 0x2:  # HasLinkInfo
    sys.exit("the link has no LinkInfo")
base = offset + struct.unpack_from("<I", data, offset + 0x10)[0]
print(data[base:data.index(b"\0", base)].decode("cp1252"))
PY
}
# Wine's desktop process of the commands above has no display: end it, so that the next one
# starts on the X server.
wine_stop
xserver_start
unset QT_QPA_PLATFORM
for shortcut in harlune-cal harlune-autocal; do
    target="$(shortcut_target "$start_menu/$shortcut.lnk")" || fail "cannot read $shortcut.lnk"
    [ "$target" = "$folder\\bin\\$shortcut.exe" ] ||
        fail "the shortcut $shortcut starts '$target', not the installed program"
    wine "$target" >"$work/program.log" 2>&1 &
    app_pid=$!
    case "$shortcut" in
        harlune-cal) wine_window MainForm >/dev/null || fail "$shortcut showed no window" ;;
        harlune-autocal) wine_window harlune-autocal >/dev/null || fail "$shortcut showed no window" ;;
    esac
    wine_stop
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
done

# 4. Removed again: nothing of ours is left but the user's records and the bench's state.
run_setup "$unix_folder/Uninstall.exe" /S
nothing_left "$unix_folder"
echo "installer: passed"
