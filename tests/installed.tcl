# Helpers of the tests that install the build into a temporary prefix.
# Source it after common.tcl.

namespace eval ::ekvarinstall {
    # ctest passes the cmake the build was configured with; by hand, the
    # one on PATH serves.
    variable cmake [expr {[info exists ::env(EKVAR_CMAKE)] ? $::env(EKVAR_CMAKE) : [auto_execok cmake]}]
    variable tclConfig $::ekvartest::tclConfig
}

# Runs a program and answers its output (stderr included); fails when it
# exits non-zero.  A sanitized build preloads its runtimes into tclsh; the
# tools run without them.
proc ::ekvarinstall::run {args} {
    set saved [array get ::env LD_PRELOAD]
    unset -nocomplain ::env(LD_PRELOAD)
    try {
        return [exec {*}$args 2>@1]
    } finally {
        array set ::env $saved
    }
}

# Installs the build under PREFIX, staged below DESTDIR when one is given,
# and answers the files installed, as they lie on disk.
proc ::ekvarinstall::install {prefix {destdir ""}} {
    variable cmake
    set saved [array get ::env DESTDIR]
    set ::env(DESTDIR) $destdir
    try {
        run {*}$cmake --install $::ekvartest::buildDir --prefix $prefix
    } finally {
        unset ::env(DESTDIR)
        array set ::env $saved
    }
    set f [open [file join $::ekvartest::buildDir install_manifest.txt]]
    set files [lmap file [split [string trim [read $f]] \n] { string cat $destdir $file }]
    close $f
    return $files
}

# Answers the value of each shell variable NAME set by the config script
# FILE, as a dict.
proc ::ekvarinstall::readConfig {file names} {
    set script {. "$0"}
    foreach name $names {
        append script " && printf '%s\\n' \"\$$name\""
    }
    set values [split [run sh -c $script $file] \n]
    set config {}
    foreach name $names value $values {
        dict set config $name $value
    }
    return $config
}
