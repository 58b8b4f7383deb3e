#!/bin/bash
# Runs the dispatch and memory benchmarks of ekvar side by side with TclOO
# and itcl, and the XML parse benchmark against tdom.  Usage: bash bench/run.sh BUILD_DIR ?DISPATCH_OPTIONS...?
# (options such as -rounds 20 go to dispatch.tcl).  TCLSH names the tclsh
# to run them (default tclsh8.6; make bench TCL=9.0 sets tclsh9.0).
# itcl (Debian package tcl-itcl4) is installed when tclsh cannot load it; if
# that fails the benchmarks still run and show "n/a" in the itcl column.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
shift || true
tclsh=${TCLSH:-$(command -v tclsh8.6 || command -v tclsh)}

has_itcl() {
    echo 'exit [catch {package require itcl}]' | "$tclsh" >/dev/null 2>&1
}

if ! has_itcl; then
    echo "itcl is missing: installing tcl-itcl4"
    if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get install -y -qq tcl-itcl4 >/dev/null 2>&1 ||
        { $sudo apt-get update -qq && $sudo apt-get install -y -qq tcl-itcl4 >/dev/null; } ||
        echo "could not install tcl-itcl4; the itcl column will be n/a"
fi

status=0
"$tclsh" "$here/dispatch.tcl" "$build" "$@" || status=1
echo
"$tclsh" "$here/memory.tcl" "$build" || status=1

# XML parse throughput against tdom's expat command (Debian package tdom,
# installed for the comparison only; without it the tdom column is n/a).
has_tdom() {
    echo 'exit [catch {package require tdom}]' | "$tclsh" >/dev/null 2>&1
}
if ! has_tdom; then
    echo "tdom is missing: installing tdom"
    if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get install -y -qq tdom >/dev/null 2>&1 ||
        { $sudo apt-get update -qq && $sudo apt-get install -y -qq tdom >/dev/null; } ||
        echo "could not install tdom; the tdom column will be n/a"
fi
echo
"$tclsh" "$here/xml.tcl" "$build" || status=1
# Storage: Storage=Sdbm against Perl's SDBM_File (Debian's perl has it).
echo
"$tclsh" "$here/store.tcl" "$build" || status=1
exit $status
