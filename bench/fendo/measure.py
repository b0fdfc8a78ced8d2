#!/usr/bin/env python3
"""Runs one shell command under GNU time and prints its wall time in
seconds, the peak resident memory of its largest process in KB, and the
bytes its read calls returned (rchar of the whole process tree, from
/proc/self/io once the children are reaped)."""
import os
import subprocess
import sys
import tempfile


def rchar():
    with open("/proc/self/io") as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


# GNU time is the parent of the command, so the peak memory it reports is
# the command's own, not that of this Python process it was forked from.
with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
    before = rchar()
    subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", report.name, "sh", "-c", sys.argv[1]],
                   stdin=subprocess.DEVNULL, check=False)
    after = rchar()
    wall, peak = report.read().split()[-2:]
print("%s %s %d" % (wall, peak, after - before))
