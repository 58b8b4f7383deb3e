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

# Runs a script in a child and answers {exit-code crashed stdout}; crashed
# is 1 when the child did not end by itself (a signal or an abort shows as
# exit code 1 or above 127) or a sanitizer reported.  A script that must
# only survive, whatever it reports, ends with a line of its own on stdout.
proc ::ekvartest::childOutcome {script} {
    set r [child $script]
    set crashed [expr {[dict get $r exit] > 127 || [dict get $r exit] == 1 ||
        [regexp {Segmentation|AddressSanitizer|UndefinedBehaviorSanitizer|runtime error:|panic} \
             [dict get $r stderr]]}]
    if {$crashed} {
        # Show what the child said, to make the failure easy to read.
        puts stderr "child stderr:\n[string range [dict get $r stderr] 0 3000]"
    }
    list [dict get $r exit] $crashed [dict get $r stdout]
}

# Destroys the objects a test created, in any order.
proc ::ekvartest::destroyAll {args} {
    foreach o $args {
        if {[::ekvar::Object isobject $o]} { catch {$o destroy} }
    }
}

# Runs each script of a list of script/expected-message pairs at the
# caller's level; answers the scripts that did not fail with exactly that
# message, each with what it gave instead (empty when all failed as expected).
proc ::ekvartest::errorsOf {pairs} {
    set wrong {}
    foreach {script message} $pairs {
        if {![catch {uplevel 1 $script} actual]} {
            lappend wrong [list $script "no error: $actual"]
        } elseif {$actual ne $message} {
            lappend wrong [list $script $actual]
        }
    }
    return $wrong
}
