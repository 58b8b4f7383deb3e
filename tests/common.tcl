# Helpers shared by the test files.  Source it after loading tcltest.

package require Ekvar
namespace import -force ::ekvar::*

namespace eval ::ekvartest {
    variable buildDir $::env(EKVAR_BUILD_DIR)
}

# Runs a script in a fresh tclsh that has the package loaded and ::ekvar::*
# imported; returns a dict with stdout, stderr and the exit code.
proc ::ekvartest::child {script} {
    variable buildDir
    set file [::tcltest::makeFile "" child[incr ::ekvartest::counter].tcl]
    set f [open $file w]
    puts $f [list set ::buildDir $buildDir]
    puts $f [list lappend auto_path $buildDir]
    puts $f {package require Ekvar; namespace import ::ekvar::*}
    puts $f $script
    close $f
    set out [::tcltest::makeFile "" child$::ekvartest::counter.err]
    set chan [open |[list [info nameofexecutable] $file 2> $out] r]
    set stdout [string trimright [read $chan]]
    set exitCode 0
    if {[catch {close $chan} message opts]} {
        set status [dict get $opts -errorcode]
        set exitCode [expr {[lindex $status 0] eq "CHILDSTATUS" ? [lindex $status 2] : 1}]
    }
    set e [open $out]
    set stderr [string trimright [read $e]]
    close $e
    file delete $file $out
    return [dict create stdout $stdout stderr $stderr exit $exitCode]
}

# Destroys the objects a test created, in any order.
proc ::ekvartest::destroyAll {args} {
    foreach o $args {
        if {[::ekvar::Object isobject $o]} { catch {$o destroy} }
    }
}
