#!/bin/sh
# The manual pages as built: man shows each without a warning, and each holds
# what a user looks for in it (every option, every setting of the DOS layer,
# the files written, the exit status).
#
#   sh man_test.sh BUILD_DIR SOURCE_DIR VERSION
set -eu
build=$1 source=$2 version=$3
. "$source/tests/install/common.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/suite-man.XXXXXX")
trap 'rm -rf "$work"' EXIT

layer='DOS_DRIVE_A DOS_DRIVE_Z DOS_COLOR NO_COLOR DOS_CHARSET DOS_TICK_HZ DOS_SPEAKER DOS_EMS DOS_VERSION
user.DOSATTRIB --help --version SYNOPSIS OPTIONS EXAMPLES'
words_dravnik="/TEST: /WORK: /SCAN: /ZIP: /UTIL /NOEMS /ALL /DEBUG PKUNZIP.EXE SCAN.EXE DRAVNIK_CLAMAV_DB
Dravnik.LOG Dravnik.ALL QMR.\$\$\$ DRAVNIK.\$\$\$ eicar.ndb $documented_scan"
words_brisel='-b -m -n C_DIR.CDR NEWZIP00.ZIP'
words_fendo='/D /F /B /S'

for p in dravnik brisel fendo; do
    page="$build/docs/man1/$p.1.gz"
    [ -f "$page" ] || fail "no page $page"
    # As a reader checks it, with every groff warning, and as lintian does.
    man --warnings -l "$page" >/dev/null 2>"$work/warnings"
    man --warnings=w -l "$page" >/dev/null 2>>"$work/warnings"   # every groff warning
    LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" \
        >/dev/null 2>>"$work/warnings"
    [ ! -s "$work/warnings" ] || { cat "$work/warnings" >&2; fail "$p(1) has warnings"; }
    MANWIDTH=200 man -l "$page" 2>/dev/null >"$work/$p.txt"
    eval "words=\$words_$p"
    for w in $layer $words; do
        grep -qF -- "$w" "$work/$p.txt" || fail "$p(1) does not mention $w"
    done
    grep -qF "QUINDARA ZIP suite $version" "$work/$p.txt" ||
        fail "$p(1) does not carry the suite's version"
done
