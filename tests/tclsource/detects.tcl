# The check of the copies of Tcl's logic fails when Tcl's source of a
# mirrored definition changes: a copy of the sources of the last supported
# release with one statement of Tcl_PopCallFrame changed must fail the check
# for the two copies that mirror it there, and for nothing else.
#
# Usage: tclsh detects.tcl TABLE CACHE_DIR

source [file join [file dirname [info script]] check.tcl]
lassign $argv tablePath cache
set table [::tclmirrors::readTable $tablePath]
lassign [lindex [dict get $table supported] end] release suite package
set pristine [::tclmirrors::sourcesOf $cache $release $suite $package {}]

set changed [file join $cache changed-$release]
file delete -force $changed
file copy $pristine $changed
set path [file join $changed generic tclNamesp.c]
set f [open $path]
fconfigure $f -encoding iso8859-1
set text [read $f]
close $f
set before [::tclmirrors::definition $text Tcl_PopCallFrame]
set after [string map {"framePtr->nsPtr = NULL;" "framePtr->nsPtr = NULL; framePtr->level = 0;"} $before]
if {$after eq $before} {
    puts "FAIL: Tcl_PopCallFrame of $release has no statement to change"
    exit 1
}
set f [open $path w]
fconfigure $f -encoding iso8859-1
puts -nonewline $f [string map [list $before $after] $text]
close $f

# The check's report of that release, one line a failure.
set channel [open "|[list [info nameofexecutable] [file join [file dirname [info script]] check.tcl] $tablePath $cache $release=$changed] 2>@1"]
set report [read $channel]
set failed [catch {close $channel}]
file delete -force $changed
set failures [lsearch -all -inline [split $report \n] "FAIL*"]
set expected [list "FAIL $release: NamespaceHold (Tcl_PopCallFrame, generic/tclNamesp.c) differs*" \
                   "FAIL $release: RetargetFrames (Tcl_PopCallFrame, generic/tclNamesp.c) differs*"]
if {!$failed || [llength $failures] != 2 ||
    ![string match [lindex $expected 0] [lindex $failures 0]] || ![string match [lindex $expected 1] [lindex $failures 1]]} {
    puts "FAIL: the check did not report exactly the changed definition:\n$report"
    exit 1
}
puts "the check reports the changed Tcl_PopCallFrame of $release:\n[join $failures \n]"
