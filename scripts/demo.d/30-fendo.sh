#!/bin/sh
# fendo at work: a small drive of sample archives and plain files, searched
# for one name across the whole drive, archives and files alike.
set -e
cd "$(dirname "$0")/../.."
fendo="$(pwd)/build/bin/fendo"
[ -x "$fendo" ] || { echo "== fendo is not built"; exit 0; }
sample=$(mktemp -d)
trap 'rm -rf "$sample"' EXIT
mkdir -p "$sample/games" "$sample/docs/old" "$sample/util"
python3 - "$sample" <<'PY'
import sys, zipfile
root = sys.argv[1]
def pack(path, members):
    with zipfile.ZipFile(root + "/" + path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, when, text in members:
            z.writestr(zipfile.ZipInfo(name, when), text)
pack("games/CHESS.ZIP", [("CHESS.EXE", (1993, 4, 2, 14, 5, 0), b"MZ" * 9000),
                         ("READ.ME", (1993, 4, 2, 14, 6, 0), b"How to play chess.\r\n" * 40)])
pack("docs/MANUALS.ZIP", [("chess/READ.ME", (1994, 11, 30, 9, 15, 0), b"The manual.\r\n" * 300),
                          ("editor/READ.ME", (2001, 1, 8, 23, 40, 0), b"Editor notes.\r\n" * 80)])
pack("docs/old/ARCHIVE.ZIP", [("NOTES.TXT", (1989, 6, 1, 8, 0, 0), b"old notes\r\n")])
PY
printf 'Read this first.\r\n' >"$sample/util/READ.ME"
echo "== fendo read.* /D/B: archives and plain files across drive C: (a sample tree)"
# Keys from an empty input: every match prompt is answered at once.
(cd "$sample/util" && DOS_DRIVE_C="$sample" DOS_COLOR=never DOS_SPEAKER=off "$fendo" "read.*" /D/B </dev/null)
