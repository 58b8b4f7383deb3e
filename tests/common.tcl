# Helpers shared by the test files.  Source it after loading tcltest.

# The build under test: the one named by EKVAR_BUILD_DIR (tests/run.tcl
# sets it), else the build directory beside the tests, where `make build`
# puts it.  A test file run by itself (tclsh tests/FILE.test) keeps its
# temporary files in a directory of its own below that build.
namespace eval ::ekvartest {
    variable testDir [file dirname [file normalize [info script]]]
    if {![info exists ::env(EKVAR_BUILD_DIR)]} {
        set ::env(EKVAR_BUILD_DIR) [file join [file dirname $testDir] build]
    }
    variable buildDir [file normalize $::env(EKVAR_BUILD_DIR)]
    if {![file exists [file join $buildDir pkgIndex.tcl]]} {
        error "no build in $buildDir: run `make build`, or name the build in EKVAR_BUILD_DIR"
    }
    if {[lindex $::auto_path 0] ne $buildDir} {
        set ::auto_path [linsert $::auto_path 0 $buildDir]
    }
    if {[file extension $::argv0] eq ".test"} {
        # Not the directory of the file under ctest (tests/tmp-FILE): tcltest
        # deletes the files that appear in its directory during a run.
        variable tmpDir [file join $buildDir tests standalone tmp-[file rootname [file tail $::argv0]]]
        file mkdir $tmpDir
        # Options on the command line (-match, -verbose ...) come last and win.
        ::tcltest::configure -testdir [file dirname [file normalize $::argv0]] -tmpdir $tmpDir {*}$::argv
    }
}

package require Ekvar
namespace import -force ::ekvar::*

# Tcl's headers, stub library and tclConfig.sh, for the tests that compile
# or install: ctest passes those of the build; by hand, those of the
# running tclsh serve, where Tcl's own configuration says it put them.
namespace eval ::ekvartest {
    variable tclLibDir [tcl::pkgconfig get libdir,install]
    variable tclInclude [expr {[info exists ::env(EKVAR_TCL_INCLUDE)] ? $::env(EKVAR_TCL_INCLUDE)
                               : [tcl::pkgconfig get includedir,install]}]
    variable tclStubLibrary [expr {[info exists ::env(EKVAR_TCL_STUB_LIBRARY)] ? $::env(EKVAR_TCL_STUB_LIBRARY)
                                   : [file join $tclLibDir libtclstub[info tclversion].a]}]
    variable tclConfig [expr {[info exists ::env(EKVAR_TCL_CONFIG)] ? $::env(EKVAR_TCL_CONFIG)
                              : [file join $tclLibDir tcl[info tclversion] tclConfig.sh]}]
}

# After `cmake --install` of the build into PREFIX: the directory that holds
# the installed packages' directories (where Tcl's configuration puts them),
# from the install's manifest.
proc ::ekvartest::installedPackageDir {prefix} {
    variable buildDir
    set f [open [file join $buildDir install_manifest.txt]]
    set files [split [string trim [read $f]] \n]
    close $f
    foreach file $files {
        if {[string match $prefix/* $file] && [file tail $file] eq "pkgIndex.tcl"} {
            return [file dirname [file dirname $file]]
        }
    }
    error "no package index installed under $prefix"
}

# An installed name as a build for the running Tcl gives it: a build for
# Tcl 9 installs beside one for Tcl 8.6, with "tcl9" in front of its package
# directories (kind dir) and the Tcl version after its shell (kind shell).
proc ::ekvartest::installedName {kind name} {
    set major [lindex [split [info tclversion] .] 0]
    if {$major < 9} {
        return $name
    }
    dict get [dict create dir tcl$major$name shell $name[info tclversion]] $kind
}

# The tests are about one build: another copy of the package (an installed
# one found first on auto_path) fails the file at once.
proc ::ekvartest::checkLoadedFromBuild {buildDir} {
    foreach entry [info loaded] {
        lassign $entry file package
        if {$package eq "Ekvar" && [file dirname [file normalize $file]] ne [file normalize $buildDir]} {
            error "the tests loaded $file instead of the build in $buildDir"
        }
    }
}
::ekvartest::checkLoadedFromBuild $::ekvartest::buildDir

# Runs a script in a fresh tclsh that has the package loaded and ::ekvar::*
# imported; returns a dict with stdout, stderr and the exit code.
proc ::ekvartest::child {script} {
    variable buildDir
    set file [::tcltest::makeFile "" child[incr ::ekvartest::counter].tcl]
    set f [open $file w]
    puts $f [list set ::buildDir $buildDir]
    # The build comes first, before any installed copy of the package.
    puts $f "set auto_path \[linsert \$auto_path 0 [list $buildDir]\]"
    puts $f {package require Ekvar; namespace import ::ekvar::*}
    puts $f [list apply [list buildDir [info body ::ekvartest::checkLoadedFromBuild]] $buildDir]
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

# Runs a list of {script expected-message} pairs in the caller's scope and
# answers the pairs that did not fail with exactly that message, each as
# {script code message}; an empty answer means every script failed as
# expected.
proc ::ekvartest::expectErrors {pairs} {
    set bad {}
    foreach {script expected} $pairs {
        set code [catch {uplevel 1 $script} msg]
        if {$code != 1 || $msg ne $expected} {
            lappend bad [list $script $code $msg]
        }
    }
    return $bad
}
