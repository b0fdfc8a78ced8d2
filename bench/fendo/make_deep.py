#!/usr/bin/env python3
"""Writes a deep tree for the benchmark: DEPTH directories, each the only
entry of the one above it but for a small file, all named NAME, and at the
bottom DEEP.ZIP holding the member FOUND.ME.  With DEPTH "max" the tree goes
as deep as the host takes a path to DEEP.ZIP.  Made through directory
descriptors, so that no path is longer than one name.  Prints the depth and
the length of the host path of DEEP.ZIP."""
import os
import sys
import zipfile

root, depth, name = sys.argv[1], sys.argv[2], sys.argv[3]
bottom = "DEEP.ZIP"
if depth == "max":
    # PATH_MAX counts the closing NUL.
    room = os.pathconf(root, "PC_PATH_MAX") - 1 - len(os.path.abspath(root)) - len("/" + bottom)
    depth = room // (len(name) + 1)
depth = int(depth)
os.makedirs(root, exist_ok=True)
fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
for _ in range(depth):
    with open("NOTE.TXT", "w", opener=lambda p, f: os.open(p, f, dir_fd=fd)) as note:
        note.write("a file beside the directory\n")
    os.mkdir(name, dir_fd=fd)
    below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    os.close(fd)
    fd = below
os.fchdir(fd)
with zipfile.ZipFile(bottom, "w") as z:
    z.writestr("FOUND.ME", b"found at the bottom\n")
print(depth, len(os.path.abspath(root)) + depth * (len(name) + 1) + len("/" + bottom))
