#!/usr/bin/env python3
"""Splits the same archives with brisel and with Info-ZIP's zipsplit, and copies
the same bytes with cat (the physical limit), side by side in one run:
wall time, peak memory and volumes, with the ratios.

    python3 bench/brisel/bench.py [--build BUILD_DIR] [--work DIR] [--quick] [--only TEXT]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile


class Stream:
    """A file that cannot seek, as a pipe: zipfile then writes each member's
    sizes in a data descriptor behind its data."""

    def __init__(self, f):
        self.f = f

    def write(self, b):
        return self.f.write(b)

    def flush(self):
        self.f.flush()


def make_archive(path, sizes, streamed=False, names=None, seed=1):
    rng = random.Random(seed)
    block = os.urandom(1 << 20)
    with open(path, "wb") as f, zipfile.ZipFile(Stream(f) if streamed else f, "w", zipfile.ZIP_STORED) as z:
        for i, n in enumerate(sizes):
            start = rng.randrange(0, len(block))
            data = (block[start:] + block)[:n] if n <= len(block) else (block * (n // len(block) + 1))[:n]
            z.writestr(names[i] if names else "m%05d.dat" % i, data)


def workloads(quick):
    rng = random.Random(42)
    scale = 8 if quick else 1
    big = [(1 << 30) // 200 + rng.randrange(-1 << 20, 1 << 20) for _ in range(200 // scale)]
    small = [rng.randrange(500, 3500) for _ in range(20000 // scale)]
    tiny = [rng.randrange(1, 200) for _ in range(60000 // scale)]
    many = [rng.randrange(1, 100) for _ in range(200000 // scale)]
    return [
        ("1 GiB, 200 members, -m 100 MiB", big, 100 << 20, False),
        ("20,000 small members, -m 1 MiB", small, 1 << 20, False),
        ("20,000 small, data descriptors, -m 1 MiB", small, 1 << 20, True),
        ("60,000 tiny members, random sizes, -m 10 MiB", tiny, 10 << 20, False),
        ("60,000 tiny members, sizes ascending, -m 10 MiB", sorted(tiny), 10 << 20, False),
        ("200,000 tiny members, -m 10 MiB", many, 10 << 20, False),
    ]


def measure(cmd, cwd, env=None):
    """Wall time and peak resident memory (KiB) of one command, the memory as
    GNU time reports it (a child of this interpreter would inherit its size)."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.monotonic()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + cmd, cwd=cwd, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.monotonic() - start
        if p.returncode != 0:
            sys.exit("failed (%d): %s\n%s" % (p.returncode, " ".join(cmd), p.stderr.decode(errors="replace")))
        return wall, int(report.read().split()[-1])


def fresh(d):
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "..", "build"))
    ap.add_argument("--work", default=None, help="scratch directory (default: a temporary one)")
    ap.add_argument("--quick", action="store_true", help="an eighth of each workload")
    ap.add_argument("--only", default="", help="only the workloads whose title holds this text")
    a = ap.parse_args()
    brisel = os.path.abspath(os.path.join(a.build, "bin", "brisel"))
    if not os.access(brisel, os.X_OK):
        sys.exit("no %s: build first" % brisel)
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("/usr/bin/time is missing (Debian package time)")
    if not shutil.which("zipsplit"):
        sys.exit("zipsplit is missing (Debian package zip)")
    work = a.work or tempfile.mkdtemp(prefix="brisel-bench-")
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, DOS_DRIVE_C=work, DOS_COLOR="never", DOS_SPEAKER="off")

    rows = []
    for title, sizes, limit, streamed in workloads(a.quick):
        if a.only not in title:
            continue
        src = os.path.join(work, "SRC.ZIP")
        make_archive(src, sizes, streamed)
        out = os.path.join(work, "out")
        # Warm the page cache so that every tool reads from memory alike: from
        # pages filled by reading, as a user's archive is cached, not the small
        # ones that zipfile's many small writes left (scattered reads of those
        # cost a good deal more).
        with open(src, "rb") as f:
            os.fsync(f.fileno())
            os.posix_fadvise(f.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)
        subprocess.run(["cat", src], stdout=subprocess.DEVNULL, check=True)
        commands = {
            "cat": (["sh", "-c", "cat SRC.ZIP > out/COPY.ZIP"], None),
            "brisel": ([brisel, "SRC.ZIP", "c:\\out\\", "-m%d" % limit, "-n"], env),
            "zipsplit": (["zipsplit", "-q", "-n", str(limit), "-b", out, src], None),
        }
        res = {}
        # Best of five rounds, the tools taking turns, each starting with
        # the previous output flushed to disk and removed; fifteen where a
        # round is short, since there a busy moment of the machine weighs
        # as much as a tool's own time.
        rounds = 5
        r = 0
        while r < rounds:
            r += 1
            for tool, (cmd, tool_env) in commands.items():
                fresh(out)
                os.sync()
                t, m = measure(cmd, work, tool_env)
                v = len([f for f in os.listdir(out) if f.upper().endswith(".ZIP")])
                if tool not in res or t < res[tool][0]:
                    res[tool] = (t, max(m, res.get(tool, (0, 0))[1]), v)
            if r == 1 and max(t for t, _, _ in res.values()) < 0.5:
                rounds = 15
        rows.append((title, os.path.getsize(src), res))
        shutil.rmtree(out)
        os.remove(src)

    print("%-48s %-9s %9s %9s %8s %9s %9s" % ("workload", "tool", "wall s", "peak MiB", "volumes",
                                              "x cat", "x zipsplit"))
    for title, size, res in rows:
        for tool in ("cat", "brisel", "zipsplit"):
            t, m, v = res[tool]
            print("%-48s %-9s %9.3f %9.1f %8d %9.2f %9.2f" % (
                title if tool == "cat" else "", tool, t, m / 1024, v, t / max(res["cat"][0], 1e-6),
                t / max(res["zipsplit"][0], 1e-6)))
        print("%-48s (source %.1f MiB)" % ("", size / (1 << 20)))
    if not a.work:
        shutil.rmtree(work)


main()
