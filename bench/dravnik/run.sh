#!/bin/sh
# dravnik's own cost per archive beyond its children's: dravnik over
# ARCHIVES small archives (default 200) against a shell loop that runs the
# same stand-in unpacker and scanner on each and deletes the work directory.
# The BIOS clock runs 10000 ticks a second, so the pauses (66 ticks in a
# clean run) cost nothing, while the ticks themselves stay cheap.
#
# Goals: dravnik's time per archive within 1.5 times the loop's; peak
# resident memory below 32 MiB.
#
#   bench/dravnik/run.sh [ARCHIVES]      (after building into build/)
set -e
cd "$(dirname "$0")/../.."
bin=$(pwd)/build/bin
archives=${1:-200}
drive=$(mktemp -d "${TMPDIR:-/tmp}/dravnik-bench.XXXXXX")
trap 'rm -rf "$drive"' EXIT
mkdir -p "$drive/UP" "$drive/TOOLS" "$drive/BBS" "$drive/LOOP"

# Stand-ins: a real unpack with unzip, a scanner that only looks at its
# directory; both are what either side pays for alike.
cat >"$drive/TOOLS/PKUNZIP.EXE" <<'T'
#!/bin/sh
exec unzip -qq -o "$2" -d "$3" </dev/null >/dev/null 2>&1
T
cat >"$drive/TOOLS/SCAN.EXE" <<'T'
#!/bin/sh
[ -d "$1" ] || exit 2
exit 0
T
chmod +x "$drive/TOOLS/PKUNZIP.EXE" "$drive/TOOLS/SCAN.EXE"

python3 - "$drive/UP" "$archives" <<'P'
import os, sys, zipfile
up, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    with zipfile.ZipFile(os.path.join(up, "UP%05d.ZIP" % i), "w") as z:
        z.writestr("README.TXT", "archive %d\n" % i)
        z.writestr("DATA/FILE.DAT", bytes(range(256)) * 8)
P

measure() {  # prints "seconds peak-KB" of the command (peak of its largest process)
    python3 -c '
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print("%.3f %d" % (time.monotonic() - start, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
' "$@"
}

# What dravnik does per archive, written as a shell loop.
cat >"$drive/loop.sh" <<'L'
#!/bin/sh
up=$1; work=$2/'QMR.$$$'; tools=$3
for zip in "$up"/*.ZIP; do
    mkdir -p "$work"
    "$tools/PKUNZIP.EXE" -d "$zip" "$work" || { rm -rf "$work"; continue; }
    "$tools/SCAN.EXE" "$work" /a /NOMEM
    for d in "$work"/*/; do [ -d "$d" ] && "$tools/SCAN.EXE" "${d%/}" /a /NOMEM; done
    rm -rf "$work"
done
L

# Each side runs three times, alternating; the best time of each counts, as
# the machine may be busy with other work.
loop_s=""; dravnik_s=""; dravnik_kb=0
for round in 1 2 3; do
    set -- $(measure sh "$drive/loop.sh" "$drive/UP" "$drive/LOOP" "$drive/TOOLS")
    loop_s="$loop_s $1"
    set -- $(cd "$drive/BBS" && DOS_DRIVE_C="$drive" DOS_TICK_HZ=10000 DOS_COLOR=never DOS_SPEAKER=off \
             measure "$bin/dravnik" '/TEST:C:\UP' '/SCAN:C:\TOOLS')
    dravnik_s="$dravnik_s $1"
    [ "$2" -gt "$dravnik_kb" ] && dravnik_kb=$2
    # The same with the work directory away from the 200 archives, as an
    # operator with a scratch drive runs it.
    set -- $(cd "$drive/BBS" && DOS_DRIVE_C="$drive" DOS_TICK_HZ=10000 DOS_COLOR=never DOS_SPEAKER=off \
             measure "$bin/dravnik" '/TEST:C:\UP' '/SCAN:C:\TOOLS' '/WORK:C:\LOOP')
    scratch_s="${scratch_s:-} $1"
done
scratch_s=$(printf '%s\n' $scratch_s | sort -n | head -n 1)
loop_s=$(printf '%s\n' $loop_s | sort -n | head -n 1)
dravnik_s=$(printf '%s\n' $dravnik_s | sort -n | head -n 1)

python3 - "$archives" "$loop_s" "$dravnik_s" "$dravnik_kb" "$scratch_s" <<'R'
import sys
n, loop, drav, kb = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
scratch = float(sys.argv[5])
ratio = drav / loop if loop > 0 else float("inf")
print("archives               %d" % n)
print("shell loop per archive %.2f ms" % (1000 * loop / n))
print("dravnik per archive    %.2f ms" % (1000 * drav / n))
print("dravnik's own cost     %.2f ms per archive" % (1000 * (drav - loop) / n))
print("ratio                  %.2f   (goal: at most 1.50)  %s" % (ratio, "met" if ratio <= 1.5 else "NOT MET"))
print("with /WORK: elsewhere  %.2f ms per archive, ratio %.2f" % (1000 * scratch / n, scratch / loop if loop > 0 else 0))
print("peak memory            %.1f MiB (goal: below 32)   %s" % (kb / 1024, "met" if kb < 32 * 1024 else "NOT MET"))
R
