#!/bin/sh
# Builds brisel and runs its benchmark against zipsplit and cat.  Extra
# arguments go to bench.py (--quick, --work DIR, --only TEXT).
set -e
cd "$(dirname "$0")/../.."
cmake -S . -B build >/dev/null
cmake --build build -j8 --target brisel >/dev/null
exec python3 bench/brisel/bench.py --build build "$@"
