#!/bin/bash
# Instructions per call of the Storage=Sdbm methods, counted by callgrind
# inside the method's C function only (the core's dispatch is left out).
#
#   bash bench/store_instructions.sh BUILD_DIR ?COUNT?
#
# Each operation runs twice under callgrind on a database of COUNT pairs
# (default 20000): with no measured calls and with COUNT of them; the
# difference divided by COUNT is the figure.  `get` is `set` with the key
# alone, so both count the function SetMethod.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
count=${2:-20000}
tclsh=${TCLSH:-$(command -v tclsh8.6 || command -v tclsh)}
command -v valgrind >/dev/null || { echo "valgrind is missing" >&2; exit 1; }

instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect="*$2*" \
        "$tclsh" "$here/store_calls.tcl" "$build" "$1" "$count" -calls "$3" 2>&1 |
        awk '/refs:/ { gsub(",", "", $4); print $4 }'
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for op in set get exists unset; do
    case $op in set | get) fn=SetMethod ;; exists) fn=ExistsMethod ;; unset) fn=UnsetMethod ;; esac
    for n in 0 "$count"; do
        instructions "$op" "$fn" "$n" > "$work/$op.$n" &
    done
done
wait
printf "%-8s %12s\n" method instructions
for op in set get exists unset; do
    printf "%-8s %12s\n" "$op" $(( ($(cat "$work/$op.$count") - $(cat "$work/$op.0")) / count ))
done
