#!/usr/bin/env python3
"""Writes the benchmark tree: ARCHIVES archives of MEMBERS stored members
(8 to 24 KB, 16 KB on average) spread over DIRS directories; the member
NEEDLE.TXT stands in every 200th archive."""
import os
import random
import sys
import zipfile

root, archives, members, dirs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(1994)
block = rng.randbytes(1 << 16)
total = 0
for a in range(archives):
    d = os.path.join(root, "area%03d" % (a % dirs), "sub%d" % (a % 3))
    os.makedirs(d, exist_ok=True)
    path = os.path.join(d, "pack%04d.zip" % a)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for m in range(members):
            size = rng.randint(8 << 10, 24 << 10)
            start = rng.randint(0, len(block) - size)
            name = "NEEDLE.TXT" if (a % 200 == 7 and m == 25) else "docs/FILE%04d.DAT" % m
            info = zipfile.ZipInfo(name, (1995, 5, 17, 10, 30, 0))
            z.writestr(info, block[start:start + size])
    total += os.path.getsize(path)
print(total)
