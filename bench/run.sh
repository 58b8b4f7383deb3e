#!/bin/bash
# Runs the dispatch and memory benchmarks of ekvar side by side with TclOO
# and itcl, the XML parse benchmark against tdom, the storage benchmark
# and the whole programs of bench/programs.  Usage: bash bench/run.sh BUILD_DIR ?DISPATCH_OPTIONS...?
# (options such as -rounds 20 go to dispatch.tcl).  TCLSH names the tclsh
# to run them (default tclsh8.6; make bench TCL=9.0 sets tclsh9.0).
# itcl (Debian package tcl-itcl4) is installed when tclsh cannot load it; if
# that fails the benchmarks still run and show "n/a" in the itcl column.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
shift || true
tclsh=${TCLSH:-$(command -v tclsh8.6 || command -v tclsh)}

. "$here/packages.sh"
ensure_package itcl tcl-itcl4

status=0
"$tclsh" "$here/dispatch.tcl" "$build" "$@" || status=1
echo
"$tclsh" "$here/memory.tcl" "$build" || status=1

# XML parse throughput against tdom's expat command (Debian package tdom,
# installed for the comparison only; without it the tdom column is n/a).
ensure_package tdom tdom
echo
"$tclsh" "$here/xml.tcl" "$build" || status=1
# Storage: Storage=Sdbm against Perl's SDBM_File (Debian's perl has it).
echo
"$tclsh" "$here/store.tcl" "$build" || status=1
# Whole object-oriented programs, ported to each system.
echo
bash "$here/programs/run.sh" "$build" || status=1
exit $status
