#!/bin/bash
# Runs the whole-program benchmarks of this directory for ekvar, TclOO and
# itcl (installing itcl when tclsh cannot load it): times in interleaved
# rounds and instruction counts under callgrind.
#   bash bench/programs/run.sh BUILD_DIR ?options of run.tcl?
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
shift || true
tclsh=${TCLSH:-$(command -v tclsh8.6 || command -v tclsh)}
. "$here/../packages.sh"
ensure_package itcl tcl-itcl4
exec "$tclsh" "$here/run.tcl" "$build" "$@"
