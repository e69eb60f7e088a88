#!/bin/sh
# Builds the Windows helper programs of the end-to-end tests straight with the x86_64 cross
# compiler, without CMake, into <repo>/out/x64/e2e/ (or the folder given as $1).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../../out/x64/e2e}
mkdir -p "$out"
cxx=x86_64-w64-mingw32-g++-win32
flags="-static -Os -s -municode -Wall -Wextra -Werror"
build() {
    name=$1
    shift
    $cxx $flags -o "$out/$name.exe" "$here/helpers/$name.cpp" "$@"
}
build watcher -luser32 -lgdi32
build mutex_holder
build idle
build holder
build certs -lcrypt32
build linkinfo -lole32 -luuid -lshell32
build textwin -luser32 -lgdi32
echo "helpers built in $(cd "$out" && pwd)"
