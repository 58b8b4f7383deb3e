#!/bin/bash
# Installs the Debian packages the build and the tests need, when missing.
set -e
packages="tcl8.6-dev tcl8.6-doc libexpat1-dev cmake g++ make clang libclang-rt-14-dev libgtest-dev libbenchmark-dev tcl-thread mandoc expect tcl-tclreadline"
missing=""
for p in $packages; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq $missing >/dev/null
