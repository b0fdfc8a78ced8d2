#!/bin/sh
# dravnik's cost per archive, over ARCHIVES small archives (default 200),
# against shell loops doing the same work:
#
# 1. Stand-in tools: dravnik against a loop that runs the same stand-in
#    unpacker (unzip) and scanner (looks at its directory only) on each
#    archive and deletes the work directory: dravnik's own cost.
# 2. Real tools: dravnik with the shipped PKUNZIP.EXE and SCAN.EXE on a real
#    clamd (started here, EICAR-only database, stopped by its PID) against a
#    loop that calls unzip and clamdscan on each archive, as a sysop's script
#    would; beside them a loop that runs the shipped tools as dravnik runs
#    them, to tell dravnik's share from the tools'.
# 3. Mixed kinds: uploads of ZIP, 7z and tar.gz in turn (each under a *.ZIP
#    name, as a test directory takes them; dravnik goes by their bytes), the
#    same dravnik run against a loop of `bsdtar -xf` and clamdscan per
#    upload; beside them one `dravnik /FILE:` per upload, as a BBS calls it
#    (its clock at a million ticks a second, so that its fixed pauses cost
#    nothing here either).
# 4. BBS uploads: one `dravnik /FILE:<host path>` call per upload, as BBS
#    software calls it: the real clock, standard input closed, the shipped
#    tools on the same clamd; against a loop calling unzip and
#    clamdscan --fdpass on each upload.
#
# In 1 to 3 the BIOS clock runs 10000 ticks a second (a million in 3's
# /FILE: calls), so the pauses (66 ticks in a clean run) cost nothing, while
# the ticks themselves stay cheap; 4 runs at the real clock, where every
# pause counts.  Peak memory is dravnik's own (its children not counted).
#
# Goals: dravnik's time per archive within 1.15 times the loop's with the
# stand-ins, at most the loop's (1.0 times) with the real tools and with the
# mixed kinds, within 1.2 times with the BBS uploads; peak resident memory
# below 32 MiB.
#
#   bench/dravnik/run.sh [ARCHIVES [UPLOADS]]   (after building into build/;
#                                                defaults 200 and 20)
set -e
cd "$(dirname "$0")/../.."
bin=$(pwd)/build/bin
archives=${1:-200}
uploads=${2:-20}
drive=$(mktemp -d "${TMPDIR:-/tmp}/dravnik-bench.XXXXXX")
clamd_pid=""
trap 'if [ -n "$clamd_pid" ]; then kill "$clamd_pid" 2>/dev/null; wait "$clamd_pid" 2>/dev/null; fi; rm -rf "$drive"' EXIT
mkdir -p "$drive/UP" "$drive/TOOLS" "$drive/REAL" "$drive/BBS" "$drive/LOOP" "$drive/INCOMING"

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
cp "$bin/tools/PKUNZIP.EXE" "$bin/tools/SCAN.EXE" "$drive/REAL/"

python3 - "$drive/UP" "$archives" "$drive/INCOMING" "$uploads" <<'P'
import os, sys, zipfile
for up, n in ((sys.argv[1], int(sys.argv[2])), (sys.argv[3], int(sys.argv[4]))):
    for i in range(n):
        with zipfile.ZipFile(os.path.join(up, "UP%05d.ZIP" % i), "w") as z:
            z.writestr("README.TXT", "archive %d\n" % i)
            z.writestr("DATA/FILE.DAT", bytes(range(256)) * 8)
P
# The mixed uploads: the same two files, as ZIP, 7z and tar.gz in turn.
mkdir -p "$drive/MIX" "$drive/MIXSRC/DATA"
python3 -c 'import sys; open(sys.argv[1], "wb").write(bytes(range(256)) * 8)' "$drive/MIXSRC/DATA/FILE.DAT"
i=0
while [ $i -lt "$archives" ]; do
    printf 'archive %d\n' $i >"$drive/MIXSRC/README.TXT"
    n=$(printf '%05d' $i)
    case $((i % 3)) in
        0) (cd "$drive/MIXSRC" && bsdtar --format zip -cf "$drive/MIX/UP$n.ZIP" README.TXT DATA) ;;
        1) (cd "$drive/MIXSRC" && 7zz a -t7z -bso0 -bsp0 "$drive/MIX/UP$n.7z" README.TXT DATA >/dev/null &&
            mv "$drive/MIX/UP$n.7z" "$drive/MIX/UP$n.ZIP") ;;
        2) (cd "$drive/MIXSRC" && bsdtar -czf "$drive/MIX/UP$n.ZIP" README.TXT DATA) ;;
    esac
    i=$((i + 1))
done

# Prints "seconds peak-KB" of the command: its time, and the peak resident
# memory of the process itself (sampled from /proc, its children apart).
measure() {
    python3 -c '
import subprocess, sys, time
start = time.monotonic()
p = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
peak = 0
while p.poll() is None:
    try:
        with open("/proc/%d/status" % p.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"): peak = max(peak, int(line.split()[1]))
    except OSError:
        pass
    time.sleep(0.002)
print("%.3f %d" % (time.monotonic() - start, peak))
' "$@"
}

# What dravnik does per archive, written as a shell loop over its own tools.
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
# What BBS software does: dravnik once per upload, by its host path, at the
# real clock, standard input closed.
cat >"$drive/bbs.sh" <<'L'
#!/bin/sh
up=$1; drive=$2; bin=$3
cd "$drive/BBS"
for zip in "$up"/*.ZIP; do
    DOS_DRIVE_C="$drive" "$bin/dravnik" "/FILE:$zip" '/SCAN:C:\REAL' <&- >/dev/null 2>&1 ||
        echo "$zip: exit code $?" >>"$drive/bbs.failed"
done
L
# One dravnik per upload, as a BBS calls it; and the same loop with bsdtar.
cat >"$drive/files.sh" <<'L'
#!/bin/sh
up=$1; drive=$2; bin=$3
cd "$drive/BBS" || exit 2
for f in "$up"/*; do
    DOS_DRIVE_C="$drive" DOS_TICK_HZ=1000000 DOS_COLOR=never DOS_SPEAKER=off \
        "$bin/dravnik" "/FILE:$f" '/SCAN:C:\REAL' </dev/null >/dev/null 2>&1
done
L
cat >"$drive/bsdtar.sh" <<'L'
#!/bin/sh
up=$1; work=$2/'QMR.$$$'; conf=$3
for f in "$up"/*; do
    mkdir -p "$work"
    bsdtar -xf "$f" -C "$work" </dev/null || { rm -rf "$work"; continue; }
    clamdscan --config-file="$conf" --fdpass --infected --no-summary "$work" </dev/null
    rm -rf "$work"
done
L
# What a sysop's script does: unzip, then clamdscan over what came out.
cat >"$drive/plain.sh" <<'L'
#!/bin/sh
up=$1; work=$2/'QMR.$$$'; conf=$3
for zip in "$up"/*.ZIP; do
    mkdir -p "$work"
    unzip -qq -o "$zip" -d "$work" </dev/null || { rm -rf "$work"; continue; }
    clamdscan --config-file="$conf" --fdpass --infected --no-summary "$work" </dev/null
    rm -rf "$work"
done
L

best() { printf '%s\n' $1 | sort -n | head -n 1; }
peak_kb=0
note_peak() { [ "$1" -gt "$peak_kb" ] && peak_kb=$1; return 0; }

# measure_dravnik TOOLS [OPTION...]: dravnik over C:\UP (or $TESTED) with the
# tools in C:\TOOLS.
measure_dravnik() {
    tools=$1
    shift
    (cd "$drive/BBS" && DOS_DRIVE_C="$drive" DOS_TICK_HZ=10000 DOS_COLOR=never DOS_SPEAKER=off \
        measure "$bin/dravnik" "/TEST:C:\\${TESTED:-UP}" "/SCAN:C:\\$tools" "$@")
}

# report GOAL TITLE LABEL SECONDS ...: each side per archive and against the
# first one; the last one is dravnik's, held to the goal.
report() {
    python3 - "$archives" "$@" <<'R'
import sys
n, goal, title, rows = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], sys.argv[4:]
rows = [(rows[i], float(rows[i + 1])) for i in range(0, len(rows), 2)]
base = rows[0][1]
print("%s, %d archives" % (title, n))
for label, seconds in rows:
    print("  %-34s %7.2f ms per archive  ratio %5.2f  (%+.2f ms)" %
          (label, 1000 * seconds / n, seconds / base, 1000 * (seconds - base) / n))
ratio = rows[-1][1] / base
print("  goal: dravnik at most %.2f times the first   %s" % (goal, "met" if ratio <= goal else "NOT MET"))
R
}

# Each side runs three times, alternating; the best time of each counts, as
# the machine may be busy with other work.
loop_s=""; dravnik_s=""; scratch_s=""
for round in 1 2 3; do
    set -- $(measure sh "$drive/loop.sh" "$drive/UP" "$drive/LOOP" "$drive/TOOLS")
    loop_s="$loop_s $1"
    set -- $(measure_dravnik TOOLS)
    dravnik_s="$dravnik_s $1"
    note_peak "$2"
    # The same with the work directory away from the archives, as an
    # operator with a scratch drive runs it.
    set -- $(measure_dravnik TOOLS '/WORK:C:\LOOP')
    scratch_s="$scratch_s $1"
    note_peak "$2"
done
report 1.15 "stand-in tools" "shell loop" "$(best "$loop_s")" "dravnik, /WORK: elsewhere" "$(best "$scratch_s")" \
    dravnik "$(best "$dravnik_s")"

# The real tools on a clamd of this bench's own: a socket in the drive, the
# EICAR test signature alone (it loads in a moment), alerts on as SCAN.EXE
# requires.
if ! command -v clamd >/dev/null 2>&1 && [ -x /usr/sbin/clamd ]; then PATH=$PATH:/usr/sbin; fi
missing=""
for program in clamd clamdscan; do
    command -v $program >/dev/null 2>&1 || missing="$missing $program"
done
if [ -n "$missing" ]; then
    echo "real tools: skipped, not installed:$missing (Debian packages clamav-daemon, clamdscan)"
else
    mkdir -p "$drive/clamd/db" "$drive/clamd/tmp"
    eicar() { printf '%s%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-' 'STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'; }
    printf 'EICAR-Test-Dravnik:0:*:%s\n' "$(eicar | od -An -tx1 | tr -d ' \n')" >"$drive/clamd/db/eicar.ndb"
    conf=$drive/clamd/clamd.conf
    cat >"$conf" <<C
LocalSocket $drive/clamd/clamd.sock
DatabaseDirectory $drive/clamd/db
TemporaryDirectory $drive/clamd/tmp
Foreground yes
AlertExceedsMax yes
AlertEncrypted yes
C
    clamd --config-file="$conf" </dev/null >"$drive/clamd/out" 2>&1 &
    clamd_pid=$!
    tries=0
    until clamdscan --config-file="$conf" --ping 1 </dev/null >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ $tries -gt 300 ] || ! kill -0 "$clamd_pid" 2>/dev/null; then
            echo "real tools: clamd did not start:"; cat "$drive/clamd/out"; exit 1
        fi
        sleep 0.1
    done

    export DRAVNIK_CLAMD_CONF="$conf"
    plain_s=""; tools_s=""; real_s=""
    for round in 1 2 3; do
        set -- $(measure sh "$drive/plain.sh" "$drive/UP" "$drive/LOOP" "$conf")
        plain_s="$plain_s $1"
        set -- $(measure sh "$drive/loop.sh" "$drive/UP" "$drive/LOOP" "$drive/REAL")
        tools_s="$tools_s $1"
        set -- $(measure_dravnik REAL)
        real_s="$real_s $1"
        note_peak "$2"
    done
    report 1.0 "real tools on clamd" "unzip + clamdscan loop" "$(best "$plain_s")" \
        "shipped tools in a loop" "$(best "$tools_s")" dravnik "$(best "$real_s")"

    bsdtar_s=""; files_s=""; mixed_s=""
    for round in 1 2 3; do
        set -- $(measure sh "$drive/bsdtar.sh" "$drive/MIX" "$drive/LOOP" "$conf")
        bsdtar_s="$bsdtar_s $1"
        set -- $(measure sh "$drive/files.sh" "$drive/MIX" "$drive" "$bin")
        files_s="$files_s $1"
        set -- $(TESTED=MIX measure_dravnik REAL)
        mixed_s="$mixed_s $1"
        note_peak "$2"
    done
    report 1.0 "mixed kinds (ZIP, 7z, tar.gz) on clamd" "bsdtar + clamdscan loop" "$(best "$bsdtar_s")" \
        "dravnik /FILE: per upload" "$(best "$files_s")" dravnik "$(best "$mixed_s")"

    # One call per upload at the real clock: no DOS_TICK_HZ, input closed.
    plain_s=""; bbs_s=""
    for round in 1 2 3; do
        set -- $(measure sh "$drive/plain.sh" "$drive/INCOMING" "$drive/LOOP" "$conf")
        plain_s="$plain_s $1"
        set -- $(measure sh "$drive/bbs.sh" "$drive/INCOMING" "$drive" "$bin")
        bbs_s="$bbs_s $1"
    done
    # An upload not passed was not measured as BBS software sees it.
    if [ -s "$drive/bbs.failed" ]; then echo "BBS uploads: dravnik did not pass every upload:"; cat "$drive/bbs.failed"; exit 1; fi
    (archives=$uploads
     report 1.2 "BBS uploads, one dravnik /FILE: each, real clock, input closed" \
         "unzip + clamdscan --fdpass loop" "$(best "$plain_s")" "dravnik /FILE: per upload" "$(best "$bbs_s")")
fi
python3 -c 'import sys; kb = int(sys.argv[1]); print("peak memory of dravnik  %.1f MiB (goal: below 32)   %s" % (kb / 1024, "met" if kb < 32 * 1024 else "NOT MET"))' "$peak_kb"
