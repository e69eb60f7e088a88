#!/bin/bash
# Makes the emulated machine's disk: Debian 12 (amd64) with its own kernel, which runs 32-bit
# code, and Wine 8 from Debian with both loaders (wine64, and wine32 of the i386 architecture),
# the four display languages' locales, a CJK font, Xvfb and the X tools the wizard scenario
# uses. Writes into OUT (which must not exist yet):
#   root.raw     ext4 image of the root file system (6 GB, sparse)
#   vmlinuz, initrd.img   the guest's kernel and initial RAM disk, taken from it
#   times        the seconds each step took
# The guest's first program is /sbin/dudi-init (guest/init here). The Wine prefixes are made
# afterwards, by a first boot of the image (vm_machine.py).
#
#   make_guest_image.sh OUT PACKAGES
#
# PACKAGES is a folder kept between builds: the .deb files the builds fetched (as debootstrap
# and apt name them; both check each file against the mirror's signed index before they use it)
# and apt's indexes of the mirror, so that a later build downloads only what changed. The root
# file system is made in memory (a tmpfs): dpkg's writes and syncs never reach the disk, only
# the finished image does.
#
# Needs root, debootstrap, e2fsprogs and the mingw-w64 binutils; reaches the Debian mirror the
# host's apt already uses. About 3 minutes on 2 cores with the packages fetched before.
set -euo pipefail
out=$1
packages=$2
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" = 0 ] || { echo "make_guest_image: must run as root" >&2; exit 1; }
[ ! -e "$out" ] || { echo "make_guest_image: $out exists" >&2; exit 1; }

mirror=$( { awk '/^URIs:/{print $2}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true
            awk '$1=="deb"{for(i=2;i<=NF;i++) if ($i ~ /^https?:/) {print $i; break}}' \
                /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
          grep -v -- '-security' | head -n1 || true)
[ -n "$mirror" ] || { echo "make_guest_image: no Debian mirror in /etc/apt" >&2; exit 1; }

mkdir -p "$out" "$packages/debs" "$packages/lists"
root=$out/root
mkdir "$root"
unmount_all() {
    local m
    for m in $(awk -v r="$root" 'index($2, r)==1 {print $2}' /proc/mounts | sort -r); do
        umount "$m" || umount -l "$m"
    done
}
trap unmount_all EXIT
# The whole root file system (about 2.5 GB before the pruning) fits in memory.
mount -t tmpfs -o size=6g,mode=0755 dudi-guest-root "$root"

last=$(date +%s)
current=
times=()
step() {
    local now
    now=$(date +%s)
    [ -z "$current" ] || times+=("$current $((now - last))")
    current=$1
    last=$now
    echo "make_guest_image: $* ($(date +%T))"
}

step debootstrap "bookworm, minbase"
debootstrap --arch=amd64 --variant=minbase --cache-dir="$packages/debs" bookworm "$root" \
    "$mirror" >"$out/debootstrap.log" 2>&1 || { tail -30 "$out/debootstrap.log" >&2; exit 1; }

step packages "kernel, Wine (64- and 32-bit), locales, fonts, X tools"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
# Nothing of the packages' documentation, manuals or translations is unpacked (the guest reads
# none of them); the locales' own definitions stay.
cat >"$root/etc/dpkg/dpkg.cfg.d/guest" <<'EOF'
force-unsafe-io
path-exclude=/usr/share/doc/*
path-exclude=/usr/share/man/*
path-exclude=/usr/share/info/*
path-exclude=/usr/share/locale/*
path-include=/usr/share/locale/locale.alias
EOF
# The kept downloads and indexes, in the places apt uses.
mount --bind "$packages/debs" "$root/var/cache/apt/archives"
mount --bind "$packages/lists" "$root/var/lib/apt/lists"
mount -t proc proc "$root/proc"
# libglib2.0-0:i386's scripts start two i386 helpers, which the host cannot run ("Exec format
# error"); the package configures anyway and Wine does not need them. The initial RAM disk holds
# the modules the guest boots from (virtio disks, ext4), not every driver of the kernel.
chroot "$root" /usr/bin/env DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 /bin/sh -c '
    set -e
    mkdir -p /etc/initramfs-tools/conf.d
    echo MODULES=list >/etc/initramfs-tools/conf.d/dudi-guest
    printf "virtio_pci\nvirtio_blk\next4\n" >>/etc/initramfs-tools/modules
    dpkg --add-architecture i386
    apt-get update
    apt-get install -y --no-install-recommends linux-image-amd64 wine wine64 wine32:i386 \
        locales fonts-wqy-zenhei xvfb xauth x11-apps xdotool procps
    for l in en_US zh_CN zh_TW zh_HK; do
        sed -i "s/^# *\($l.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    done
    locale-gen
    apt-get autoclean' >"$out/chroot-install.log" 2>&1 || { tail -30 "$out/chroot-install.log" >&2; exit 1; }
umount "$root/proc" "$root/var/lib/apt/lists" "$root/var/cache/apt/archives"
rm -f "$root/usr/sbin/policy-rc.d" "$root/etc/dpkg/dpkg.cfg.d/guest"

step prune "strip Wine's Windows libraries, prune"
# A new prefix gets copies of these with their debug information (two thirds of its size);
# without it a prefix copies in a third of the time. Wine loads the same code either way.
for arch in x86_64 i386; do
    tool=x86_64-w64-mingw32-strip
    [ $arch = i386 ] && tool=i686-w64-mingw32-strip
    find "$root/usr/lib" -path "*/wine/$arch-windows/*" -type f \
        \( -name '*.dll' -o -name '*.exe' -o -name '*.drv' -o -name '*.sys' -o -name '*.ocx' \
           -o -name '*.acm' -o -name '*.cpl' -o -name '*.ax' -o -name '*.tlb' \) -print0 |
        xargs -0 -r -P 2 -n 200 "$tool" --strip-debug 2>/dev/null || true
done
kv=$(basename "$(ls -d "$root"/usr/lib/modules/*)")
# What the base system brought before the exclusions above.
rm -rf "$root"/var/lib/apt/lists/* "$root"/var/cache/apt/*.bin "$root"/usr/share/doc/* \
    "$root"/usr/share/man/* "$root"/usr/share/info/*
find "$root/usr/share/locale" -mindepth 1 -maxdepth 1 ! -name locale.alias -exec rm -rf {} +
# The root file system needs no drivers of real hardware.
(cd "$root/usr/lib/modules/$kv/kernel" && rm -rf sound net drivers/gpu drivers/net drivers/media \
    drivers/infiniband drivers/staging drivers/scsi drivers/usb drivers/hid drivers/iio \
    drivers/bluetooth drivers/isdn drivers/mtd drivers/misc drivers/platform drivers/hwmon \
    drivers/edac drivers/video drivers/nvme drivers/md drivers/ata)
chroot "$root" depmod "$kv"
install -m 755 "$here/guest/init" "$root/sbin/dudi-init"
mkdir -p "$root/x"
cp "$root/boot/vmlinuz-$kv" "$out/vmlinuz"
cp "$root/boot/initrd.img-$kv" "$out/initrd.img"

step image "ext4 image"
mke2fs -q -t ext4 -L dudi-guest -E root_owner=0:0 -d "$root" "$out/root.raw" 6G
unmount_all
rmdir "$root"
step done
printf '%s s\n' "${times[@]}" >"$out/times"
