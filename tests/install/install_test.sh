#!/bin/sh
# The install tree: `cmake --install` into a temporary DESTDIR with /usr as
# the prefix lays out exactly the listed files with their modes, names no
# directory of its own, and every installed program runs from there, dravnik
# with the installed adapters through the /SCAN: value the documentation
# gives.  A second install under another prefix, moved after installing,
# runs as well: nothing depends on where the tree stands.
#
#   sh install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -eu
build=$1 source=$2 version=$3
. "$source/tests/install/common.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/suite-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
usr="$work/root/usr"
installed_files "$usr" >"$work/files"
diff -u "$source/tests/install/files.txt" "$work/files" || fail "the install tree differs from files.txt"
while read -r f; do
    case $f in bin/* | libexec/*) want=755 ;; *) want=644 ;; esac
    mode=$(stat -c %a "$usr/$f")
    [ "$mode" = "$want" ] || fail "$f has mode $mode, not $want"
done <"$work/files"
if grep -rlF "$work" "$work/root"; then fail "installed files name the DESTDIR"; fi

# Each program from the tree.
for p in dravnik brisel fendo; do
    out=$("$usr/bin/$p" --version)
    [ "$out" = "$p (QUINDARA ZIP suite) $version" ] ||
        fail "$p --version printed: $out"
done
mkdir -p "$work/drive/out"
python3 -c "
import zipfile
with zipfile.ZipFile('$work/drive/SAMPLE.ZIP', 'w', zipfile.ZIP_STORED) as z:
    for i in range(6): z.writestr('PART%d.DAT' % i, bytes(range(256)) * (20 + 30 * i))
"
(cd "$work/drive" && DOS_DRIVE_C="$work/drive" DOS_COLOR=never "$usr/bin/brisel" SAMPLE.ZIP 'c:\out\' -m60000 -n) \
    >"$work/brisel.out" || { cat "$work/brisel.out" >&2; fail "brisel failed"; }
volumes=$(ls "$work/drive/out" | wc -l)
[ "$volumes" -ge 2 ] || fail "brisel made $volumes volumes"
for v in "$work/drive/out"/*; do unzip -tqq "$v" || fail "volume $v is damaged"; done
(cd "$work/drive" && DOS_DRIVE_C="$work/drive" DOS_COLOR=never "$usr/bin/fendo" 'part3.*' </dev/null) \
    >"$work/fendo.out"
grep -q "Located 1 occurences of PART3.\\* in \\*.ZIP files" "$work/fendo.out" ||
    { cat "$work/fendo.out" >&2; fail "fendo did not find PART3.DAT"; }

# dravnik with the installed adapters, C: rooted where / would be: the value
# that the README and the manual page give, exactly.
grep -qF "$documented_scan" "$source/README.md" || fail "README lacks $documented_scan"
MANWIDTH=200 man -l "$usr/share/man/man1/dravnik.1.gz" 2>/dev/null | grep -qF "$documented_scan" ||
    fail "dravnik(1) lacks $documented_scan"
mkdir -p "$work/demo"
database="$usr/share/doc/quindara-zip-suite/examples/eicar.ndb"
check_demo_run "$usr/bin/dravnik" "$database" "$work/demo" 'D:\' "$documented_scan" \
    DOS_DRIVE_C="$work/root" DOS_DRIVE_D="$work/demo"
# The manual page's other recipe: the adapters' directory as a drive of its own.
check_demo_run "$usr/bin/dravnik" "$database" "$work/demo" 'C:\' '/SCAN:T:\' \
    DOS_DRIVE_C="$work/demo" DOS_DRIVE_T="$usr/libexec/dravnik"

# Another prefix, and the tree moved after installing.
cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/moved"
installed_files "$work/moved" | diff -u "$source/tests/install/files.txt" - ||
    fail "the install tree under another prefix differs"
check_demo_run "$work/moved/bin/dravnik" "$work/moved/share/doc/quindara-zip-suite/examples/eicar.ndb" \
    "$work/demo" 'C:\' '/SCAN:T:\' DOS_DRIVE_C="$work/demo" DOS_DRIVE_T="$work/moved/libexec/dravnik"
