#!/bin/bash
# Runs some of Tcl's own test files with and without the package Ekvar of a
# build tree and fails when a test that passes without the package does not
# pass with it.  The test files are fetched once into BUILD_DIR/tcl-tests
# (see fetch.sh); the outcomes and logs of the runs go to
# BUILD_DIR/tcl-tests/runs.
#
# Usage: bash tests/tclcore/run.sh BUILD_DIR
# TCLSH names the tclsh of the build's Tcl (default tclsh8.6); the tests
# fetched are those of its release.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
cache=$build/tcl-tests
runs=$cache/runs
tclsh=${TCLSH:-tclsh8.6}
tclVersion=$(echo 'puts [info tclversion]' | "$tclsh")
# Seconds one test file may take; they take well under one each.
fileTimeout=120

# The test files of the commands the package wraps or reaches into.
testFiles="info rename proc namespace upvar uplevel var incr coroutine nre"

# apt-get runs without the preloads of a sanitized build's environment.
pristine=$(env -u LD_PRELOAD bash "$here/fetch.sh" "$cache" "tcl$tclVersion")

# The fetched tests must be those of the tclsh that runs them.
patchlevel=$(echo 'puts [info patchlevel]' | "$tclsh")
case "$(basename "$(dirname "$pristine")")" in
    tcl${tclVersion}_"$patchlevel"*) ;;
    *) echo "run.sh: tests in $pristine do not belong to Tcl $patchlevel" >&2; exit 1 ;;
esac

# A copy of the tests whose files to run start with a `source` of the
# recorder in the place of their first line, a comment (see record.tcl).
prepareTests() {
    local prepared=$1 name
    rm -rf "$prepared"
    cp -r "$pristine" "$prepared"
    for name in $testFiles; do
        if [ "$(head -c 1 "$pristine/$name.test")" != "#" ]; then
            echo "run.sh: $name.test does not start with a comment" >&2
            exit 1
        fi
        { printf 'source {%s} ;#' "$here/record.tcl"; tail -c +2 "$pristine/$name.test"; } >"$prepared/$name.test"
    done
}

# Runs one test file in one mode (plain or ekvar) in the background.
startRun() {
    local name=$1 mode=$2 out=$runs/$1.$2
    local package=()
    [ "$mode" = ekvar ] && package=("$build")
    timeout "$fileTimeout" "$tclsh" "$runs/tests/$name.test" "$out.results" "$out.work" "${package[@]}" \
        >"$out.log" 2>&1 </dev/null &
}

rm -rf "$runs"
mkdir -p "$runs"
prepareTests "$runs/tests"
for name in $testFiles; do
    startRun "$name" plain
    startRun "$name" ekvar
done
# Waits for all of them.  A file that crashes or times out leaves its
# outcomes unfinished, which the comparison reports.
wait

exec "$tclsh" "$here/compare.tcl" "$runs" $testFiles
