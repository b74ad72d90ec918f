#!/usr/bin/env bash
# Records written by an earlier build read the same today, against what that build printed
# (kept in expected/). records.sqlite (schema 2) holds five runs: a calibration of eight
# channels, a verification, a two-point calibration with a lapsed meter, a calibration by an
# operator named beyond ASCII, and a run with a channel that cannot reach full scale. The
# history lists them all; the points and the certificate are read of the verification
# (f059aad9), the two-point calibration (39fa2ef5) and the run with the weak channel
# (0bf59fd4).
#   check.sh HARLUNE_CALCTL PDFTOTEXT
# With UPDATE_EXPECTED=1 it writes today's outputs into expected/ instead: for a change that
# is meant to show (read the diff before committing it).
set -euo pipefail
calctl="$1"
pdftotext="$2"
here="$(cd "$(dirname "$0")" && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
export XDG_RUNTIME_DIR="$out" XDG_DATA_HOME="$out/data"
# A copy, so that no reading can change the fixture.
cp "$here/records.sqlite" "$out/records.sqlite"
db=(--db "$out/records.sqlite")

failed=0
same() { # NAME: the output in $out/NAME against expected/NAME
    if [[ -n "${UPDATE_EXPECTED:-}" ]]; then # a change meant to show: take today's output
        cp "$out/$1" "$here/expected/$1"
        return
    fi
    if ! diff -u "$here/expected/$1" "$out/$1"; then
        echo "differs: $1" >&2
        failed=1
    fi
}

"$calctl" history "${db[@]}" > "$out/history.txt"
same history.txt
"$calctl" --json history "${db[@]}" > "$out/history.json"
same history.json
"$calctl" history "${db[@]}" --board 0 --since 2026-12-17T07:11:35 > "$out/history-since.txt"
same history-since.txt

for run in 0bf59fd4 f059aad9 39fa2ef5; do
    "$calctl" export "$run" --csv "${db[@]}" > "$out/export-$run.csv"
    same "export-$run.csv"
    "$calctl" report "$run" -o "$out/cert-$run.pdf" "${db[@]}" 2>&1 |
        sed "s|$out/|{out}/|" > "$out/report-$run.txt"
    same "report-$run.txt"
    "$pdftotext" -layout "$out/cert-$run.pdf" - |
        sed 's/^\(Written on  *\).*/\1{today}/' > "$out/certificate-$run.txt"
    same "certificate-$run.txt"
done
exit "$failed"
