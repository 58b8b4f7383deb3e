# Records the outcome of every test of one of Tcl's own test files, one line
# per test: a Tcl list {outcome name}, outcome being pass, fail or skip.
# Each line is flushed as soon as the test ends, so that a run that crashes
# or exits early still leaves the outcomes of the tests before it; the last
# line is "end" once the file reached its cleanup.
#
# The test file must run as tclsh's main script: several tests of info.test
# check the source lines `info frame` reports, which a file run by `source`
# from another script does not get.  So run.sh puts a `source` of this file
# in the place of the test file's first line, a comment, which keeps every
# line where it was, and runs
#     tclsh PREPARED_TEST_FILE RESULT_FILE WORK_DIR ?EKVAR_BUILD_DIR?
# With EKVAR_BUILD_DIR, the package Ekvar is loaded from there first.  The
# tests run in WORK_DIR, which takes the files they write.
#
# The recorder keeps its state in a namespace under ::tcltest and leaves no
# global variables behind, since the tests list globals and namespaces.

namespace eval ::tcltest::recorder {
    variable out [open [lindex $::argv 0] w]
    fconfigure $out -buffering line
    variable workDir [file normalize [lindex $::argv 1]]
    variable ekvarBuild [lindex $::argv 2]
    variable seen
    array set seen {}
}
set argv {}
set argc 0

if {$::tcltest::recorder::ekvarBuild ne ""} {
    set auto_path [linsert $auto_path 0 [file normalize $::tcltest::recorder::ekvarBuild]]
    package require Ekvar
}

package require tcltest 2.5
namespace import -force ::tcltest::*
file mkdir $::tcltest::recorder::workDir
::tcltest::configure -testdir [file dirname [file normalize [info script]]] \
    -tmpdir $::tcltest::recorder::workDir
cd $::tcltest::recorder::workDir

namespace eval ::tcltest::recorder {
    # The outcome of a test is read from tcltest's own tally: a trace on it
    # sees which count a test raises, and the test's name in the procedure
    # that raises it.  The tests run as they would without the recorder (a
    # procedure wrapping `test` would add a level to `info frame`, an
    # execution trace on it would change the source lines it reports).
    variable kinds {Failed fail Skipped skip Passed pass}

    proc tallied {array element op} {
        variable kinds
        variable last
        variable out
        upvar 1 $array tally
        set now $tally($element)
        set raised [expr {[info exists last($element)] && $now > $last($element)}]
        set last($element) $now
        if {$raised && [dict exists $kinds $element]} {
            puts $out [list [dict get $kinds $element] [uniqueName [uplevel 1 {set name}]]]
        }
    }

    # A name given twice in one file is told apart by its occurrence.
    proc uniqueName {name} {
        variable seen
        if {![info exists seen($name)]} {
            set seen($name) 1
            return $name
        }
        return "$name#[incr seen($name)]"
    }

    variable last
    array set last [array get ::tcltest::numTests]
    # Called by name: `namespace code` would put a frame between the trace
    # and the procedure whose `name` it reads.
    trace add variable ::tcltest::numTests write ::tcltest::recorder::tallied
}

proc ::tcltest::cleanupTestsHook {} {
    puts $::tcltest::recorder::out end
}
