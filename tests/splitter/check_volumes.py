#!/usr/bin/env python3
"""Checks brisel's volumes against their source archive with Python's zipfile:
every volume opens and tests clean, the members across all volumes are the
source's members exactly (none lost, none twice), and each member's local
record is the source's, byte for byte.  Usage: check_volumes.py SOURCE VOLUME..."""
import struct
import sys
import zipfile


def local_record(raw, offset, csize):
    sig, = struct.unpack_from("<I", raw, offset)
    assert sig == 0x04034B50, "no local header at %d" % offset
    fnlen, eflen = struct.unpack_from("<HH", raw, offset + 26)
    return raw[offset:offset + 30 + fnlen + eflen + csize]


def members(path):
    raw = open(path, "rb").read()
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        assert bad is None, "%s: bad member %s" % (path, bad)
        return [(i.filename, local_record(raw, i.header_offset, i.compress_size), z.read(i))
                for i in z.infolist()]


def main():
    source, volumes = sys.argv[1], sys.argv[2:]
    want = sorted(members(source))
    got = []
    for v in volumes:
        got += members(v)
    got.sort()
    names_want = [m[0] for m in want]
    names_got = [m[0] for m in got]
    assert names_got == names_want, "members differ:\n  lost %s\n  extra %s" % (
        sorted(set(names_want) - set(names_got)), sorted(set(names_got) - set(names_want)))
    for w, g in zip(want, got):
        assert w[1] == g[1], "local record of %s changed" % w[0]
        assert w[2] == g[2], "content of %s changed" % w[0]
    print("%d members in %d volumes" % (len(got), len(volumes)))


main()
