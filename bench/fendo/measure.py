#!/usr/bin/env python3
"""Runs one shell command and prints its wall time in seconds, the peak
resident memory of its largest process in KB, and the bytes its read calls
returned (rchar, the whole process tree's, from /proc/self/io after the
children are reaped)."""
import resource
import subprocess
import sys
import time


def rchar():
    with open("/proc/self/io") as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


before = rchar()
start = time.monotonic()
subprocess.run(["sh", "-c", sys.argv[1]], stdin=subprocess.DEVNULL, check=False)
wall = time.monotonic() - start
after = rchar()
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print("%.3f %d %d" % (wall, peak, after - before))
