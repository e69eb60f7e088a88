# Shared by the guest scripts of the VM tests (sourced from /x/guest.sh). Results go to /x/out,
# Wine's output to files there, never to the console.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WINEARCH
OUT=/x/out
HELPERS=/x/helpers
up() { cut -d' ' -f1 /proc/uptime; }
say() { echo "$*"; echo "guest: $*" >/dev/console; }

# timed NAME COMMAND...: runs it and prints "time NAME SECONDS"
timed() {
    local _name _start _code
    _name=$1
    shift
    _start=$(up)
    "$@"
    _code=$?
    echo "time $_name $(awk -v s="$_start" -v e="$(up)" 'BEGIN{printf "%.1f", e-s}')"
    return $_code
}

# fresh_prefix ARCH LANG DIR: a copy of the template prefix (ARCH 64 or 32) at DIR, used by
# every Wine call from now on under LANG; its server stays up between programs. Files changed
# after the copy are newer (ctime) than $MARK, which the snapshot hashes.
fresh_prefix() {
    wineserver -k 2>/dev/null
    if [ ! -f /opt/dudi/pfx$1/.template ]; then
        say "no template prefix for $1-bit Windows"
        return 1
    fi
    rm -rf "$3"
    timed copy-prefix cp -a /opt/dudi/pfx$1 "$3"
    export WINEPREFIX=$3 LANG=$2 LC_ALL=$2
    C=$WINEPREFIX/drive_c
    MARK=$WINEPREFIX/.copied
    touch "$MARK"
    sleep 0.1
    wineserver -p
}

# win OUTFILE PROGRAM ARGS...: a Windows program to its end, output into OUTFILE
win() {
    _out=$1
    shift
    wine "$@" >"$_out" 2>&1 </dev/null
}

# exit_code OUTFILE PROGRAM ARGS...: runs PROGRAM through the i686 exit_code.exe helper, which
# writes the whole exit code ("exitcode=N"; wine hands on only its low 8 bits)
exit_code() {
    _out=$1
    shift
    wine "$HELPERS/exit_code.exe" "$@" >"$_out" 2>&1 </dev/null
}

# The Windows programs running, but Wine's own background ones.
busy() {
    ps -eo args= | grep -i '\.exe' | grep -v grep |
        grep -viE '\\(services|winedevice|plugplay|svchost|explorer|rpcss|conhost|wineboot)\.exe'
}

# wait_for SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds; 1 if it has not
# within SECONDS of the guest's clock (not to be nested: the deadline is one variable)
wait_for() {
    _deadline=$(awk -v u="$(up)" -v s="$1" 'BEGIN{print u + s}')
    shift
    until "$@"; do
        awk -v u="$(up)" -v d="$_deadline" 'BEGIN{exit !(u > d)}' && return 1
        sleep 0.2
    done
}

idle() { ! busy >/dev/null; }

# wait_idle SECONDS: until no program of the prefix runs; 1 if some still run then
wait_idle() {
    wait_for "$1" idle && return 0
    busy >"$OUT/still-running.txt"
    return 1
}

# not_running NAME: no program of that file name runs (any case)
not_running() { ! ps -eo args= | grep -v grep | grep -qiF "\\$1"; }

# wait_for_file SECONDS PATH
wait_for_file() { wait_for "$1" test -e "$2"; }

# journal_has NAME...: the stand-ins' journal has a line of each NAME
journal_has() {
    for _n in "$@"; do
        grep -q "^$_n|" "$C/ProgramData/DUDiRezaStandIns/journal.log" 2>/dev/null || return 1
    done
}

# wait_for_journal SECONDS NAME...: until the stand-ins' journal has a line of each NAME
wait_for_journal() {
    _seconds=$1
    shift
    wait_for "$_seconds" journal_has "$@"
}

# snapshot DIR: the prefix's state as the Wine tests compare it (tests/e2e/snapshots.py): its
# registry files as the server writes them when it ends (so every program of the prefix ends
# first: `reg export` of the whole registry would take minutes under emulation), and every file
# and folder of drive C:, with the SHA-256 of each file written since the prefix was copied (the
# others are the template's); and the stand-ins' journal as it stands, to read which programs
# started in between.
snapshot() {
    mkdir -p "$1"
    wineserver -k 2>/dev/null
    wineserver -w
    cp "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" "$1/"
    cp "$C/ProgramData/DUDiRezaStandIns/journal.log" "$1/" 2>/dev/null
    (cd "$C" && find . -mindepth 1 \( -type l -xtype d -printf 'D\t%P\n' -prune \) -o \
        \( -type l -prune \) -o \( -type d -printf 'D\t%P\n' \) -o \
        \( -type f -printf 'F\t%s\t%P\n' \)) >"$1/files.txt"
    (cd "$C" && find . -type f -cnewer "$MARK" -print0 | xargs -0 -r sha256sum) >"$1/hashes.txt"
    wineserver -p
}

# keep_log NAME: the product's log (all runs so far) into $OUT/NAME
keep_log() {
    cp "$C/users/root/Temp/DUDiReza_Setup.log" "$OUT/$1" 2>/dev/null ||
        echo "(no log in $C/users/root/Temp)" >"$OUT/$1"
}

# links DIR [PATH...]: every shortcut of drive C: (or those at the Unix paths given) as the
# shell reads it (linkinfo.exe), in DIR/links.txt
links() {
    _folder=$1
    shift
    if [ $# -gt 0 ]; then
        for _link; do echo "${_link#"$C"/}"; done
    else
        (cd "$C" && find . -name '*.lnk' -printf '%P\n')
    fi | while read -r _link; do
        echo "link=C:\\$(echo "$_link" | tr / '\\')"
        wine "$HELPERS/linkinfo.exe" "C:\\$(echo "$_link" | tr / '\\')" 2>&1 </dev/null
    done >"$_folder/links.txt"
}
