# Memory benchmark: bytes per object of ekvar, TclOO and itcl.
#
#   tclsh bench/memory.tcl BUILD_DIR ?-count N?
#
# For every system and scenario a separate child process (this script with
# -child SYSTEM SCENARIO) loads the system, defines the class, reads its
# resident set size (VmRSS in /proc/self/status), creates N objects (default
# 100,000), reads VmRSS again and prints the difference per object.  The
# driver collects the figures into a table.  A system that cannot be loaded,
# or whose child fails, shows "n/a"; the reasons are listed below the table.

set usage "usage: tclsh [info script] BUILD_DIR ?-count N?"
if {[llength $argv] < 1} {
    puts stderr $usage
    exit 2
}
set buildDir [file normalize [lindex $argv 0]]
set auto_path [linsert $auto_path 0 $buildDir]

set systems {ekvar Ekvar tcloo TclOO itcl itcl}

# ---------------------------------------------------------------------------
# Scenarios: for each system the class definition, run before the first
# reading so that only the objects themselves are counted, and optionally a
# check, run on the last object made after the second reading (its name is
# in the variable name), which must return true.
#   empty  objects of a class without variables or constructor
#   vars   objects with three instance variables a, b, c, set at creation
# ---------------------------------------------------------------------------

set scenarios {
    empty {
        title "empty object"
        ekvar { define { ::ekvar::Class create C } }
        tcloo { define { ::oo::class create C } }
        itcl  { define { ::itcl::class C {} } }
    }
    vars {
        title "object with 3 instance variables"
        ekvar {
            define {
                ::ekvar::Class create C
                C instproc init {} { ::ekvar::my instvar a b c; set a 1; set b 2; set c 3 }
            }
            check { expr {[list [$name set a] [$name set b] [$name set c]] eq {1 2 3}} }
        }
        tcloo {
            define {
                ::oo::class create C {
                    constructor {} { my variable a b c; set a 1; set b 2; set c 3 }
                }
            }
            check {
                set ns [info object namespace $name]
                expr {[list [set ${ns}::a] [set ${ns}::b] [set ${ns}::c]] eq {1 2 3}}
            }
        }
        itcl {
            define { ::itcl::class C { variable a 1; variable b 2; variable c 3 } }
            check {
                expr {[list [$name info variable a -value] [$name info variable b -value] \
                           [$name info variable c -value]] eq {1 2 3}}
            }
        }
    }
}

# How each system creates the object named by the variable name.
set createCmd {
    ekvar { C create $name }
    tcloo { C create $name }
    itcl  { C $name }
}

# ---------------------------------------------------------------------------
# Child: one system, one scenario
# ---------------------------------------------------------------------------

proc rssBytes {} {
    set f [open /proc/self/status]
    set status [read $f]
    close $f
    if {![regexp -line {^VmRSS:\s+(\d+)\s+kB} $status -> kb]} {
        error "no VmRSS in /proc/self/status"
    }
    expr {$kb * 1024}
}

proc runChild {sys scenario count} {
    global systems scenarios createCmd
    set version [package require [dict get $systems $sys]]
    set entry [dict get $scenarios $scenario $sys]
    eval [dict get $entry define]
    namespace eval ::m {}
    # The objects are named ::m::o0 ... in a proc, so the names are
    # temporary values that are released (and reused) after each creation;
    # what stays is what the system keeps per object, including its command.
    proc createAll {prefix count} [string map [list @CREATE@ [dict get $createCmd $sys]] {
        for {set i 0} {$i < $count} {incr i} {
            set name ::m::$prefix$i
            @CREATE@
        }
    }]
    # One object before the first reading, so that one-time costs of the
    # first creation (caches, compiled bodies) are not counted.
    createAll first 1

    set before [rssBytes]
    createAll o $count
    set after [rssBytes]

    # The objects are still alive at the second reading; check that they
    # were all made (with the one made before the first reading).
    set made [llength [info commands ::m::*]]
    if {$made != $count + 1} {
        error "expected [expr {$count + 1}] objects in ::m, found $made"
    }
    set name ::m::o[expr {$count - 1}]
    if {[dict exists $entry check]} {
        if {[catch {eval [dict get $entry check]} ok] || !$ok} {
            error "check failed on $name: $ok"
        }
    }
    puts "version $version"
    puts "bytes [expr {double($after - $before) / $count}]"
}

set count 100000
if {[lindex $argv 1] eq "-child"} {
    lassign [lrange $argv 2 end] sys scenario
    set rest [lrange $argv 4 end]
    if {[dict exists $rest -count]} { set count [dict get $rest -count] }
    runChild $sys $scenario $count
    exit 0
}

# ---------------------------------------------------------------------------
# Driver
# ---------------------------------------------------------------------------

set opts [lrange $argv 1 end]
if {[llength $opts] % 2 || [llength [dict remove $opts -count]]} {
    puts stderr $usage
    exit 2
}
if {[dict exists $opts -count]} { set count [dict get $opts -count] }
if {![string is integer -strict $count] || $count < 1} {
    puts stderr $usage
    exit 2
}

proc coreCount {} {
    if {![catch {exec nproc} n]} { return $n }
    return ?
}

# Runs one child; returns {version bytes} or raises an error.  A child that
# printed its figure but then failed on the way out (for example while its
# system tore the objects down at exit) still counts; the failure is noted.
proc measure {sys scenario} {
    global buildDir count notes
    set cmd [list [info nameofexecutable] [file normalize [info script]] $buildDir \
                 -child $sys $scenario -count $count]
    set timeout [auto_execok timeout]
    if {$timeout ne ""} { set cmd [list {*}$timeout 600 {*}$cmd] }
    set failed [catch {exec {*}$cmd 2>@1} out]
    if {![regexp -line {^bytes (\S+)$} $out -> bytes]} {
        error [lindex [split [string trim $out] \n] 0]
    }
    regexp -line {^version (\S+)$} $out -> version
    if {$failed} {
        lappend notes "$sys: $scenario: child failed after measuring:\
                       [lindex [split [string trim $out] \n] end]"
    }
    list $version $bytes
}

set notes {}
set results [dict create]
set versions [dict create]
dict for {scenario def} $scenarios {
    foreach {sys pkg} $systems {
        if {[catch {measure $sys $scenario} r]} {
            lappend notes "$sys: $scenario: $r"
            dict set results $scenario $sys n/a
        } else {
            dict set versions $sys [lindex $r 0]
            dict set results $scenario $sys [lindex $r 1]
        }
    }
}

proc fmtBytes {v} {
    if {[string is double -strict $v]} { return [format %.0f $v] }
    return $v
}
proc fmtRatio {a b} {
    if {[string is double -strict $a] && [string is double -strict $b] && $b > 0} {
        return [format %.2f [expr {$a / $b}]]
    }
    return -
}

set header {}
foreach {sys pkg} $systems {
    set title [dict get {ekvar ekvar tcloo TclOO itcl itcl} $sys]
    lappend header "$title [expr {[dict exists $versions $sys] ? [dict get $versions $sys] : {n/a}}]"
}
puts "Memory benchmark: bytes per object for [format %d $count] objects (VmRSS growth)"
puts "Tcl [info patchlevel], [coreCount] cores; [join $header {, }]"
puts "ekvar from $buildDir"
puts ""
set rowFormat "%-34s %9s %9s %9s %12s"
puts [format $rowFormat scenario ekvar TclOO itcl ekvar/TclOO]
puts [string repeat - 77]
dict for {scenario def} $scenarios {
    set r [dict get $results $scenario]
    puts [format $rowFormat [dict get $def title] \
              [fmtBytes [dict get $r ekvar]] [fmtBytes [dict get $r tcloo]] \
              [fmtBytes [dict get $r itcl]] \
              [fmtRatio [dict get $r ekvar] [dict get $r tcloo]]]
}
puts [string repeat - 77]

set ratio [fmtRatio [dict get $results empty ekvar] [dict get $results empty tcloo]]
puts ""
puts "targets:"
if {$ratio eq "-"} {
    puts "  empty object ekvar/TclOO <= 0.25:  not measured"
} else {
    puts "  empty object ekvar/TclOO <= 0.25:  $ratio ([expr {$ratio <= 0.25 ? "met" : "not met"}])"
}

if {[llength $notes]} {
    puts ""
    puts "not measured:"
    foreach n $notes { puts "  $n" }
}
