#!/bin/sh
# The Debian package on this machine: installed with dpkg -i, dravnik run
# from the installed files on the demonstration's uploads with the default
# drive mapping and the /SCAN: value the documentation gives, the manual
# pages found by man, and removed again with dpkg -r.  Needs root; skipped
# (exit status 77) otherwise, and also when the package or any of its files
# is on the machine already: what the test did not install, it never
# removes.  The machine is left as it was found, also when a step fails or
# the test is stopped; a run killed outright (SIGKILL, as a test runner's
# time-out does) leaves a mark by which the next run knows the installed
# package for its own and removes it.
#
#   sh package_roundtrip_test.sh BUILD_DIR SOURCE_DIR VERSION
set -eu
build=$1 source=$2 version=$3
. "$source/tests/install/common.sh"
package=quindara-zip-suite
skip() {
    echo "SKIP: $*"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "dpkg -i needs root"
deb="$build/package/${package}_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no package $deb (made by the package test)"

# dpkg waits for no one: retried while another dpkg or apt holds its lock.
dpkg_quietly() {
    tries=0
    while ! DEBIAN_FRONTEND=noninteractive dpkg "$@" </dev/null >"$work/dpkg.log" 2>&1; do
        grep -q 'lock' "$work/dpkg.log" && [ "$tries" -lt 60 ] || { cat "$work/dpkg.log" >&2; return 1; }
        tries=$((tries + 1))
        sleep 2
    done
}
status_of() { dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true; }
# The mark: the time dpkg recorded the installed file list, while installed.
mark=/var/tmp/$package-roundtrip.mark
list_time() { stat -c %Y "/var/lib/dpkg/info/$package.list" 2>/dev/null || true; }
remove_package() {
    dpkg_quietly -r "$package" || return 1
    [ -z "$(status_of)" ] || [ "$(status_of)" = not-installed ] || dpkg_quietly --purge "$package" || return 1
    rm -f "$mark"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/suite-roundtrip.XXXXXX")
installed=no
cleanup() {
    code=$?
    trap - EXIT INT TERM HUP
    [ "$installed" = no ] || remove_package || true
    rm -rf "$work"
    exit "$code"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# One round trip at a time on this machine (two build trees, two checkouts):
# the lock is the package database's own directory, so no file is left.
exec 9</var/lib/dpkg
flock -w 300 9 || fail "another round trip held the lock for 5 minutes"

if [ -f "$mark" ]; then
    if [ -n "$(list_time)" ] && [ "$(cat "$mark")" = "$(list_time)" ]; then
        echo "removing the package that a killed round trip left installed"
        remove_package || fail "cannot remove what a killed round trip left"
    fi
    rm -f "$mark"
fi
state=$(status_of)
[ -z "$state" ] || [ "$state" = not-installed ] || skip "$package is on this machine already ($state): left alone"
dpkg-deb -c "$deb" | awk '{ print substr($6, 2) }' | sed 's|/$||' >"$work/paths"
: >"$work/present"
while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
        [ -d "$path" ] || skip "$path is on this machine already: left alone"
        echo "$path" >>"$work/present"
    fi
done <"$work/paths"

installed=yes
# The package whole, also where the machine's dpkg leaves out documentation.
dpkg_quietly --path-include="/usr/share/doc/$package/*" --path-include='/usr/share/man/man1/*' -i "$deb" ||
    fail "dpkg -i $deb failed"
list_time >"$mark"
[ "$(status_of)" = installed ] || fail "$package is $(status_of) after dpkg -i"

for p in dravnik brisel fendo; do
    [ "$("/usr/bin/$p" --version)" = "$p (QUINDARA ZIP suite) $version" ] || fail "/usr/bin/$p --version"
    man -w "$p" | grep -qx "/usr/share/man/man1/$p.1.gz" || fail "man does not find $p(1)"
    [ -z "$(man --warnings "$p" 2>&1 >/dev/null)" ] || fail "$p(1) has warnings"
done
mkdir "$work/demo"
check_demo_run /usr/bin/dravnik "/usr/share/doc/$package/examples/eicar.ndb" "$work/demo" '' "$documented_scan"

dpkg_quietly -r "$package" || fail "dpkg -r failed"
state=$(status_of)
[ -z "$state" ] || [ "$state" = not-installed ] || fail "$package is $state after dpkg -r"
installed=no
rm -f "$mark"
while read -r path; do
    if [ -e "$path" ] && ! grep -qxF "$path" "$work/present"; then fail "$path is left after dpkg -r"; fi
done <"$work/paths"
exit 0
