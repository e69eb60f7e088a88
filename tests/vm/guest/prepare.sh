#!/bin/sh
# The image's first boot: makes the template prefixes every later boot copies, a 64-bit one
# (/opt/dudi/pfx64, where a 32-bit program runs as a WOW64 process) and a 32-bit one
# (/opt/dudi/pfx32, WINEARCH=win32), each with Wine's null graphics driver (a scenario that shows
# windows on Xvfb takes that setting out of its copy). Made under en_US.UTF-8: Wine takes the
# system language from LANG each time a program runs. The two are made at once, one on each of
# the machine's two processors (each prefix has a server of its own).
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
unset DISPLAY
up() { cut -d' ' -f1 /proc/uptime; }
mkdir -p /opt/dudi

# make_prefix ARCH: the prefix, its result in /opt/dudi/made$ARCH
make_prefix() {
    arch=$1
    prefix=/opt/dudi/pfx$arch
    log=/opt/dudi/wineboot$arch.log
    started=$(up)
    echo "making $prefix" >/dev/console
    WINEPREFIX=$prefix WINEARCH=win$arch wineboot -i >$log 2>&1
    code=$?
    WINEPREFIX=$prefix wineserver -w
    WINEPREFIX=$prefix wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >>$log 2>&1
    WINEPREFIX=$prefix wineserver -w
    {
        echo "time prefix$arch $(awk -v s="$started" -v e="$(up)" 'BEGIN{printf "%.1f", e-s}')"
        echo "wineboot$arch exit $code; $(grep -m1 '#arch=' $prefix/system.reg 2>&1)"
    } >/opt/dudi/made$arch
    if [ "$code" = 0 ] && grep -q '#arch=win'$arch $prefix/system.reg; then
        touch $prefix/.template
    fi
    cp $log /x/out/
}

make_prefix 64 &
make_prefix 32 &
wait
cat /opt/dudi/made64 /opt/dudi/made32
rm -f /opt/dudi/made64 /opt/dudi/made32
du -sh /opt/dudi/pfx64 /opt/dudi/pfx32
df -h /
[ -f /opt/dudi/pfx64/.template ] && [ -f /opt/dudi/pfx32/.template ] && touch /x/out/prepared
sync
