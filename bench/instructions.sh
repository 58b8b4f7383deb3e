#!/bin/bash
# Instructions per operation of each dispatch scenario, counted by callgrind.
# Unlike times, the counts are the same on every run on the same machine,
# however busy it is, so small changes of the hot paths show.
#
#   bash bench/instructions.sh BUILD_DIR ?GLOB? ?COUNT?
#
# TCLSH names the tclsh to run (default tclsh8.6).
#
# For every scenario whose id matches GLOB (default *) and every system, the
# scenario's loop runs under callgrind twice, 0 and COUNT (default 20000)
# times; the difference divided by COUNT is the figure.  The proc row is the
# plain proc call.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
glob=${2:-*}
count=${3:-20000}
tclsh=${TCLSH:-$(command -v tclsh8.6 || command -v tclsh)}
command -v valgrind >/dev/null || { echo "valgrind is missing" >&2; exit 1; }

# Instructions of one run: system, scenario, loop count.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null \
        "$tclsh" "$here/dispatch.tcl" "$build" -system "$1" -only "$2" -loop "$3" 2>&1 |
        awk '/refs:/ { gsub(",", "", $4); print $4 }'
}

ids=$(sed -n 's/^scenario \([a-z0-9]*\) .*/\1/p' "$here/dispatch.tcl")
systems="ekvar tcloo itcl"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# All runs at once: each is one process, and counts do not depend on load.
slots=$(nproc 2>/dev/null || echo 2)
for id in $ids; do
    case $id in $glob) ;; *) continue ;; esac
    for sys in $systems; do
        for n in 0 "$count"; do
            while [ "$(jobs -r | wc -l)" -ge "$slots" ]; do sleep 0.2; done
            instructions "$sys" "$id" "$n" > "$work/$sys.$id.$n" &
        done
    done
done
wait

per_op() {
    local base full
    base=$(cat "$work/$1.$2.0" 2>/dev/null)
    full=$(cat "$work/$1.$2.$count" 2>/dev/null)
    if [ -z "$base" ] || [ -z "$full" ]; then echo n/a; return; fi
    # A system without the scenario runs no loop: less than one instruction
    # per iteration stays between the two counts.
    local per=$(( (full - base) / count ))
    if [ "$per" -eq 0 ]; then echo -; return; fi
    echo "$per"
}

printf "%-10s %9s %9s %9s %12s\n" scenario ekvar TclOO itcl ekvar/TclOO
for id in $ids; do
    case $id in $glob) ;; *) continue ;; esac
    e=$(per_op ekvar "$id"); o=$(per_op tcloo "$id"); i=$(per_op itcl "$id")
    ratio=-
    if [[ $e =~ ^[0-9]+$ && $o =~ ^[0-9]+$ && $o -gt 0 ]]; then
        ratio=$(awk -v a="$e" -v b="$o" 'BEGIN { printf "%.2f", a / b }')
    fi
    printf "%-10s %9s %9s %9s %12s\n" "$id" "$e" "$o" "$i" "$ratio"
done
