#!/bin/sh
# Benchmarks of fendo's drive search.
#
# The wide tree: 2,000 archives of 50 members in 200 directories, searched
# with "fendo NEEDLE.TXT /D" and with what a user would type instead, find
# with one zipinfo per archive piped into grep.  Reports wall time, peak
# memory and the bytes read (rchar) against the archives' total size, and
# fendo's peak memory on a tenth of the tree, which should be the same.
#
# The deep trees: chains of 300 and 1,000 directories and one as deep as the
# host takes a path to its bottom, each directory holding a small file beside
# the next, DEEP.ZIP at the bottom; "fendo FOUND.ME /D" must find its one
# member.  Reports the wall time, the time per directory and, with strace
# (unless COUNT_CALLS=no), the calls to the host per directory.  The cost per
# directory should not grow with the depth beyond what the host's own lookup
# of a longer path adds.
#
# Usage: bench/fendo/run.sh [build-dir [wide|deep]]   (both by default)
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
fendo="$build/bin/fendo"
[ -x "$fendo" ] || { echo "no $fendo: build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

wide_tree() {
    echo "writing the tree ..."
    size=$(python3 "$here/make_tree.py" "$work/tree" 2000 50 200)
    small=$(python3 "$here/make_tree.py" "$work/small" 200 50 20)
    # Read the tree once, so both searches start from a warm page cache.
    cat $(find "$work/tree" -name '*.zip') >/dev/null

    run_fendo="cd '$work/tree' && DOS_DRIVE_C='$work/tree' DOS_COLOR=never DOS_SPEAKER=off setsid -w '$fendo' NEEDLE.TXT /D >'$work/fendo.out' 2>&1"
    run_small="cd '$work/small' && DOS_DRIVE_C='$work/small' DOS_COLOR=never DOS_SPEAKER=off setsid -w '$fendo' NEEDLE.TXT /D >/dev/null 2>&1"
    run_find="find '$work/tree' -name '*.zip' -exec zipinfo -1 {} \\; | grep -F NEEDLE.TXT >'$work/find.out'"

    set -- $(python3 "$here/measure.py" "$run_fendo")
    f_wall=$1 f_mem=$2 f_read=$3
    set -- $(python3 "$here/measure.py" "$run_find")
    p_wall=$1 p_mem=$2 p_read=$3
    set -- $(python3 "$here/measure.py" "$run_small")
    s_mem=$2

    f_found=$(grep -c '   Located NEEDLE.TXT' "$work/fendo.out" || true)
    p_found=$(wc -l <"$work/find.out")
    echo "archives: 2000 x 50 members, $size bytes in all"
    printf '%-28s %12s %12s\n' "" "fendo /D" "find+zipinfo"
    printf '%-28s %12s %12s\n' "wall time (s)" "$f_wall" "$p_wall"
    printf '%-28s %12s %12s\n' "peak memory (KB)" "$f_mem" "$p_mem"
    printf '%-28s %12s %12s\n' "bytes read (rchar)" "$f_read" "$p_read"
    awk -v f="$f_read" -v p="$p_read" -v s="$size" \
        'BEGIN { printf "%-28s %11.2f%% %11.2f%%\n", "rchar / archives'"'"' size", f * 100 / s, p * 100 / s }'
    printf '%-28s %12s %12s\n' "matches found" "$f_found" "$p_found"
    echo "fendo peak memory on 200 archives: $s_mem KB (on 2000: $f_mem KB)"
}

deep_trees() {
    printf '%-8s %10s %12s %12s %14s %8s\n' depth "path" "wall (s)" "ms per dir" "calls per dir" found
    for shape in "300 D" "1000 D" "max d"; do
        set -- $shape
        tree="$work/deep$1"
        set -- $(python3 "$here/make_deep.py" "$tree" "$1" "$2")
        depth=$1 length=$2
        run="cd '$tree' && DOS_DRIVE_C='$tree' DOS_COLOR=never DOS_SPEAKER=off setsid -w '$fendo' FOUND.ME /D </dev/null >'$work/deep.out' 2>&1"
        set -- $(python3 "$here/measure.py" "$run")
        wall=$1
        found=$(grep -c '   Located FOUND.ME' "$work/deep.out" || true)
        calls=-
        if [ "${COUNT_CALLS:-yes}" != no ] && command -v strace >/dev/null 2>&1; then
            strace -f -c -o "$work/calls" sh -c "$run" >/dev/null 2>&1 || true
            calls=$(awk -v d="$depth" '$NF == "total" { printf "%.1f", $(NF-2) / d }' "$work/calls")
        fi
        ms=$(awk -v w="$wall" -v d="$depth" 'BEGIN { printf "%.3f", w * 1000 / d }')
        printf '%-8s %10s %12s %12s %14s %8s\n' "$depth" "$length" "$wall" "$ms" "$calls" "$found"
        rm -rf "$tree"
    done
}

case "${2:-both}" in
wide) wide_tree ;;
deep) deep_trees ;;
*) wide_tree; echo; deep_trees ;;
esac
