# Runs every test file of the suite against a build tree, one tclsh per file
# as ctest does, one after the other:
#   tclsh tests/all.tcl ?BUILD_DIR?
# BUILD_DIR defaults to the build directory beside the tests (../build).
# Exits with 1 when a file had failures or could not run.
set testDir [file dirname [file normalize [info script]]]
set buildDir [file normalize [lindex [concat $argv [list [file join [file dirname $testDir] build]]] 0]]
if {![file exists [file join $buildDir pkgIndex.tcl]]} {
    puts stderr "no build in $buildDir: run `make build` or name the build directory"
    exit 2
}
set files [lsort [concat [glob -directory $testDir *.test] [glob -nocomplain -directory $testDir fuzz/*.test]]]
set failing {}
foreach file $files {
    set workDir [file join $buildDir tests]
    file mkdir $workDir
    set runner [list [info nameofexecutable] [file join $testDir run.tcl] $buildDir $file]
    if {[catch {exec -ignorestderr {*}$runner >@ stdout 2>@ stderr} message]} {
        lappend failing [file tail $file]
    }
}
puts "[llength $files] test files, [llength $failing] failing[expr {[llength $failing] ? ": $failing" : ""}]"
exit [expr {[llength $failing] > 0}]
