# Shared by the install and package tests: failing with a message, the
# installed tree's file list, and dravnik run on the demonstration's uploads.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The regular files below a prefix, relative to it, sorted.
installed_files() {
    (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
}

# The /SCAN: value that the README and dravnik(1) give for the adapters the
# package installs in /usr/libexec/dravnik, as the default drive mapping
# shows that directory.
documented_scan='/SCAN:C:\USR\LIBEXEC\DRAVNIK'

# check_demo_run DRAVNIK DATABASE DIR PREFIX SCAN [NAME=VALUE...]
# Makes the demonstration's uploads in DIR/UPLOADS, runs DRAVNIK there with
# the EICAR-only DATABASE (DIR is the current directory, whose DOS name is
# PREFIX, for example D:\) and the SCAN option, and checks the outcome: the
# clean archive passed, the virus in the nested archive found, the damaged
# archive not tested, exit status 1, the work directory gone.
check_demo_run() {
    dravnik=$1 database=$2 dir=$3 prefix=$4 scan=$5
    shift 5
    rm -rf "$dir/UPLOADS" "$dir/Dravnik.LOG" "$dir/out"
    sh "$source/scripts/lib/demo-uploads.sh" "$dir"
    status=0
    # A key waiting ends the siren of the suspected-virus box at once.
    (cd "$dir" && printf ' ' | env DOS_TICK_HZ=2000 DOS_COLOR=never DOS_SPEAKER=off \
        DRAVNIK_CLAMAV_DB="$database" "$@" timeout 300 "$dravnik" "/TEST:${prefix}UPLOADS" "$scan") \
        >"$dir/out" 2>&1 || status=$?
    [ "$status" = 1 ] || { cat "$dir/out" >&2; fail "$dravnik $scan: exit status $status, not 1"; }
    grep -qF "PASSED VIRUS TEST, COMPLETE FILE - ${prefix}UPLOADS\\GAME.ZIP" "$dir/out" ||
        { cat "$dir/out" >&2; fail "$dravnik $scan: GAME.ZIP did not pass"; }
    grep -qF "VIRUS DETECTED IN Main Zip: ${prefix}UPLOADS\\TOOLS.ZIP" "$dir/Dravnik.LOG" ||
        { cat "$dir/out" "$dir/Dravnik.LOG" >&2; fail "$dravnik $scan: the virus in TOOLS.ZIP was not found"; }
    grep -qF "Unable to test Main Zip: ${prefix}UPLOADS\\BROKEN.ZIP" "$dir/Dravnik.LOG" ||
        fail "$dravnik $scan: BROKEN.ZIP was not reported"
    [ ! -e "$dir/UPLOADS/QMR.\$\$\$" ] || fail "$dravnik $scan: the work directory was left behind"
}

# The runs see the DOS layer's defaults, whatever the caller's settings are.
for setting in $(env | sed -n 's/^\(DOS_[A-Z_]*\)=.*/\1/p'); do unset "$setting"; done
