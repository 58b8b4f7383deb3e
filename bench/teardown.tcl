# Memory benchmark: what an interpreter or a thread that used the system
# leaves behind when it ends, ekvar against TclOO.
#
#   tclsh bench/teardown.tcl BUILD_DIR ?-cycles N? ?-warmup N?
#
# For every system and way of ending, a separate child process (this script
# with -child SYSTEM -end END) runs WARMUP cycles (default 50), reads its resident
# set size (VmRSS in /proc/self/status), runs CYCLES more (default 300),
# reads it again and prints the growth in KB per cycle.  In a cycle two
# classes and 20 objects with a destroy method (a destructor for TclOO) are
# made and then end with their interpreter:
#   interp       a child interpreter is deleted
#   thread       a thread of the Thread package ends
#   threadChild  a thread makes and deletes a child interpreter, then ends
# The destroy methods count into a shared variable, and the table shows
# beside each figure the share of them that ran at the end: an end that
# skips them (TclOO runs no destructor in an interpreter being deleted) does
# less work.

set usage "usage: tclsh [info script] BUILD_DIR ?-cycles N? ?-warmup N?"
if {[llength $argv] < 1 || [llength $argv] % 2 == 0} {
    puts stderr $usage
    exit 2
}
set buildDir [file normalize [lindex $argv 0]]
set options [dict merge {-cycles 300 -warmup 50} [lrange $argv 1 end]]

set definitions {
    ekvar {
        load @LIB@ Ekvar
        ::ekvar::Class create ::A
        ::A instproc destroy {} {countDestroy; next}
        ::ekvar::Class create ::B -superclass ::A
        for {set i 0} {$i < 10} {incr i} { ::A create ::a$i; ::B create ::b$i }
    }
    tcloo {
        ::oo::class create ::A { destructor {countDestroy} }
        ::oo::class create ::B { superclass ::A }
        for {set i 0} {$i < 10} {incr i} { ::A create ::a$i; ::B create ::b$i }
    }
}

proc rssKb {} {
    set f [open /proc/self/status]
    set status [read $f]
    close $f
    if {![regexp -line {^VmRSS:\s+(\d+)\s+kB} $status -> kb]} {
        error "no VmRSS in /proc/self/status"
    }
    return $kb
}

proc runChild {system end} {
    global buildDir definitions options
    package require Thread
    set lib [lindex [glob -directory $buildDir "libekvar\[0-9\]*[info sharedlibextension]"] 0]
    set objects [string map [list @LIB@ $lib] [dict get $definitions $system]]
    set inThread [list apply {{objects} {
        proc countDestroy {} {tsv::incr teardown destroyed}
        eval $objects
    }} $objects]
    set inThreadChild [list apply {{objects} {
        interp create c
        c alias countDestroy tsv::incr teardown destroyed
        c eval $objects
        interp delete c
    }} $objects]
    set cycle [dict get {
        interp {
            interp create c
            c alias countDestroy tsv::incr teardown destroyed
            c eval $objects
            interp delete c
        }
        thread { thread::join [thread::create -joinable $inThread] }
        threadChild { thread::join [thread::create -joinable $inThreadChild] }
    } $end]
    set warmup [dict get $options -warmup]
    set cycles [dict get $options -cycles]
    for {set i 0} {$i < $warmup} {incr i} { eval $cycle }
    tsv::set teardown destroyed 0
    set before [rssKb]
    for {set i 0} {$i < $cycles} {incr i} { eval $cycle }
    set after [rssKb]
    puts "kb [expr {double($after - $before) / $cycles}]"
    puts "destroyed [expr {[tsv::get teardown destroyed] / (20.0 * $cycles)}]"
}

if {[dict exists $options -child]} {
    runChild [dict get $options -child] [dict get $options -end]
    exit 0
}

proc measure {system end} {
    global buildDir options
    set cmd [list [info nameofexecutable] [file normalize [info script]] $buildDir \
                 -cycles [dict get $options -cycles] -warmup [dict get $options -warmup] \
                 -child $system -end $end]
    if {[catch {exec {*}$cmd 2>@1} out] || ![regexp -line {^kb (\S+)$} $out -> kb] ||
        ![regexp -line {^destroyed (\S+)$} $out -> share]} {
        lappend ::notes "$system: $end: [lindex [split [string trim $out] \n] 0]"
        return n/a
    }
    format "%.2f (%3.0f%%)" $kb [expr {100 * $share}]
}

set notes {}
puts "KB kept per cycle (share of destroy methods or destructors that ran)"
puts [format "%-40s %14s %14s" "" ekvar TclOO]
puts [string repeat - 70]
foreach {end title} {
    interp      "child interpreter deleted"
    thread      "thread ends"
    threadChild "thread deletes a child interp, ends"
} {
    puts [format "%-40s %14s %14s" $title [measure ekvar $end] [measure tcloo $end]]
}
foreach note $notes {
    puts "n/a: $note"
}
