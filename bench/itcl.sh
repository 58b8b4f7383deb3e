# Sourced by the benchmark scripts: installs itcl (Debian package
# tcl-itcl4) when $tclsh cannot load it; when that fails the benchmarks
# still run and show "n/a" in the itcl column.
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
