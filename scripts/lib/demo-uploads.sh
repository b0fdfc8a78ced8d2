#!/bin/sh
# Makes the demonstration's upload directory DIR/UPLOADS: GAME.ZIP (clean,
# with a subdirectory), TOOLS.ZIP (the EICAR test file inside a nested
# archive) and BROKEN.ZIP (cut short).  Used by the demonstration and by the
# install and package tests.  Needs zip.
#
#   sh scripts/lib/demo-uploads.sh DIR
set -e
dir=$1
[ -n "$dir" ] || { echo "usage: demo-uploads.sh DIR" >&2; exit 2; }
src=$(mktemp -d "${TMPDIR:-/tmp}/demo-uploads.XXXXXX")
trap 'rm -rf "$src"' EXIT
mkdir -p "$dir/UPLOADS" "$src/clean/DOCS" "$src/inner" "$src/outer"
uploads=$(cd "$dir/UPLOADS" && pwd)

# The EICAR test string, built in pieces so that this script is no test virus.
printf '%s%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-' 'STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' >"$src/inner/EICAR.COM"

echo "A game that is just what it says." >"$src/clean/README.TXT"
echo "Level data" >"$src/clean/DOCS/LEVELS.DAT"
(cd "$src/clean" && zip -q -r "$uploads/GAME.ZIP" .)
(cd "$src/inner" && zip -q "$src/outer/INNER.ZIP" EICAR.COM)
echo "Nothing to see here." >"$src/outer/NOTES.TXT"
(cd "$src/outer" && zip -q "$uploads/TOOLS.ZIP" NOTES.TXT INNER.ZIP)
head -c 300 "$uploads/GAME.ZIP" >"$uploads/BROKEN.ZIP"
