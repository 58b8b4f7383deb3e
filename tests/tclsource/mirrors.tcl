# Reads the table of the code's copies of Tcl's logic (core/tclmirrors.txt)
# and finds each mirrored definition in Tcl's sources, reduced to a digest
# of its text without comments and layout.  Sourced by check.tcl, and run
# by hand to print the digests of a source tree:
#
#   tclsh mirrors.tcl TABLE SOURCE_DIR      (SOURCE_DIR from fetch.sh)

namespace eval ::tclmirrors {}

# The table as a dict: supported, a list of {release suite package} (the
# Debian release whose source package has the sources of a Tcl release),
# and rows, a list of dicts with the keys copy, kind, definition (names
# separated by |, the first one present counts), file and checked (a dict
# release -> digest).
proc ::tclmirrors::readTable {path} {
    set f [open $path]
    set lines [split [read $f] \n]
    close $f
    set supported {}
    set rows {}
    foreach line $lines {
        set line [string trim $line]
        if {$line eq "" || [string index $line 0] eq "#"} {
            continue
        }
        if {[lindex $line 0] eq "supported"} {
            if {[llength $line] != 4} {
                error "$path: supported takes release, suite and package: $line"
            }
            lappend supported [lrange $line 1 end]
            continue
        }
        if {[llength $line] < 4} {
            error "$path: row needs copy, kind, definition and file: $line"
        }
        set checked {}
        foreach pair [lrange $line 4 end] {
            if {![regexp {^([0-9][0-9.]*)=([0-9a-f]{16})$} $pair -> release digest]} {
                error "$path: not release=digest: $pair"
            }
            dict set checked $release $digest
        }
        lassign $line copy kind definition file
        if {$kind ni {shortcut copy}} {
            error "$path: kind is shortcut or copy: $line"
        }
        lappend rows [dict create copy $copy kind $kind definition $definition file $file checked $checked]
    }
    return [dict create supported $supported rows $rows]
}

# The text of every definition of NAME in the C source TEXT: a function
# (its name at the start of a line, as Tcl writes definitions, to the
# closing brace at the start of a line), else a macro (all its #defines
# with their continuation lines), else an initialised variable.  Errors
# when there is none.
proc ::tclmirrors::definition {text name} {
    set lines [split $text \n]
    set found {}
    set quoted [regsub -all {[][\\^$.*+?(){}|]} $name {\\&}]
    set n [llength $lines]
    for {set i 0} {$i < $n} {incr i} {
        if {[regexp "^${quoted}\\(" [lindex $lines $i]]} {
            set end [lsearch -start $i -exact $lines "\}"]
            if {$end < 0} {
                error "definition of $name has no end"
            }
            lappend found [join [lrange $lines $i $end] \n]
            set i $end
        }
    }
    if {[llength $found] == 0} {
        for {set i 0} {$i < $n} {incr i} {
            if {[regexp "^#\\s*define\\s+${quoted}(\\(|\\s|$)" [lindex $lines $i]]} {
                set start $i
                while {[string index [lindex $lines $i] end] eq "\\" && $i < $n - 1} {
                    incr i
                }
                lappend found [join [lrange $lines $start $i] \n]
            }
        }
    }
    if {[llength $found] == 0} {
        for {set i 0} {$i < $n} {incr i} {
            if {[regexp "^\[A-Za-z_\]\[A-Za-z_0-9 *\]*\\m${quoted}\\s*(\\\[\\\])?\\s*=" [lindex $lines $i]]} {
                set end [lsearch -start $i -regexp $lines {^\};}]
                if {$end < 0} {
                    error "definition of $name has no end"
                }
                lappend found [join [lrange $lines $i $end] \n]
                set i $end
            }
        }
    }
    if {[llength $found] == 0} {
        error "no definition of $name"
    }
    return [join $found \n]
}

# The text without comments, and without white space but one space between
# two words.
proc ::tclmirrors::normalise {text} {
    regsub -all {/\*.*?\*/} $text " " text
    regsub -all -line {//.*$} $text " " text
    regsub -all {\\\n} $text " " text
    regsub -all {\s+} $text " " text
    regsub -all { (?=[^A-Za-z0-9_])} $text "" text
    regsub -all {([^A-Za-z0-9_]) } $text {\1} text
    return [string trim $text]
}

# The first 16 hexadecimal digits of the SHA-256 of a text.
proc ::tclmirrors::digest {text} {
    set file [file join [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}] tclmirrors.[pid]]
    set f [open $file w]
    fconfigure $f -translation binary -encoding utf-8
    puts -nonewline $f $text
    close $f
    try {
        set sum [lindex [exec sha256sum $file] 0]
    } finally {
        file delete $file
    }
    return [string range $sum 0 15]
}

# The digest of a row's definition in a source tree.
proc ::tclmirrors::digestIn {sourceDir row} {
    set f [open [file join $sourceDir [dict get $row file]]]
    fconfigure $f -encoding iso8859-1
    set text [read $f]
    close $f
    set names [split [dict get $row definition] |]
    foreach name [lrange $names 0 end-1] {
        if {![catch {definition $text $name} found]} {
            return [digest [normalise $found]]
        }
    }
    return [digest [normalise [definition $text [lindex $names end]]]]
}

if {[info exists argv0] && [file normalize $argv0] eq [file normalize [info script]]} {
    lassign $argv table sourceDir
    foreach row [dict get [::tclmirrors::readTable $table] rows] {
        if {[catch {::tclmirrors::digestIn $sourceDir $row} digest]} {
            set digest "($digest)"
        }
        puts [format "%-22s %-30s %s" [dict get $row copy] [dict get $row definition] $digest]
    }
}
