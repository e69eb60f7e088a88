# The guest script of every VM boot: runs the scenarios /x/scenarios lists, one a line as
# "FUNCTION NAME ARCH LANG" (scenarios.sh), in that order.
. /x/lib.sh
. /x/scenarios.sh
say "$(wine --version), $(nproc) processors, $(awk '/MemTotal/{print $2}' /proc/meminfo) kB"
while read -r function name arch lang; do
    [ -n "$function" ] || continue
    timed "scenario-$name" "$function" "$name" "$arch" "$lang"
done </x/scenarios
df -h / /x
say "scenarios done"
