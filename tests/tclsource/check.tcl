# Compares every copy of Tcl's logic in the table (core/tclmirrors.txt)
# with the definition it mirrors in the sources of each supported Tcl
# release, fetched once into CACHE_DIR (fetch.sh).  Fails when a definition
# differs from the digest recorded for a release, when a copy lacks a
# supported release, or when a Debian release now ships another Tcl than
# the table names.  Shortcuts without a release are reported: they are off
# there.  A RELEASE=DIR argument reads that release's sources from DIR.
#
# Usage: tclsh check.tcl TABLE CACHE_DIR ?RELEASE=DIR ...?

source [file join [file dirname [info script]] mirrors.tcl]

proc ::tclmirrors::sourcesOf {cache release suite package overrides} {
    if {[dict exists $overrides $release]} {
        return [dict get $overrides $release]
    }
    set fetch [file join [file dirname [info script]] fetch.sh]
    set dir [exec bash $fetch $cache $suite $package 2>@stderr]
    set f [open [file join $dir .tarball]]
    set tarball [string trim [read $f]]
    close $f
    if {![string match ${package}_$release+* $tarball] && ![string match ${package}_$release.orig* $tarball]} {
        error "$suite's $package is now $tarball, not Tcl $release: check the table against it"
    }
    return $dir
}

proc ::tclmirrors::check {tablePath cache overrides} {
    set table [readTable $tablePath]
    set failures 0
    foreach supported [dict get $table supported] {
        lassign $supported release suite package
        if {[catch {sourcesOf $cache $release $suite $package $overrides} dir]} {
            puts "FAIL $release: $dir"
            incr failures
            continue
        }
        set off {}
        foreach row [dict get $table rows] {
            set what "[dict get $row copy] ([dict get $row definition], [dict get $row file])"
            if {[catch {digestIn $dir $row} digest]} {
                puts "FAIL $release: $what: $digest"
                incr failures
            } elseif {[dict exists $row checked $release]} {
                if {[dict get $row checked $release] ne $digest} {
                    puts "FAIL $release: $what differs from the source checked (now $digest)"
                    incr failures
                }
            } elseif {[dict get $row kind] eq "copy"} {
                puts "FAIL $release: $what was not checked against this release (digest $digest)"
                incr failures
            } elseif {[dict get $row copy] ni $off} {
                lappend off [dict get $row copy]
            }
        }
        puts "$release ($suite $package): [llength [dict get $table rows]] definitions compared[expr {
              [llength $off] ? "; shortcuts off there: [join $off {, }]" : ""}]"
    }
    return $failures
}

if {[file normalize $argv0] eq [file normalize [info script]]} {
    lassign $argv tablePath cache
    set overrides {}
    foreach arg [lrange $argv 2 end] {
        lassign [split $arg =] release dir
        dict set overrides $release $dir
    }
    exit [expr {[::tclmirrors::check $tablePath $cache $overrides] > 0}]
}
