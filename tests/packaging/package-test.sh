#!/usr/bin/env bash
# The Debian package as a technician's machine gets it: made by CPack from the build, its
# metadata and files checked, unpacked into a root of its own (dpkg-deb -x), and the installed
# programs run from there: harlune-calctl lists the simulated boards and calibrates a 4-channel
# board against the installed pellux-sim meter; harlune-cal shows its launcher on an X server.
#   package-test.sh BUILD_DIR CLOSE-WINDOW
set -euo pipefail
build="$1"
close_window="$2"

work="$(mktemp -d)"
meter_pid=""
app_pid=""
# shellcheck source=../smoke/xserver.sh
source "$(dirname "$0")/../smoke/xserver.sh"
cleanup() {
    for pid in "$app_pid" "$meter_pid"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    done
    xserver_stop
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "package: $*" >&2
    xserver_state package
    exit 1
}

# --- the package -----------------------------------------------------------------------------
(cd "$work" && cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1) ||
    fail "cpack failed: $(cat "$work/cpack.log")"
debs=("$work"/out/harlune-cal_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single package: $(ls "$work/out")"
deb="${debs[0]}"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = harlune-cal ] || fail "package name: $(field Package)"
depends="$(field Depends)"
# Worked out from the binaries, plus what is loaded at run time.
for needed in libqt6widgets6 libqt6sql6 libqt6sql6-sqlite libc6 fonts-dejavu-core; do
    [[ ", $depends," == *", $needed"[\ ,]* ]] || fail "Depends lacks $needed: $depends"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
usr="$root/usr"
# The programs beside the device library in their private folder, launchers in bin.
for program in harlune-cal harlune-autocal harlune-calctl pellux-sim; do
    [ -x "$usr/lib/harlune-cal/$program" ] || fail "no $program in lib/harlune-cal"
    [ "$(readlink "$usr/bin/$program")" = "../lib/harlune-cal/$program" ] ||
        fail "bin/$program is not the link to lib/harlune-cal/$program"
done
[ -f "$usr/lib/harlune-cal/libpellux.so" ] || fail "no device library beside the programs"
for doc in copyright changelog.gz; do
    [ -f "$usr/share/doc/harlune-cal/$doc" ] || fail "no $doc in the package's documentation"
done
zcat "$usr/share/doc/harlune-cal/changelog.gz" | head -n1 | grep -q "^harlune-cal ($(field Version)) " ||
    fail "the changelog is not of this version: $(zcat "$usr/share/doc/harlune-cal/changelog.gz" | head -n1)"
zcat "$usr/share/doc/harlune-cal/changelog.gz" | grep -qF " -- $(field Maintainer)  " ||
    fail "the changelog is not signed by the maintainer: $(zcat "$usr/share/doc/harlune-cal/changelog.gz" | tail -n1)"

# Desktop entries and the AppStream file pass their validators; each entry's program and icon
# are in the package.
for entry in "$usr"/share/applications/*.desktop; do
    desktop-file-validate "$entry" || fail "$(basename "$entry") does not validate"
    exec_name="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")"
    [ -L "$usr/bin/$exec_name" ] || fail "$(basename "$entry") starts $exec_name, not in bin"
    icon="$(sed -n 's/^Icon=//p' "$entry")"
    for size in 16 22 24 32 48 64 128 256; do
        file="$usr/share/icons/hicolor/${size}x$size/apps/$icon.png"
        [ -f "$file" ] || fail "no $size px icon $icon"
        identify_size="$(od -An -tu1 -j16 -N8 "$file" | awk '{print $3*256+$4 "x" $7*256+$8}')"
        [ "$identify_size" = "${size}x$size" ] || fail "the $size px icon is $identify_size"
    done
done
[ "$(ls "$usr"/share/applications/*.desktop | wc -l)" = 2 ] || fail "not two desktop entries"
appstreamcli validate --no-net "$usr"/share/metainfo/*.metainfo.xml >"$work/appstream.log" 2>&1 ||
    fail "the metainfo file does not validate: $(cat "$work/appstream.log")"

# Manual pages: gzipped, with a NAME line that whatis and apropos read.
for page in harlune-cal harlune-autocal harlune-calctl pellux-sim; do
    file="$usr/share/man/man1/$page.1.gz"
    [ -f "$file" ] || fail "no manual page $page.1.gz"
    lexgrog "$file" | grep -q "\"$page - " || fail "$page.1.gz has no NAME line: $(lexgrog "$file")"
done

# The dependencies resolve on this machine (apt's simulation installs nothing).
if command -v apt-get >/dev/null && [ "$(id -u)" = 0 ]; then
    apt-get install -s "$deb" >"$work/apt.log" 2>&1 || fail "apt cannot install it: $(cat "$work/apt.log")"
fi

# --- the installed programs on the simulated bench ---------------------------------------------
export PELLUX_SIM_STATE="$work/state" PELLUX_SIM_BOARDS='0=0x8070:Package A,3=0x8076:Package four'
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
unset PELLUX_SIM_FAIL PELLUX_SIM_LOG PELLUX_SIM_ANALOG PELLUX_SIM_WEAK
cd "$work"

boards="$("$usr/bin/harlune-calctl" boards)" || fail "installed harlune-calctl boards failed"
[ "$boards" = $'0: Package A\n3: Package four' ] || fail "boards: $boards"

# The meter's scanner reaches the channels of the board its probe is on.
"$usr/bin/pellux-sim" probe 3 0 || fail "installed pellux-sim probe failed"
"$usr/bin/pellux-sim" meter --listen 127.0.0.1:0 --time-scale 0 >"$work/meter.out" 2>&1 &
meter_pid=$!
for _ in $(seq 100); do [ -s "$work/meter.out" ] && break; sleep 0.1; done
port="$(head -n1 "$work/meter.out")"
[[ "$port" =~ ^[0-9]+$ ]] || fail "the installed meter did not start: $(cat "$work/meter.out")"
status=0
"$usr/bin/harlune-calctl" calibrate --board 3 --range 0-10V --route scanner \
    --meter "TCPIP::127.0.0.1::$port::SOCKET" --operator "Package test" \
    >"$work/calibrate.out" 2>"$work/calibrate.err" || status=$?
[ "$status" = 0 ] || fail "installed calibrate: status $status: $(cat "$work/calibrate.err" "$work/calibrate.out")"
grep -qx 'complete: 4 of 4 channels passed' "$work/calibrate.out" &&
    [ "$(grep -c '^Ch [0-3]: pass, .*, new table, verified$' "$work/calibrate.out")" = 4 ] ||
    fail "not four channels passed: $(cat "$work/calibrate.out")"
"$usr/bin/harlune-calctl" history | grep -q complete || fail "no complete run in the records"

# --- the installed launcher on an X server -----------------------------------------------------
xserver_start
"$usr/bin/harlune-cal" >"$work/program.log" 2>&1 &
app_pid=$!
window="$(window MainForm)"
"$close_window" "$window"
status=0
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
wait "$app_pid" || status=$?
app_pid=""
[ "$status" = 0 ] || fail "the installed harlune-cal ended with status $status: $(cat "$work/program.log")"
echo "package: passed ($(basename "$deb"))"
