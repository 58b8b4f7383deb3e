#!/bin/bash
# Installs the Debian packages the build and the tests need, when missing.
# The names are those of the running release: the sanitizer and fuzzer
# runtimes are packaged per clang version (libclang-rt-N-dev), N being the
# version of the release's default clang.
set -e
# expect (a Tcl 8.6 program on every release) drives the shell's terminal
# tests whatever Tcl the suite runs on; tcl-tclreadline gives the shell line
# editing (on Debian 13 for Tcl 8.6 and 9.0 alike, on Debian 12 for 8.6).
packages="tcl8.6-dev tcl8.6-doc libexpat1-dev cmake g++ make clang libgtest-dev libbenchmark-dev
          tcl-thread mandoc groff-base expect tcl-tclreadline"
# TCL=9.0 (make's TCL) builds against that Tcl as well: its development package.
case "${TCL:-8.6}" in
    8.6) ;;
    *) packages="$packages tcl$TCL-dev tcl$TCL-thread" ;;
esac
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive

# Prints the clang runtime package of the default clang: that of the
# installed one, else of the archive's candidate (empty when unknown).
clangRuntimePackage() {
    local clang
    clang=$(dpkg-query -W -f='${Depends}' clang 2>/dev/null | grep -o 'clang-[0-9]\+' | head -n 1 || true)
    [ -n "$clang" ] || clang=$(apt-cache depends clang 2>/dev/null | grep -o 'clang-[0-9]\+' | head -n 1 || true)
    [ -z "$clang" ] || echo "libclang-rt-${clang#clang-}-dev"
}

missingPackages() {
    local p
    for p in "$@"; do
        dpkg -s "$p" >/dev/null 2>&1 || echo "$p"
    done
}

runtime=$(clangRuntimePackage)
missing=$(missingPackages $packages $runtime)
[ -z "$missing" ] && [ -n "$runtime" ] && exit 0
$SUDO apt-get update -qq
# Debian 12 has no Tcl 9: say so rather than let apt-get fail on the name.
if [ "${TCL:-8.6}" != 8.6 ] && ! apt-cache show "tcl$TCL-dev" >/dev/null 2>&1; then
    echo "deps.sh: this release offers no Tcl $TCL (no package tcl$TCL-dev); Tcl 9.0 comes with Debian 13" >&2
    exit 1
fi
if [ -z "$runtime" ]; then
    runtime=$(clangRuntimePackage)
    if [ -z "$runtime" ]; then
        echo "deps.sh: the archive offers no clang package" >&2
        exit 1
    fi
    missing="$missing $runtime"
fi
echo "installing:" $missing
$SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
