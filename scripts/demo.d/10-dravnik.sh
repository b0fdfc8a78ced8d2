#!/bin/sh
# dravnik at work: an upload directory holding a clean archive, one with the
# EICAR test file inside a nested archive, and a damaged one, checked with the
# shipped unpacker and scanner and the EICAR-only ClamAV database that the
# suite installs as an example.
set -e
cd "$(dirname "$0")/../.."
bin=$(pwd)/build/bin
database=$(pwd)/docs/examples/eicar.ndb
drive=$(mktemp -d "${TMPDIR:-/tmp}/dravnik-demo.XXXXXX")
trap 'rm -rf "$drive"' EXIT
mkdir -p "$drive/BBS" "$drive/TOOLS"
cp "$bin/tools/PKUNZIP.EXE" "$bin/tools/SCAN.EXE" "$drive/TOOLS/"
sh scripts/lib/demo-uploads.sh "$drive"

echo
echo "== dravnik /TEST:C:\\UPLOADS /SCAN:C:\\TOOLS /ALL   (C: is $drive)"
# A key waiting ends the siren of the suspected-virus box at once.
status=0
(cd "$drive/BBS" && printf ' ' | DOS_DRIVE_C="$drive" DRAVNIK_CLAMAV_DB="$database" \
    "$bin/dravnik" '/TEST:C:\UPLOADS' '/SCAN:C:\TOOLS' /ALL) || status=$?
echo
echo "== exit code: $status (0 clean, 1 suspected virus, 2 not everything tested)"
echo "== C:\\BBS\\Dravnik.LOG"
cat "$drive/BBS/Dravnik.LOG"
echo "== C:\\BBS\\Dravnik.ALL"
cat "$drive/BBS/Dravnik.ALL"
