#!/bin/sh
# dravnik at work: an upload directory holding a clean archive, one with the
# EICAR test file inside a nested archive, and a damaged one, checked with the
# shipped unpacker and scanner and an EICAR-only ClamAV database.
set -e
cd "$(dirname "$0")/../.."
bin=$(pwd)/build/bin
drive=$(mktemp -d "${TMPDIR:-/tmp}/dravnik-demo.XXXXXX")
trap 'rm -rf "$drive"' EXIT
mkdir -p "$drive/UPLOADS" "$drive/BBS" "$drive/TOOLS" "$drive/src/clean/DOCS" "$drive/src/inner" "$drive/src/outer"
cp "$bin/tools/PKUNZIP.EXE" "$bin/tools/SCAN.EXE" "$drive/TOOLS/"

# The EICAR test string, built in pieces so that this script is no test virus.
eicar() { printf '%s%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-' 'STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'; }
printf 'EICAR-Test-Dravnik:0:*:%s\n' "$(eicar | od -An -tx1 | tr -d ' \n')" >"$drive/eicar.ndb"

echo "A game that is just what it says." >"$drive/src/clean/README.TXT"
echo "Level data" >"$drive/src/clean/DOCS/LEVELS.DAT"
(cd "$drive/src/clean" && zip -q -r "$drive/UPLOADS/GAME.ZIP" .)
eicar >"$drive/src/inner/EICAR.COM"
(cd "$drive/src/inner" && zip -q "$drive/src/outer/INNER.ZIP" EICAR.COM)
echo "Nothing to see here." >"$drive/src/outer/NOTES.TXT"
(cd "$drive/src/outer" && zip -q "$drive/UPLOADS/TOOLS.ZIP" NOTES.TXT INNER.ZIP)
head -c 300 "$drive/UPLOADS/GAME.ZIP" >"$drive/UPLOADS/BROKEN.ZIP"

echo
echo "== dravnik /TEST:C:\\UPLOADS /SCAN:C:\\TOOLS /ALL   (C: is $drive)"
# A key waiting ends the siren of the suspected-virus box at once.
status=0
(cd "$drive/BBS" && printf ' ' | DOS_DRIVE_C="$drive" DRAVNIK_CLAMAV_DB="$drive/eicar.ndb" \
    "$bin/dravnik" '/TEST:C:\UPLOADS' '/SCAN:C:\TOOLS' /ALL) || status=$?
echo
echo "== exit code: $status (0 clean, 1 suspected virus, 2 not everything tested)"
echo "== C:\\BBS\\Dravnik.LOG"
cat "$drive/BBS/Dravnik.LOG"
echo "== C:\\BBS\\Dravnik.ALL"
cat "$drive/BBS/Dravnik.ALL"
