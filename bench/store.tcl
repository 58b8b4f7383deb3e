# Storage benchmark: ns per set, get, exists and unset, and per key of
# names, for COUNT pairs in a Storage=Sdbm database, side by side with
# Perl's SDBM_File tied hash doing the same on the same keys and values
# (bench/store.pl).  Handles coordinate through their lock, as always.
# Usage: tclsh bench/store.tcl BUILD_DIR ?-count N? ?-rounds R?
# Each round starts from a new database; the best round counts, and the
# rounds of the two alternate.

set buildDir [file normalize [lindex $argv 0]]
array set options {-count 100000 -rounds 3}
array set options [lrange $argv 1 end]
set count $options(-count)
set rounds $options(-rounds)
set auto_path [linsert $auto_path 0 $buildDir]
package require ekvar::store::sdbm

set here [file dirname [file normalize [info script]]]
set workDir [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] ekvar-store-bench-[pid]]
file mkdir $workDir

proc best {name ns} {
    global best
    if {![info exists best($name)] || $ns < $best($name)} {
        set best($name) $ns
    }
}

proc timeLoop {name count script} {
    set t [clock microseconds]
    uplevel 1 $script
    best $name [expr {([clock microseconds] - $t) * 1000.0 / $count}]
}

# The operations, each in a compiled loop over the same lists of keys and
# values; the results are checked afterwards, so that a broken operation
# is not reported as fast.
proc round {db keys values count} {
    timeLoop set $count {foreach k $keys v $values { $db set $k $v }}
    set got {}
    timeLoop get $count {foreach k $keys { lappend got [$db set $k] }}
    set found 0
    timeLoop exists $count {foreach k $keys { incr found [$db exists $k] }}
    timeLoop names $count {set names [$db names]}
    timeLoop unset $count {foreach k $keys { $db unset $k }}
    if {$got ne $values || $found != $count || [llength $names] != $count || [$db names] ne ""} {
        error "Storage=Sdbm gave wrong results"
    }
}

for {set i 0} {$i < $count} {incr i} {
    lappend keys key$i
    lappend values value$i
}
# One Perl round, whose best figures join those of the earlier rounds;
# answers "" or the reason Perl could not run.
proc perlRound {here workDir count} {
    global perlBest
    set perl [auto_execok perl]
    if {$perl eq ""} {
        return "perl is not installed"
    }
    if {[catch {exec {*}$perl [file join $here store.pl] $workDir $count 1} result]} {
        return "Perl's SDBM_File: [lindex [split $result \n] 0]"
    }
    dict for {op ns} $result {
        if {![info exists perlBest($op)] || $ns < $perlBest($op)} {
            set perlBest($op) $ns
        }
    }
    return ""
}

# The rounds of both alternate, so that a slow phase of the machine hits
# them alike.
set perlProblem ""
for {set r 1} {$r <= $rounds} {incr r} {
    set base [file join $workDir ekvar$r]
    Storage=Sdbm create db $base
    round db $keys $values $count
    db destroy
    file delete $base.dir $base.pag
    if {$perlProblem eq ""} {
        set perlProblem [perlRound $here $workDir $count]
    }
}
file delete -force $workDir

puts "Storage: ns per operation for $count pairs (names: per key), best of $rounds rounds"
puts ""
puts "| operation | Storage=Sdbm | Perl SDBM_File | ekvar/Perl |"
puts "|---|---|---|---|"
foreach op {set get exists unset names} {
    set ours [format %.0f $best($op)]
    if {[info exists perlBest($op)]} {
        set theirs [format %.0f $perlBest($op)]
        set ratio [format %.2f [expr {$best($op) / $theirs}]]
    } else {
        set theirs n/a
        set ratio n/a
    }
    puts "| $op | $ours | $theirs | $ratio |"
}
if {$perlProblem ne ""} {
    puts "\nn/a: $perlProblem"
}
