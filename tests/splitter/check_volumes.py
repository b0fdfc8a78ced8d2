#!/usr/bin/env python3
"""Checks brisel's volumes against their source archive with Python's zipfile:
every volume opens and tests clean, the members across all volumes are the
source's members exactly (name, CRC, sizes; none lost, none twice), and each
member's local record is the source's, byte for byte, its data descriptor
included.  Members encrypted with AES (method 99), which zipfile cannot
read, are compared by their bytes alone.

Usage: check_volumes.py [--password P] SOURCE VOLUME..."""
import bisect
import struct
import sys
import zipfile

AES = 99
DESCRIPTOR_FLAG = 0x08


def local_record(raw, info, end):
    """The member's local record: header, name, extra field, data, and the
    data descriptor that follows up to `end`, the next record's start."""
    offset = info.header_offset
    sig, = struct.unpack_from("<I", raw, offset)
    assert sig == 0x04034B50, "no local header at %d" % offset
    fnlen, eflen = struct.unpack_from("<HH", raw, offset + 26)
    data_end = offset + 30 + fnlen + eflen + info.compress_size
    if info.flag_bits & DESCRIPTOR_FLAG:
        data_end = end
    return raw[offset:data_end]


def members(path, password):
    raw = open(path, "rb").read()
    with zipfile.ZipFile(path) as z:
        if password:
            z.setpassword(password.encode())
        infos = z.infolist()
        starts = sorted(i.header_offset for i in infos) + [z.start_dir]
        out = []
        for i in infos:
            end = starts[bisect.bisect_right(starts, i.header_offset)]
            content = None
            if i.compress_type != AES:
                with z.open(i) as f:  # reading to the end checks the CRC
                    content = f.read()
            out.append(((i.filename, i.CRC, i.compress_size, i.file_size), local_record(raw, i, end), content))
        return out


def main():
    args = sys.argv[1:]
    password = None
    if args[:1] == ["--password"]:
        password, args = args[1], args[2:]
    source, volumes = args[0], args[1:]
    want = sorted(members(source, password))
    got = []
    for v in volumes:
        got += members(v, password)
    got.sort()
    keys_want = [m[0] for m in want]
    keys_got = [m[0] for m in got]
    assert keys_got == keys_want, "members differ:\n  lost %s\n  extra %s" % (
        sorted(set(keys_want) - set(keys_got)), sorted(set(keys_got) - set(keys_want)))
    for w, g in zip(want, got):
        assert w[1] == g[1], "local record of %s changed" % w[0][0]
        assert w[2] == g[2], "content of %s changed" % w[0][0]
    print("%d members in %d volumes" % (len(got), len(volumes)))


main()
