# Compares the outcomes record.tcl wrote for Tcl's test files run without
# (NAME.plain.results) and with (NAME.ekvar.results) the package, prints
# what differs and exits with 1 when a test that passes without the package
# does not pass with it, or when a run did not finish.  Tests that do not
# pass without the package are only reported.
#
# Usage: tclsh compare.tcl RUNS_DIR NAME...

# Tests whose outcome may differ, because the package changes what they
# check on purpose: file name, test name and why.  Keep each entry to the
# one test it is about; an entry whose test passes again is reported, to be
# removed.
set exceptions {
}

# The outcomes of one run, a dict of test name to pass, fail or skip, and
# whether the run reached the end of its file.
proc readOutcomes {file} {
    set outcomes {}
    set finished 0
    if {[file exists $file]} {
        set channel [open $file]
        foreach line [split [read $channel] \n] {
            if {$line eq "end"} {
                set finished 1
            } elseif {$line ne ""} {
                dict set outcomes [lindex $line 1] [lindex $line 0]
            }
        }
        close $channel
    }
    return [list $outcomes $finished]
}

proc count {outcomes kind} {
    return [llength [dict keys [dict filter $outcomes value $kind]]]
}

proc exceptionReason {file test} {
    foreach {exceptedFile exceptedTest reason} $::exceptions {
        if {$exceptedFile eq $file && $exceptedTest eq $test} {
            return $reason
        }
    }
    return ""
}

# Compares one file's two runs; returns the number of faults found.
proc compareFile {runs name} {
    set file $name.test
    lassign [readOutcomes [file join $runs $name.plain.results]] plain plainFinished
    lassign [readOutcomes [file join $runs $name.ekvar.results]] ekvar ekvarFinished
    set faults 0
    if {!$plainFinished} {
        puts "$file: the run without the package did not finish (see $runs/$name.plain.log)"
        incr faults
    }
    if {!$ekvarFinished} {
        puts "$file: the run with the package did not finish (see $runs/$name.ekvar.log)"
        incr faults
    }
    dict for {test outcome} $plain {
        set withPackage [expr {[dict exists $ekvar $test] ? [dict get $ekvar $test] : "not run"}]
        if {$outcome ne "pass"} {
            if {$outcome eq "fail"} {
                puts "$file: $test fails without the package too (with it: $withPackage)"
            }
            continue
        }
        set reason [exceptionReason $file $test]
        if {$withPackage eq "pass"} {
            if {$reason ne ""} {
                puts "$file: $test passes with the package: its exception can go"
            }
        } elseif {$reason ne ""} {
            puts "$file: $test $withPackage with the package, excepted: $reason"
        } else {
            puts "$file: $test passes without the package, $withPackage with it (see $runs/$name.ekvar.log)"
            incr faults
        }
    }
    puts [format "%-16s %4d tests: %4d pass, %3d skipped, %3d fail without the package; %4d pass with it" \
        $file [dict size $plain] [count $plain pass] [count $plain skip] [count $plain fail] [count $ekvar pass]]
    return $faults
}

lassign $argv runs
set faults 0
foreach name [lrange $argv 1 end] {
    incr faults [compareFile $runs $name]
}
if {$faults > 0} {
    puts "$faults differences between Tcl's tests with and without the package"
    exit 1
}
puts "Tcl's tests pass with the package as they do without it"
