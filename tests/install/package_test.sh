#!/bin/sh
# The Debian package: `cpack -G DEB` makes one .deb, named and versioned as
# the project, with the dependencies the programs and the adapters need, the
# files of the install tree, and no error from lintian.  It stays in
# BUILD_DIR/package for the round trip.
#
#   sh package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -eu
build=$1 source=$2 version=$3
. "$source/tests/install/common.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/suite-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

rm -f "$build/package"/*.deb
cpack -G DEB --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
set -- "$build/package"/*.deb
[ $# = 1 ] && [ -f "$1" ] || fail "cpack made $# packages: $*"
deb=$1
[ "$(basename "$deb")" = "quindara-zip-suite_${version}_$(dpkg --print-architecture).deb" ] ||
    fail "package file named $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quindara-zip-suite ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "package version $(field Version), not $version"
[ "$(dpkg-parsechangelog -l "$source/docs/changelog" -S Version)" = "$version" ] ||
    fail "docs/changelog does not begin with version $version"
# Each relation on its own line, without version constraints.
relations() { field "$1" | tr ',' '\n' | sed 's/([^)]*)//; s/^ *//; s/ *$//' | LC_ALL=C sort; }
# A sanitizer build (the CI's second tree) links the sanitizers' runtimes too.
# The unpacker carries libarchive's readers in itself and needs the
# compression libraries they call.
relations Depends | grep -Ev '^lib(asan|ubsan)[0-9]+$' >"$work/depends"
printf '%s\n' libbz2-1.0 libc6 libgcc-s1 liblz4-1 liblzma5 libnettle8 libstdc++6 libzstd1 zlib1g | diff -u - "$work/depends" || fail "Depends: $(field Depends)"
[ "$(field Recommends)" = "clamav | clamav-daemon" ] || fail "Recommends: $(field Recommends)"

# The same files as the install tree, under /usr, owned by root.
dpkg-deb -c "$deb" | awk '$1 ~ /^-/ { print $6 }' | sed 's|^\./usr/||' | LC_ALL=C sort >"$work/files"
diff -u "$source/tests/install/files.txt" "$work/files" || fail "the package's files differ from files.txt"
dpkg-deb -c "$deb" | awk '$2 != "root/root" { print; bad = 1 } END { exit bad }' || fail "files not owned by root"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"

lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }
grep '^[EW]:' "$work/lintian.log" >&2 && fail "lintian reports warnings"
exit 0
