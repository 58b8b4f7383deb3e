# Prints what the build needs to know of the running tclsh, one item a line:
# whether it was built with threads, its patch level, and the tclConfig.sh
# that describes it (empty when none is found where Tcl installs it).
set libdir [tcl::pkgconfig get libdir,install]
set config ""
foreach candidate [list [file join $libdir tcl[info tclversion] tclConfig.sh] \
                        [file join $libdir tclConfig.sh]] {
    if {[file exists $candidate]} {
        set config $candidate
        break
    }
}
puts [expr {[tcl::pkgconfig get threaded] ? 1 : 0}]
puts [info patchlevel]
puts $config
