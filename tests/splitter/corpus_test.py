#!/usr/bin/env python3
"""brisel against Info-ZIP's zipsplit on real archives: the ZIP files that
this machine's packages hold (Java jars, Python wheels, office documents, ZIP
test data of other projects) and those of a few Debian packages fetched with
apt-get download (skipped when they cannot be fetched).  Each archive is split
by both at the same limit: brisel must split every archive that zipsplit
splits, and whatever brisel splits must lose nothing: the members across its
volumes are the source's (name, CRC, sizes), none twice, and unzip tests every
volume clean wherever it tests the source clean.  Every archive that both
Python's zipfile and the suite's reader (LIST, its listing program) read has
the same entries in both, in the same order: name, CRC, sizes and the local
header's offset.

Usage: corpus_test.py BRISEL WORK_DIR LIST
Exits 77 (skipped) when no archive is found at all."""
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import zipfile

# Debian packages with archives of several writers: Go's ZIP test data (Go,
# Info-ZIP, 7-Zip, WinZip, WinRAR, macOS, data descriptors, ZIP64, a prefix,
# trailing junk), a jar, wheels, an OpenDocument file.
PACKAGES = ["golang-1.19-src", "libcommons-lang3-java", "python3-pip-whl", "python3-docutils"]
LOCAL_PATTERNS = ["/usr/share/java/*.jar", "/usr/share/python-wheels/*.whl", "/usr/lib/python3*/**/*.zip",
                  "/usr/lib/python3*/**/*.whl", "/usr/share/**/*.odt", "/usr/share/**/*.epub",
                  "/usr/share/**/*.ods", "/usr/share/**/*.docx", "/usr/share/**/*.xlsx"]
SUFFIXES = (".zip", ".jar", ".whl", ".odt", ".ods", ".epub", ".docx", ".xlsx", ".apk", ".egg")
LARGEST = 64 << 20  # archives above this are left out, to keep the run short
MOST = 250


def fetch(work):
    """The archives inside the Debian packages, fetched once into work/debs."""
    debs = os.path.join(work, "debs")
    unpacked = os.path.join(debs, "unpacked")
    if not os.path.isdir(unpacked):
        os.makedirs(debs, exist_ok=True)
        got = subprocess.run(["apt-get", "download"] + PACKAGES, cwd=debs, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode == 0
        if not got:
            print("could not fetch %s: using this machine's archives only" % " ".join(PACKAGES))
            return []
        os.makedirs(unpacked)
        for deb in glob.glob(os.path.join(debs, "*.deb")):
            subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
    found = []
    for root, _, files in os.walk(unpacked):
        found += [os.path.join(root, f) for f in files if f.lower().endswith(SUFFIXES)]
    return found


def gather(work):
    paths = fetch(work)
    for pattern in LOCAL_PATTERNS:
        paths += glob.glob(pattern, recursive=True)
    seen, archives = set(), []
    for p in sorted(paths):
        if not os.path.isfile(p) or os.path.islink(p) or not 22 <= os.path.getsize(p) <= LARGEST:
            continue
        digest = hashlib.sha1(open(p, "rb").read()).hexdigest()
        if digest not in seen:
            seen.add(digest)
            archives.append(p)
    return archives[:MOST]


def members(path):
    """(name, CRC, compressed size, size) of every member, or None when
    Python's zipfile cannot read the archive."""
    try:
        with zipfile.ZipFile(path) as z:
            return sorted((i.filename, i.CRC, i.compress_size, i.file_size) for i in z.infolist())
    except Exception:
        return None


def tests_clean(path):
    return subprocess.run(["unzip", "-tqq", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          stdin=subprocess.DEVNULL).returncode == 0


def split_limit(path):
    """A limit every member fits in, for both tools."""
    listed = members(path)
    largest = max([m[2] for m in listed], default=0) if listed else os.path.getsize(path)
    return max(1 << 16, 2 * largest + (1 << 18))


def zipfile_entries(path):
    """(name bytes, CRC, compressed size, size, local header offset) of every
    entry in the directory's order, or None when zipfile cannot read it."""
    try:
        with zipfile.ZipFile(path) as z:
            return [(i.orig_filename.encode("utf-8" if i.flag_bits & 0x800 else "cp437"), i.CRC, i.compress_size,
                     i.file_size, i.header_offset) for i in z.infolist()]
    except Exception:
        return None


def reader_entries(lister, path):
    """The same as the suite's reader lists them, or None when it refuses."""
    out = subprocess.run([lister, path], stdout=subprocess.PIPE, check=True).stdout.decode()
    if out.startswith("fault "):
        return None
    entries = []
    for line in out.splitlines():
        name, crc, csize, size, offset = line.split()
        entries.append((b"" if name == "-" else bytes.fromhex(name), int(crc), int(csize), int(size), int(offset)))
    return entries


def compare_entries(lister, path, tally):
    """None when the reader and zipfile agree (or one of them refuses)."""
    want, got = zipfile_entries(path), reader_entries(lister, path)
    if want is None or got is None:
        tally["refused by the reader"] += want is not None and got is None
        return None
    tally["entries compared"] += 1
    if want == got:
        return None
    for w, g in zip(want, got):
        if w != g:
            return "the reader lists %r, zipfile %r" % (g, w)
    return "the reader lists %d entries, zipfile %d" % (len(got), len(want))


def check(brisel, work, path, tally):
    """None when all is well, else what is wrong; counts who split it."""
    src = os.path.join(work, "SRC.ZIP")
    shutil.copyfile(path, src)
    limit = split_limit(src)
    for d in ("outz", "outb"):
        shutil.rmtree(os.path.join(work, d), ignore_errors=True)
        os.makedirs(os.path.join(work, d))
    zipsplit = subprocess.run(["zipsplit", "-q", "-n", str(limit), "-b", os.path.join(work, "outz"), src],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              stdin=subprocess.DEVNULL).returncode == 0
    tally["zipsplit"] += zipsplit
    env = dict(os.environ, DOS_DRIVE_C=work, DOS_COLOR="never", DOS_SPEAKER="off")
    run = subprocess.run([brisel, "SRC.ZIP", "c:\\outb\\", "-m%d" % limit, "-n"], cwd=work, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    if run.returncode != 0:
        if zipsplit:
            return "zipsplit splits it, brisel does not: " + run.stdout.decode(errors="replace")[-300:]
        return None
    tally["brisel"] += 1
    volumes = sorted(glob.glob(os.path.join(work, "outb", "*.ZIP")))
    want = members(src)
    if want is not None:
        got = []
        for v in volumes:
            listed = members(v)
            if listed is None:
                return "zipfile cannot read the volume " + os.path.basename(v)
            got += listed
        if sorted(got) != want:
            return "the members differ"
    if tests_clean(src):
        for v in volumes:
            if not tests_clean(v):
                return "unzip -t fails on " + os.path.basename(v)
    return None


def main():
    brisel, work, lister = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(work, exist_ok=True)
    archives = gather(work)
    if not archives:
        print("no archives found")
        sys.exit(77)
    failed = 0
    tally = {"zipsplit": 0, "brisel": 0, "entries compared": 0, "refused by the reader": 0}
    for path in archives:
        problem = compare_entries(lister, path, tally) or check(brisel, work, path, tally)
        if problem:
            failed += 1
            print("FAILED %s: %s" % (path, problem))
    print("%d archives: zipsplit split %d, brisel %d" % (len(archives), tally["zipsplit"], tally["brisel"]))
    print("entries as zipfile lists them: %d archives compared, %d that zipfile reads refused by the reader" % (
        tally["entries compared"], tally["refused by the reader"]))
    print("%d passed, %d failed" % (len(archives) - failed, failed))
    sys.exit(1 if failed else 0)


main()
