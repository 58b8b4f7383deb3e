# Runs one tcltest file against a build tree and exits with 1 when any of
# its tests failed.  Usage: tclsh run.tcl BUILD_DIR TEST_FILE
lassign $argv buildDir testFile
set argv {}
set auto_path [linsert $auto_path 0 [file normalize $buildDir]]
set ::env(EKVAR_BUILD_DIR) [file normalize $buildDir]
package require tcltest 2
# Each file gets a directory of its own: ctest runs the files in parallel.
set tmpDir [file join [pwd] tmp-[file rootname [file tail $testFile]]]
file mkdir $tmpDir
::tcltest::configure -testdir [file dirname [file normalize $testFile]] \
    -tmpdir $tmpDir -verbose {body error}

set ::ekvarTestReport ""
proc ::tcltest::cleanupTestsHook {} {
    set ::ekvarTestReport $::tcltest::numTests(Failed)
}
source $testFile
if {$::ekvarTestReport eq ""} {
    ::tcltest::cleanupTests
}
exit [expr {$::ekvarTestReport > 0}]
