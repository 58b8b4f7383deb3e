# Storage benchmark: ns per set, get, exists and unset, and per key of
# names and of a firstkey/nextkey iteration, for COUNT pairs in a
# Storage=Sdbm database, side by side with Perl's SDBM_File tied hash
# doing the same on the same keys and values (bench/store.pl).
# Storage=Sdbm runs three ways: shared (a lock per operation, as several
# writers need), exclusive (open -exclusive: the files held alone) and in
# batches (a shared instance, each loop one `batch`).
# Usage: tclsh bench/store.tcl BUILD_DIR ?-count N? ?-rounds R?
# Each round starts from a new database; the best round counts, and the
# rounds of all alternate.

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

proc best {mode name ns} {
    global best
    if {![info exists best($mode,$name)] || $ns < $best($mode,$name)} {
        set best($mode,$name) $ns
    }
}

# Times a loop; in the mode batch the loop is the script of one batch.
proc timeLoop {mode name count script} {
    if {$mode eq "batch"} {
        set script [list $::db batch $script]
    }
    set t [clock microseconds]
    uplevel 1 $script
    best $mode $name [expr {([clock microseconds] - $t) * 1000.0 / $count}]
}

# The operations, each in a compiled loop over the same lists of keys and
# values; the results are checked afterwards, so that a broken operation
# is not reported as fast.
proc round {mode db keys values count} {
    timeLoop $mode set $count {foreach k $keys v $values { $db set $k $v }}
    set got {}
    timeLoop $mode get $count {foreach k $keys { lappend got [$db set $k] }}
    set found 0
    timeLoop $mode exists $count {foreach k $keys { incr found [$db exists $k] }}
    timeLoop $mode names $count {set names [$db names]}
    set iterated 0
    timeLoop $mode iterate $count {
        for {set k [$db firstkey]} {$k ne ""} {set k [$db nextkey]} { incr iterated }
    }
    timeLoop $mode unset $count {foreach k $keys { $db unset $k }}
    if {$got ne $values || $found != $count || [llength $names] != $count || $iterated != $count
            || [$db names] ne ""} {
        error "Storage=Sdbm ($mode) gave wrong results"
    }
}

for {set i 0} {$i < $count} {incr i} {
    lappend keys key$i
    lappend values value$i
}
# One Perl round, whose best figures join those of the earlier rounds;
# answers "" or the reason Perl could not run.
proc perlRound {here workDir count} {
    global best
    set perl [auto_execok perl]
    if {$perl eq ""} {
        return "perl is not installed"
    }
    if {[catch {exec {*}$perl [file join $here store.pl] $workDir $count 1} result]} {
        return "Perl's SDBM_File: [lindex [split $result \n] 0]"
    }
    dict for {op ns} $result {
        best perl $op $ns
    }
    return ""
}

# The rounds of both alternate, so that a slow phase of the machine hits
# them alike.
set perlProblem ""
set modes {shared exclusive batch}
for {set r 1} {$r <= $rounds} {incr r} {
    foreach mode $modes {
        set base [file join $workDir ekvar$r$mode]
        set db [Storage=Sdbm create db]
        db open $base {*}[expr {$mode eq "exclusive" ? "-exclusive" : ""}]
        round $mode db $keys $values $count
        db destroy
        file delete $base.dir $base.pag
    }
    if {$perlProblem eq ""} {
        set perlProblem [perlRound $here $workDir $count]
    }
}
file delete -force $workDir

puts "Storage: ns per operation for $count pairs (names, iterate: per key), best of $rounds rounds"
puts ""
puts "| operation | shared | exclusive | batch | Perl SDBM_File | shared/Perl | exclusive/Perl | batch/Perl |"
puts "|---|---|---|---|---|---|---|---|"
foreach op {set get exists unset names iterate} {
    set row "| $op"
    foreach mode $modes {
        append row " | [format %.0f $best($mode,$op)]"
    }
    set perl [expr {[info exists best(perl,$op)] ? $best(perl,$op) : ""}]
    append row " | [expr {$perl eq "" ? "n/a" : [format %.0f $perl]}]"
    foreach mode $modes {
        append row " | [expr {$perl eq "" ? "n/a" : [format %.2f [expr {$best($mode,$op) / $perl}]]}]"
    }
    puts "$row |"
}
if {$perlProblem ne ""} {
    puts "\nn/a: $perlProblem"
}
