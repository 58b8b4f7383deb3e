# Sourced by the benchmark scripts, with $tclsh set: ensure_package PACKAGE
# DEBIAN_PACKAGE installs the Debian package when $tclsh cannot load the Tcl
# package PACKAGE.  When that fails the benchmarks still run and show "n/a"
# in that system's column.
ensure_package() {
    echo "exit [catch {package require $1}]" | "$tclsh" >/dev/null 2>&1 && return
    echo "$1 is missing: installing $2"
    local sudo=
    if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get install -y -qq "$2" >/dev/null 2>&1 ||
        { $sudo apt-get update -qq && $sudo apt-get install -y -qq "$2" >/dev/null; } ||
        echo "could not install $2; the $1 column will be n/a"
}
