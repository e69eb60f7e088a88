#!/bin/sh
# Builds the Windows helper programs of the end-to-end tests straight with the x86_64 cross
# compiler, without CMake: every helpers/*.cpp into <repo>/out/x64/e2e/ (or the folder given as
# $1). The CMake build (helpers/CMakeLists.txt) makes the same programs with the same options.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../../out/x64/e2e}
mkdir -p "$out"
cxx=x86_64-w64-mingw32-g++-win32
libs="-luser32 -lgdi32 -lcrypt32 -lole32 -luuid -lshell32 -ladvapi32"
for source in "$here"/helpers/*.cpp; do
    name=$(basename "$source" .cpp)
    $cxx -static -Os -s -municode -Wall -Wextra -Werror -o "$out/$name.exe" "$source" $libs
done
echo "helpers built in $(cd "$out" && pwd)"
