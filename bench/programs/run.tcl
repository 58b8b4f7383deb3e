# Runs the programs of this directory and prints their times and their
# instruction counts side by side for ekvar, TclOO, itcl and, where a
# program has one, its plain-procedure version.
#
#   tclsh bench/programs/run.tcl BUILD_DIR ?-rounds N? ?-only GLOB? ?-callgrind BOOL? ?-jobs N?
#
# Every program is a file NAME_SYSTEM.tcl run as its own process (see
# common.tcl); it times its work with `clock microseconds` and checks its
# results.  The rounds of a program are interleaved: ekvar, TclOO, itcl,
# proc, ekvar, TclOO, ... (-rounds, default 5), and the table shows the
# median of the rounds and their spread, (max - min) / median.
# With -callgrind true (the default when valgrind is installed) each
# program also runs once under callgrind at a smaller size and once at size
# 0 (the system loaded and the classes defined, nothing run); the
# difference is the figure, -jobs (default 4) of them at a time.  A program
# that fails or gives a wrong result shows "n/a"; the reasons follow the
# tables, and the script then exits with 1.

set here [file dirname [file normalize [info script]]]
set usage "usage: tclsh [info script] BUILD_DIR ?-rounds N? ?-only GLOB? ?-callgrind BOOL? ?-jobs N?"
set options [lrange $argv 1 end]
if {[llength $argv] < 1 || [llength $options] % 2
        || [llength [lsearch -all -inline -not -regexp [dict keys $options] {^-(rounds|only|callgrind|jobs)$}]]} {
    puts stderr $usage
    exit 2
}
set buildDir [file normalize [lindex $argv 0]]
set options [dict merge [dict create -rounds 5 -only * -jobs 4 \
                             -callgrind [expr {[auto_execok valgrind] ne ""}]] $options]
foreach key {-rounds -jobs} {
    if {![string is integer -strict [dict get $options $key]] || [dict get $options $key] < 1} {
        puts stderr $usage
        exit 2
    }
}
if {![string is boolean -strict [dict get $options -callgrind]]} {
    puts stderr $usage
    exit 2
}
set tclsh [info nameofexecutable]

# id, title, size of the timed runs, size of the callgrind runs.
set programs {
    richards  "task scheduler (Richards)"     20   2
    deltablue "constraint solver (DeltaBlue)" 15   2
    bintrees  "binary trees"                  10   7
    orders    "orders (ekvar's features)"     5000 400
}
set systems {ekvar tcloo itcl proc}
set titles {ekvar ekvar tcloo TclOO itcl itcl proc proc}
set notes {}

proc programFile {id sys} { file join $::here ${id}_$sys.tcl }

# Runs one program; answers its time in microseconds or records why not.
proc runOnce {id sys size} {
    if {[catch {exec $::tclsh [programFile $id $sys] $::buildDir $size 2>@1} out]
            || ![regexp {(?n)^ok (\d+)$} $out -> us]} {
        lappend ::notes "$id $sys: [lindex [split $out \n] 0]"
        return ""
    }
    return $us
}

proc median {values} {
    set values [lsort -real $values]
    set n [llength $values]
    if {$n % 2} { return [lindex $values [expr {$n / 2}]] }
    expr {([lindex $values [expr {$n / 2 - 1}]] + [lindex $values [expr {$n / 2}]]) / 2.0}
}

proc ratio {a b} {
    if {[string is double -strict $a] && [string is double -strict $b] && $b > 0} {
        return [format %.2f [expr {double($a) / $b}]]
    }
    return -
}

# Times one program on every system it has in interleaved rounds; answers
# a dict sys -> {median spread}, or n/a for a system whose run failed.
proc timeProgram {id size} {
    set present {}
    foreach sys $::systems {
        if {[file exists [programFile $id $sys]]} { lappend present $sys }
    }
    set times [dict create]
    set failed {}
    for {set r 0} {$r < [dict get $::options -rounds]} {incr r} {
        foreach sys $present {
            if {$sys in $failed} continue
            set us [runOnce $id $sys $size]
            if {$us eq ""} { lappend failed $sys; continue }
            dict lappend times $sys $us
        }
    }
    set results [dict create]
    foreach sys $present {
        if {$sys in $failed} {
            dict set results $sys n/a
            continue
        }
        set values [dict get $times $sys]
        set m [median $values]
        set spread [expr {double([tcl::mathfunc::max {*}$values] - [tcl::mathfunc::min {*}$values]) / $m}]
        dict set results $sys [list $m $spread]
    }
    return $results
}

# Callgrind runs, up to -jobs at once: each is a pipeline whose output
# (valgrind's summary on standard error) is collected until it ends.
proc startCallgrind {key file size} {
    set cmd [list valgrind --tool=callgrind --callgrind-out-file=/dev/null \
                 $::tclsh $file $::buildDir $size 2>@1]
    set chan [open |$cmd r]
    fconfigure $chan -blocking 0
    set ::output($key) ""
    fileevent $chan readable [list readCallgrind $key $chan]
    incr ::running
}
proc readCallgrind {key chan} {
    append ::output($key) [read $chan]
    if {![eof $chan]} return
    fconfigure $chan -blocking 1
    if {[catch {close $chan} msg]} { append ::output($key) "\n$msg" }
    incr ::running -1
}

proc countInstructions {} {
    set queue {}
    foreach {id title - size} $::programs {
        if {![string match [dict get $::options -only] $id]} continue
        foreach sys $::systems {
            set file [programFile $id $sys]
            if {![file exists $file]} continue
            lappend queue [list $id $sys full] $file $size [list $id $sys base] $file 0
        }
    }
    set ::running 0
    foreach {key file size} $queue {
        while {$::running >= [dict get $::options -jobs]} { vwait ::running }
        startCallgrind $key $file $size
    }
    while {$::running > 0} { vwait ::running }
    set counts [dict create]
    foreach {key - -} $queue {
        lassign $key id sys kind
        if {![regexp {(?n)^ok \d+$} $::output($key)]
                || ![regexp {refs:\s+([0-9,]+)} $::output($key) -> refs]} {
            if {![dict exists $counts $id $sys] || [dict get $counts $id $sys] ne "n/a"} {
                lappend ::notes "$id $sys under callgrind ($kind):\
                                 [lindex [split [string trim $::output($key)] \n] end]"
            }
            dict set counts $id $sys n/a
            continue
        }
        if {[dict exists $counts $id $sys] && [dict get $counts $id $sys] eq "n/a"} continue
        dict set counts $id $sys $kind [string map {, {}} $refs]
    }
    dict for {id bySys} $counts {
        dict for {sys c} $bySys {
            if {$c ne "n/a"} {
                dict set counts $id $sys [expr {[dict get $c full] - [dict get $c base]}]
            }
        }
    }
    return $counts
}

proc cellTime {results id sys} {
    if {![dict exists $results $id $sys]} { return - }
    set r [dict get $results $id $sys]
    if {$r eq "n/a"} { return n/a }
    lassign $r m spread
    format "%.0f (%2.0f%%)" [expr {$m / 1000.0}] [expr {$spread * 100}]
}
proc medianOf {results id sys} {
    if {![dict exists $results $id $sys]} { return - }
    lindex [dict get $results $id $sys] 0
}
proc cellCount {counts id sys} {
    if {![dict exists $counts $id $sys]} { return - }
    set c [dict get $counts $id $sys]
    if {$c eq "n/a"} { return n/a }
    format %.1fM [expr {$c / 1e6}]
}
proc countOf {counts id sys} {
    if {![dict exists $counts $id $sys]} { return - }
    dict get $counts $id $sys
}

set versions [list "Tcl [info patchlevel]"]
lappend auto_path $buildDir
foreach {sys pkg} {ekvar Ekvar tcloo TclOO itcl itcl} {
    if {[catch {package require $pkg} v]} { set v n/a }
    lappend versions "[dict get $titles $sys] $v"
}
puts "Programs: [join $versions {, }]; ekvar from $buildDir"
puts ""
set row "%-36s %12s %12s %12s %12s %12s %11s"
puts "ms per run, median of [dict get $options -rounds] interleaved rounds (spread: (max - min) / median)"
puts [format $row program ekvar TclOO itcl proc ekvar/TclOO ekvar/itcl]
puts [string repeat - 114]
flush stdout
set results [dict create]
foreach {id title size -} $programs {
    if {![string match [dict get $options -only] $id]} continue
    dict set results $id [timeProgram $id $size]
    set cells {}
    foreach sys $systems { lappend cells [cellTime $results $id $sys] }
    set e [medianOf $results $id ekvar]
    puts [format $row "$title, $size" {*}$cells \
              [ratio $e [medianOf $results $id tcloo]] [ratio $e [medianOf $results $id itcl]]]
    flush stdout
}

if {[dict get $options -callgrind]} {
    puts ""
    puts "instructions under callgrind at the size shown: the whole process less a run at size 0 (start-up)"
    puts [format $row program ekvar TclOO itcl proc ekvar/TclOO ekvar/itcl]
    puts [string repeat - 114]
    set counts [countInstructions]
    foreach {id title - size} $programs {
        if {![dict exists $counts $id]} continue
        set cells {}
        foreach sys $systems { lappend cells [cellCount $counts $id $sys] }
        set e [countOf $counts $id ekvar]
        puts [format $row "$title, $size" {*}$cells \
                  [ratio $e [countOf $counts $id tcloo]] [ratio $e [countOf $counts $id itcl]]]
    }
}

if {[llength $notes]} {
    puts ""
    puts "failed:"
    foreach n $notes { puts "  $n" }
    exit 1
}
