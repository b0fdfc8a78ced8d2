#!/bin/sh
# brisel: makes a sample archive, splits it into volumes of at most 40000
# bytes without prompting, and lists what each volume holds.
set -e
cd "$(dirname "$0")/../.."
root=$(pwd)
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
mkdir -p "$demo/sample" "$demo/out"
python3 - "$demo/sample" <<'PY'
import os, random, sys
r = random.Random(4)
for i in range(12):
    n = r.choice([3000, 9000, 15000, 24000])
    open(os.path.join(sys.argv[1], "part%02d.dat" % i), "wb").write(bytes(r.getrandbits(8) for _ in range(n)))
PY
(cd "$demo" && zip -q -r SAMPLE.ZIP sample)
echo "== brisel SAMPLE.ZIP c:\\out\\ -m40000 -n"
(cd "$demo" && DOS_DRIVE_C="$demo" DOS_COLOR=never "$root/build/bin/brisel" SAMPLE.ZIP 'c:\out\' -m40000 -n) | tr '\r' '\n' | grep -v '^Loading\|^[0-9]*$'
echo
for v in "$demo"/out/*.ZIP; do
  echo "== $(basename "$v") ($(wc -c <"$v") bytes)"
  unzip -l "$v" | sed -n '4,$p'
done
