# The script fuzzer's driver: runs generated programs (gen.tcl), each in a
# tclsh of its own with the sanitized build loaded, sorts the runs into
# crashes, time-outs and resource exhaustion, keeps the crashing programs and
# shrinks one of each crash signature to a minimal script.  run.sh builds
# the sanitized tree and starts it; see README.md.
#
#   tclsh fuzz.tcl -build DIR ?-workers N? ?-seconds S? ?-timeout T?
#                  ?-length L? ?-seed BASE? ?-programs N? ?-out DIR? ?-shrink-seconds S?
#                  ?-preload LIBS? ?-rss-mb MB?
#   tclsh fuzz.tcl -build DIR -replay FILE      run one program, tell its fate
#   tclsh fuzz.tcl -build DIR -shrink FILE      shrink one crashing program
#
# Exits with 1 when a crash was found (or, with -replay, when FILE crashes).

namespace eval ::fz {
    variable here [file dirname [file normalize [info script]]]
    variable srcRoot [file dirname [file dirname $here]]
    variable opt {}
    # Per-signature facts of the fuzzing phase: count, first seed, slug.
    variable sigs {}
    variable counts {programs 0 crashes 0 timeouts 0 resources 0}
    # Stderr copies kept per signature; the programs are all kept.
    variable keepStderr 10
}
source [file join $::fz::here gen.tcl]

# --- options --------------------------------------------------------------

proc ::fz::cpuCount {} {
    if {[catch {exec nproc} n] || ![string is integer -strict $n]} { return 2 }
    return $n
}

proc ::fz::defaultPreload {} {
    set libs {}
    foreach lib {libasan.so libubsan.so} {
        if {![catch {exec gcc -print-file-name=$lib} path] && [file exists $path]} {
            lappend libs $path
        }
    }
    join $libs :
}

proc ::fz::parseOptions {argv} {
    variable opt
    set opt [dict create -build {} -workers [cpuCount] -seconds 60 -timeout 10 \
                 -length 40 -seed {} -out {} -shrink-seconds {} -preload {} \
                 -rss-mb 1536 -replay {} -shrink {} -programs 0]
    if {[llength $argv] % 2} { usage "options come in pairs" }
    foreach {key value} $argv {
        if {![dict exists $opt $key]} { usage "unknown option $key" }
        dict set opt $key $value
    }
    if {[dict get $opt -build] eq ""} { usage "-build is required" }
    set shrink [dict get $opt -shrink-seconds]
    if {$shrink ne "" && (![string is integer -strict $shrink] || $shrink < 0)} {
        usage "-shrink-seconds needs a number of seconds"
    }
    dict set opt -build [file normalize [dict get $opt -build]]
    if {![string is integer -strict [dict get $opt -programs]] || [dict get $opt -programs] < 0} {
        usage "-programs needs a count (0: as many as the time allows)"
    }
    foreach key {-workers -seconds -timeout -length -rss-mb} {
        if {![string is integer -strict [dict get $opt $key]] || [dict get $opt $key] < 1} {
            usage "$key needs a positive integer"
        }
    }
    defaults
}

proc ::fz::defaults {} {
    variable opt
    if {[dict get $opt -seed] eq ""} {
        dict set opt -seed [expr {[clock seconds] % 1000000 * 1000}]
    }
    if {[dict get $opt -out] eq ""} {
        dict set opt -out [file join [dict get $opt -build] fuzz-crashes]
    }
    # The programs run in directories of their own: every path they are
    # given must be absolute.
    dict set opt -out [file normalize [dict get $opt -out]]
    # Shrinking is bounded on its own: as long again as the fuzzing.
    if {[dict get $opt -shrink-seconds] eq ""} {
        dict set opt -shrink-seconds [dict get $opt -seconds]
    }
    if {[dict get $opt -preload] eq ""} {
        dict set opt -preload [defaultPreload]
    }
}

proc ::fz::usage {message} {
    puts stderr "fuzz.tcl: $message"
    puts stderr "usage: tclsh fuzz.tcl -build DIR ?-workers N? ?-seconds S? ?-timeout T? ?-length L?\
                 ?-seed BASE? ?-programs N? ?-out DIR? ?-shrink-seconds S? ?-preload LIBS? ?-rss-mb MB?\
                 ?-replay FILE? ?-shrink FILE?"
    exit 2
}

proc ::fz::o {key} {
    dict get $::fz::opt $key
}

# --- classifying a run ----------------------------------------------------

# The frames of the first stack trace after line `start` of a report:
# a list of {function location} pairs.
proc ::fz::stackFrames {lines start} {
    set frames {}
    foreach line [lrange $lines $start end] {
        if {[regexp {^\s*#\d+ 0x[0-9a-f]+ in (.*) (\S+)$} $line -> func loc]} {
            lappend frames [list $func $loc]
        } elseif {[regexp {^\s*#\d+ 0x[0-9a-f]+\s+\((.*)\)$} $line -> where]} {
            # No symbol: the module and offset name the place.
            lappend frames [list [file tail $where] $where]
        } elseif {[llength $frames] && [string trim $line] eq ""} {
            break
        }
    }
    return $frames
}

# "ekvar::Foo(int, char*)" -> "ekvar::Foo"; "/x/core/a.cpp:12:3" -> "a.cpp:12".
proc ::fz::shortFunc {func} {
    regsub {\(.*$} $func {} name
    if {$name eq ""} { return $func }
    return $name
}

proc ::fz::shortLoc {loc} {
    if {[regexp {^(.*?):(\d+)(?::\d+)?$} $loc -> file line]} {
        return [file tail $file]:$line
    }
    return [file tail [string trim $loc ()]]
}

proc ::fz::isProjectFrame {frame} {
    variable srcRoot
    string match $srcRoot/* [lindex $frame 1]
}

proc ::fz::describeFrame {frame} {
    set func [shortFunc [lindex $frame 0]]
    if {[isProjectFrame $frame]} {
        return "$func ([shortLoc [lindex $frame 1]])"
    }
    return $func
}

# Where a report points: the top frame, and the first frame in the
# project's own code when the top one is elsewhere (Tcl, libc, the
# sanitizer's interceptors).
proc ::fz::crashSite {frames} {
    if {![llength $frames]} { return "?" }
    set top [lindex $frames 0]
    if {[isProjectFrame $top]} { return [describeFrame $top] }
    foreach frame $frames {
        if {[isProjectFrame $frame]} {
            return "[describeFrame $top] < [describeFrame $frame]"
        }
    }
    return [describeFrame $top]
}

# A deep recursion overflows wherever the stack happens to end; the
# functions that recur name it better than the top frame.
proc ::fz::recursionSite {frames} {
    set names {}
    foreach frame [lrange $frames 0 63] {
        if {[isProjectFrame $frame]} {
            lappend names [shortFunc [lindex $frame 0]]
        }
    }
    if {![llength $names]} { return [crashSite $frames] }
    join [lsort -unique $names] ,
}

proc ::fz::normalize {text} {
    regsub -all {0x[0-9a-fA-F]+} $text 0x text
    regsub -all {\m\d+\M} $text N text
    string trim $text
}

proc ::fz::signalName {n} {
    set names {1 SIGHUP 2 SIGINT 4 SIGILL 5 SIGTRAP 6 SIGABRT 7 SIGBUS 8 SIGFPE
               9 SIGKILL 11 SIGSEGV 13 SIGPIPE 15 SIGTERM 24 SIGXCPU 25 SIGXFSZ 31 SIGSYS}
    if {[dict exists $names $n]} { return [dict get $names $n] }
    return SIG$n
}

# Lines that are no panic message: blank ones and the shell's note of the
# signal that ended the child.
set ::fz::noMessage {^\s*$|^(Aborted|Segmentation fault|Bus error|Illegal instruction|Floating point exception|Killed|Terminated)( \(core dumped\))?$}

proc ::fz::resourceReport {text} {
    regexp {hard rss limit exhausted|out-of-memory|allocation-size-too-big|requested allocation size|allocator is out of memory|unable to (re)?alloc|max size for a Tcl value} $text
}

# Sorts a run by its exit status (as the shell reports it: 128+n for
# signal n) and its stderr.  Answers a dict with class (ok, crash,
# timeout, resources) and, for a crash, its signature.
proc ::fz::classify {status stderr} {
    set lines [split $stderr \n]
    set asan [lsearch -regexp $lines {ERROR: AddressSanitizer: }]
    set ubsan [lsearch -regexp $lines {: runtime error: }]
    if {[resourceReport $stderr]} {
        return {class resources signature {}}
    }
    if {$asan >= 0} {
        regexp {AddressSanitizer: (.*?)(?: on | at |:|\(|$)} [lindex $lines $asan] -> kind
        set kind [string trim $kind]
        set frames [stackFrames $lines [expr {$asan + 1}]]
        if {$kind eq "stack-overflow"} {
            return [dict create class crash signature "stack-overflow in [recursionSite $frames]"]
        }
        return [dict create class crash signature "$kind in [crashSite $frames]"]
    }
    if {$ubsan >= 0} {
        regexp {^(.*): runtime error: (.*)$} [lindex $lines $ubsan] -> loc message
        return [dict create class crash signature "ubsan [normalize $message] at [shortLoc $loc]"]
    }
    if {$status in {124 137}} {
        return {class timeout signature {}}
    }
    if {[string is integer -strict $status] && $status > 128} {
        set signal [signalName [expr {$status - 128}]]
        set last [lindex [lsearch -all -inline -not -regexp $lines $::fz::noMessage] end]
        if {$signal eq "SIGABRT" && $last ne ""} {
            return [dict create class crash signature "panic: [normalize $last]"]
        }
        return [dict create class crash signature "signal $signal"]
    }
    if {![string is integer -strict $status]} {
        return [dict create class crash signature "no exit status"]
    }
    return {class ok signature {}}
}

# A file name for a signature: readable, and unique by its checksum.
proc ::fz::slug {signature} {
    regsub -all {[^A-Za-z0-9.]+} $signature - s
    set s [string trim [string range $s 0 69] -]
    return $s-[format %08x [zlib crc32 $signature]]
}

# --- running programs in parallel ------------------------------------------

namespace eval ::fz::pool {
    variable queue {}
    variable running 0
    variable serial 0
    variable jobs {}
}

proc ::fz::pool::submit {program callback} {
    variable queue
    lappend queue [list $program $callback]
    pump
}

proc ::fz::pool::pump {} {
    variable queue
    variable running
    while {$running < [::fz::o -workers] && [llength $queue]} {
        set job [lindex $queue 0]
        set queue [lrange $queue 1 end]
        start {*}$job
    }
}

# The shell line that runs one program: a fixed stack (deep recursion must
# overflow the same way on every machine), the time limit, the sanitizer
# runtimes preloaded into tclsh only, a working directory of the program's
# own (what it writes stays there and is removed with it).  It prints the
# exit status.
proc ::fz::pool::shellLine {} {
    return {ulimit -s 8192 2>/dev/null; ulimit -c 0 2>/dev/null
        cd "${10}" || { echo 125; exit; }
        timeout -k 2 "$1" env LD_PRELOAD="$2" ASAN_OPTIONS="$3" UBSAN_OPTIONS="$4" \
            "$5" "$6" "$7" "$8" </dev/null >/dev/null 2>"$9"
        echo $?}
}

proc ::fz::sanitizerOptions {} {
    set asan "detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0:hard_rss_limit_mb=[o -rss-mb]"
    set ubsan "print_stacktrace=1:halt_on_error=1:abort_on_error=1"
    list $asan $ubsan
}

proc ::fz::pool::start {program callback} {
    variable running
    variable serial
    variable jobs
    set id [incr serial]
    set work [file join [::fz::o -out] .work]
    set file [file join $work p$id.tcl]
    set err [file join $work p$id.err]
    set dir [file join $work p$id.d]
    file mkdir $dir
    set f [open $file w]
    puts $f $program
    close $f
    lassign [::fz::sanitizerOptions] asan ubsan
    set chan [open |[list sh -c [shellLine] sh [::fz::o -timeout] [::fz::o -preload] $asan $ubsan \
                         [info nameofexecutable] [file join $::fz::here load.tcl] [::fz::o -build] \
                         $file $err $dir] r]
    fconfigure $chan -blocking 0
    dict set jobs $id [dict create program $program callback $callback file $file err $err dir $dir out {}]
    fileevent $chan readable [list ::fz::pool::readable $chan $id]
    incr running
}

proc ::fz::pool::readable {chan id} {
    variable jobs
    variable running
    dict set jobs $id out "[dict get $jobs $id out][read $chan]"
    if {![eof $chan]} { return }
    fconfigure $chan -blocking 1
    catch {close $chan}
    set job [dict get $jobs $id]
    dict unset jobs $id
    incr running -1
    set stderr [::fz::readReport [dict get $job err]]
    file delete [dict get $job file] [dict get $job err]
    catch {file delete -force [dict get $job dir]}
    set result [::fz::classify [string trim [dict get $job out]] $stderr]
    dict set result stderr $stderr
    {*}[dict get $job callback] [dict get $job program] $result
    pump
}

# Stderr of a run; of a very long one only the start and the end, where
# the sanitizers report.
proc ::fz::readReport {file} {
    if {![file exists $file]} { return "" }
    set f [open $file]
    set size [file size $file]
    if {$size <= 4000000} {
        set text [read $f]
    } else {
        set text [read $f 1000000]
        seek $f -2000000 end
        append text \n...\n [read $f]
    }
    close $f
    return $text
}

# Runs programs and answers their results in the same order.
proc ::fz::runBatch {programs} {
    variable batch
    set batch [dict create left [llength $programs] results {}]
    set i 0
    foreach program $programs {
        pool::submit $program [list ::fz::batchDone $i]
        incr i
    }
    while {[dict get $batch left] > 0} {
        vwait ::fz::batch
    }
    set results {}
    for {set i 0} {$i < [llength $programs]} {incr i} {
        lappend results [dict get $batch results $i]
    }
    return $results
}

proc ::fz::batchDone {i program result} {
    variable batch
    dict set batch results $i $result
    dict incr batch left -1
}

proc ::fz::runOne {program} {
    lindex [runBatch [list $program]] 0
}

# --- the fuzzing phase ----------------------------------------------------

proc ::fz::fuzz {} {
    variable fuzzDeadline [expr {[clock milliseconds] + 1000 * [o -seconds]}]
    variable nextSeed [o -seed]
    variable fuzzDone 0
    for {set i 0} {$i < [o -workers]} {incr i} {
        launchNext
    }
    vwait ::fz::fuzzDone
}

proc ::fz::launchNext {} {
    variable fuzzDeadline
    variable nextSeed
    set limit [o -programs]
    if {[clock milliseconds] >= $fuzzDeadline || ($limit > 0 && $nextSeed - [o -seed] >= $limit)} {
        if {$::fz::pool::running == 0} { set ::fz::fuzzDone 1 }
        return
    }
    set seed [incr nextSeed]
    pool::submit [::fuzzgen::program $seed [o -length]] [list ::fz::fuzzResult $seed]
}

proc ::fz::fuzzResult {seed program result} {
    variable counts
    dict incr counts programs
    switch -- [dict get $result class] {
        crash { recordCrash $seed $program $result }
        timeout { dict incr counts timeouts; keep timeouts $seed $program {} }
        resources { dict incr counts resources; keep resources $seed $program [dict get $result stderr] }
    }
    launchNext
}

proc ::fz::recordCrash {seed program result} {
    variable counts
    variable sigs
    variable keepStderr
    dict incr counts crashes
    set sig [dict get $result signature]
    if {![dict exists $sigs $sig]} {
        dict set sigs $sig [dict create count 0 seed $seed slug [slug $sig]]
        set dir [file join [o -out] crashes [slug $sig]]
        file mkdir $dir
        writeFile [file join $dir signature.txt] $sig
        puts "new crash signature (seed $seed): $sig"
    }
    set count [expr {[dict get $sigs $sig count] + 1}]
    dict set sigs $sig count $count
    set stderr [expr {$count <= $keepStderr ? [dict get $result stderr] : ""}]
    keep [file join crashes [dict get $sigs $sig slug]] $seed $program $stderr
}

# Keeps a program (and its stderr, when given) under the output directory.
proc ::fz::keep {subdir seed program stderr} {
    set dir [file join [o -out] $subdir]
    file mkdir $dir
    writeFile [file join $dir seed-$seed.tcl] $program
    if {$stderr ne ""} {
        writeFile [file join $dir seed-$seed.err] [string range $stderr 0 65535]
    }
}

proc ::fz::writeFile {file text} {
    set f [open $file w]
    puts -nonewline $f $text
    if {![string match *\n $text]} { puts $f "" }
    close $f
}

proc ::fz::readFile {file} {
    set f [open $file]
    set text [read $f]
    close $f
    return $text
}

# --- splitting scripts ----------------------------------------------------
# Tcl's own parser decides where commands and words end: text is gathered
# piece by piece until [info complete] accepts it.

proc ::fz::splitCommands {script} {
    set commands {}
    set acc ""
    foreach piece [regexp -all -inline {[^;\n]*(?:[;\n]|$)} $script] {
        append acc $piece
        set comment [string match #* [string trimleft $acc]]
        if {$comment && [string index $piece end] eq ";"} { continue }
        if {![info complete $acc]} { continue }
        set command [string trim [string trimright $acc ";\n"]]
        set acc ""
        if {$command ne "" && ![string match #* $command]} {
            lappend commands $command
        }
    }
    if {[string trim $acc] ne ""} {
        lappend commands [string trim $acc]
    }
    return $commands
}

proc ::fz::splitWords {command} {
    set words {}
    set acc ""
    foreach piece [regexp -all -inline {\S+\s*} $command] {
        append acc $piece
        if {[info complete $acc]} {
            lappend words [string trim $acc]
            set acc ""
        }
    }
    if {$acc ne ""} { lappend words [string trim $acc] }
    return $words
}

# A word in braces (not {*}), whose content may be a script.
proc ::fz::isBraced {word} {
    expr {[string index $word 0] eq "\{" && [string index $word end] eq "\}" &&
          [string range $word 0 2] ne "\{*\}"}
}

# --- shrinking --------------------------------------------------------------
# Delta debugging on the commands of the program, then on the arguments of
# each command, then inside every braced word (bodies, handlers,
# guards), down to commands that still crash with the same signature.

namespace eval ::fz::shrinker {
    variable signature {}
    variable deadline 0
    variable verdicts {}
    variable runs 0
}

proc ::fz::shrinker::expired {} {
    variable deadline
    expr {[clock milliseconds] >= $deadline}
}

# The index of the first program that crashes with the signature, or -1.
proc ::fz::shrinker::firstCrashing {programs} {
    variable verdicts
    variable signature
    variable runs
    set fresh [lsort -unique [lmap p $programs { if {[dict exists $verdicts $p]} continue; set p }]]
    if {[llength $fresh]} {
        incr runs [llength $fresh]
        foreach p $fresh result [::fz::runBatch $fresh] {
            dict set verdicts $p [expr {[dict get $result class] eq "crash" &&
                                         [dict get $result signature] eq $signature}]
        }
    }
    set i 0
    foreach p $programs {
        if {[dict get $verdicts $p]} { return $i }
        incr i
    }
    return -1
}

proc ::fz::shrinker::crashes {program} {
    expr {[firstCrashing [list $program]] == 0}
}

# Splits a list into n parts of nearly equal length.
proc ::fz::shrinker::parts {items n} {
    set len [llength $items]
    set out {}
    for {set k 0} {$k < $n} {incr k} {
        lappend out [lrange $items [expr {$k * $len / $n}] [expr {($k + 1) * $len / $n - 1}]]
    }
    return $out
}

# Delta debugging: the smallest sublist of items found for which the
# program that `builder` makes of it still crashes.  All candidates of a
# round run at once; the first one that crashes wins, which keeps the
# result independent of the order in which runs finish.
proc ::fz::shrinker::ddmin {items builder} {
    set n 2
    set first 1
    while {[llength $items] > 0 && ![expired]} {
        set len [llength $items]
        set n [expr {min($n, $len)}]
        set chunks [parts $items $n]
        set candidates [expr {$first || $len == 1 ? [list {}] : {}}]
        set first 0
        if {$len > 1} {
            lappend candidates {*}$chunks
            set small [llength $candidates]
            if {$n > 2} {
                for {set k 0} {$k < $n} {incr k} {
                    lappend candidates [concat {*}[lreplace $chunks $k $k]]
                }
            }
        }
        set hit [firstCrashing [lmap c $candidates { {*}$builder $c }]]
        if {$hit >= 0} {
            # A part (or nothing) crashes: split it anew; a complement
            # crashes: keep the finer split.
            set n [expr {$len == 1 || $hit < $small ? 2 : max($n - 1, 2)}]
            set items [lindex $candidates $hit]
            continue
        }
        if {$len == 1 || $n >= $len} { break }
        set n [expr {min(2 * $n, $len)}]
    }
    return $items
}

proc ::fz::shrinker::identity {script} {
    return $script
}

proc ::fz::shrinker::withCommands {wrap sep commands} {
    {*}$wrap [join $commands $sep]
}

proc ::fz::shrinker::withWords {wrap sep commands i head tail} {
    lset commands $i [join [list {*}$head {*}$tail] " "]
    {*}$wrap [join $commands $sep]
}

proc ::fz::shrinker::withInner {wrap sep commands i words j inner} {
    lset words $j "{$inner}"
    lset commands $i [join $words " "]
    {*}$wrap [join $commands $sep]
}

# Shrinks a script; {*}$wrap SCRIPT makes the whole program of it.
proc ::fz::shrinker::shrinkScript {script wrap sep} {
    set commands [::fz::splitCommands $script]
    set commands [ddmin $commands [list withCommands $wrap $sep]]
    for {set i 0} {$i < [llength $commands] && ![expired]} {incr i} {
        set words [::fz::splitWords [lindex $commands $i]]
        if {[llength $words] > 1} {
            set head [lrange $words 0 0]
            set tail [ddmin [lrange $words 1 end] [list withWords $wrap $sep $commands $i $head]]
            set words [list {*}$head {*}$tail]
            lset commands $i [join $words " "]
        }
        for {set j 0} {$j < [llength $words] && ![expired]} {incr j} {
            set word [lindex $words $j]
            if {![::fz::isBraced $word]} { continue }
            set inner [shrinkScript [string range $word 1 end-1] \
                           [list withInner $wrap $sep $commands $i $words $j] "; "]
            lset words $j "{$inner}"
            lset commands $i [join $words " "]
        }
    }
    join $commands $sep
}

# Commands the shrinker left inside catch, unwrapped where the crash
# stays: the minimal script reads better without them.  An unwrapped script
# of several commands takes their places, each looked at again.
proc ::fz::shrinker::unwrapCatches {script wrap sep} {
    set commands [::fz::splitCommands $script]
    for {set i 0} {$i < [llength $commands] && ![expired]} {incr i} {
        set words [::fz::splitWords [lindex $commands $i]]
        if {[llength $words] == 2 && [lindex $words 0] eq "catch" && [::fz::isBraced [lindex $words 1]]} {
            set trial [lreplace $commands $i $i {*}[::fz::splitCommands [string range [lindex $words 1] 1 end-1]]]
            if {[crashes [withCommands $wrap $sep $trial]]} {
                set commands $trial
                incr i -1
                continue
            }
        }
        for {set j 0} {$j < [llength $words]} {incr j} {
            set word [lindex $words $j]
            if {![::fz::isBraced $word]} { continue }
            set inner [unwrapCatches [string range $word 1 end-1] \
                           [list withInner $wrap $sep $commands $i $words $j] "; "]
            lset words $j "{$inner}"
            lset commands $i [join $words " "]
        }
    }
    join $commands $sep
}

# The smallest program found that still crashes with the signature, or ""
# when the program itself does not (a crash that does not reproduce).
proc ::fz::shrinker::shrink {program sig seconds} {
    variable signature $sig
    variable deadline [expr {[clock milliseconds] + 1000 * $seconds}]
    variable verdicts {}
    variable runs 0
    set script [join [::fz::splitCommands $program] \n]
    if {![crashes $script]} { return "" }
    set before ""
    while {$script ne $before && ![expired]} {
        set before $script
        set script [shrinkScript $script identity \n]
    }
    unwrapCatches $script identity \n
}

# --- the shrinking phase and the report -----------------------------------

# The kept programs of a signature, shortest first.
proc ::fz::programsBySize {dir} {
    set files [glob -nocomplain -directory $dir seed-*.tcl]
    lsort -command {apply {{a b} {expr {[file size $a] - [file size $b]}}}} $files
}

proc ::fz::shrinkAll {} {
    variable sigs
    if {[o -shrink-seconds] == 0} { return }
    set end [expr {[clock milliseconds] + 1000 * [o -shrink-seconds]}]
    set left [dict size $sigs]
    foreach sig [dict keys $sigs] {
        set seconds [expr {max(5, ($end - [clock milliseconds]) / 1000 / $left)}]
        incr left -1
        set dir [file join [o -out] crashes [dict get $sigs $sig slug]]
        # A crash that depends on more than the program (an order of
        # events, a time) may not come back; then the next program is tried.
        foreach source [lrange [programsBySize $dir] 0 2] {
            puts "shrinking [file tail $source] for: $sig"
            set minimal [shrinkInto $dir [readFile $source] $sig $seconds]
            if {$minimal ne ""} {
                dict set sigs $sig minimal $minimal
                break
            }
        }
    }
}

# Shrinks a program and writes minimal.tcl (and .err) into dir; answers
# the path, or "" when the crash did not reproduce.
proc ::fz::shrinkInto {dir program sig seconds} {
    set minimal [shrinker::shrink $program $sig $seconds]
    if {$minimal eq ""} {
        puts "  does not reproduce"
        return ""
    }
    set file [file join $dir minimal.tcl]
    writeFile $file $minimal
    writeFile [file join $dir minimal.err] [dict get [runOne $minimal] stderr]
    puts "  [llength [splitCommands $minimal]] commands, [string length $minimal] bytes,\
          $::fz::shrinker::runs runs: $file"
    return $file
}

proc ::fz::report {} {
    variable counts
    variable sigs
    set programs [dict get $counts programs]
    set out {}
    foreach {label value} [list \
        "programs run" "$programs (seeds [expr {[o -seed] + 1}]..[expr {[o -seed] + $programs}],\
                        length [o -length], [o -workers] workers, [o -seconds] s)" \
        crashes [dict get $counts crashes] \
        "distinct signatures" [dict size $sigs] \
        time-outs "[dict get $counts timeouts] (over [o -timeout] s; in [file join [o -out] timeouts])" \
        "out of memory" "[dict get $counts resources] (in [file join [o -out] resources])"] {
        lappend out [format "%-20s %s" $label: $value]
    }
    foreach sig [lsort -command [list ::fz::byCount $sigs] [dict keys $sigs]] {
        set s [dict get $sigs $sig]
        lappend out [format "%6d  %s" [dict get $s count] $sig]
        set minimal [expr {[dict exists $s minimal] ? [dict get $s minimal] : ""}]
        lappend out "        minimal: [expr {$minimal eq "" ? "(none: did not reproduce or not shrunk)" : $minimal}]"
    }
    set text [join $out \n]
    puts $text
    writeFile [file join [o -out] summary.txt] $text
}

proc ::fz::byCount {sigs a b} {
    expr {[dict get $sigs $b count] - [dict get $sigs $a count]}
}

# --- the modes ----------------------------------------------------------------

# Empties what an earlier run left in the output directory (only that: the
# directory may have been given by hand and hold other things).
proc ::fz::prepareOut {} {
    set out [o -out]
    foreach entry {crashes timeouts resources summary.txt .work} {
        file delete -force [file join $out $entry]
    }
    file mkdir [file join $out .work]
}

# Runs a script with the directory for the programs' files, which is
# removed again afterwards.
proc ::fz::withWorkDir {script} {
    set work [file join [o -out] .work]
    file mkdir $work
    try {
        uplevel 1 $script
    } finally {
        file delete -force $work
    }
}

proc ::fz::replay {file} {
    set result [runOne [readFile $file]]
    puts [dict get $result stderr]
    puts "class: [dict get $result class]"
    if {[dict get $result class] eq "crash"} {
        puts "signature: [dict get $result signature]"
        return 1
    }
    return 0
}

proc ::fz::shrinkFile {file} {
    set program [readFile $file]
    set result [runOne $program]
    if {[dict get $result class] ne "crash"} {
        puts "$file does not crash ([dict get $result class])"
        return 1
    }
    set sig [dict get $result signature]
    puts "signature: $sig"
    set dir [file join [o -out] shrunk [slug $sig]]
    file mkdir $dir
    writeFile [file join $dir signature.txt] $sig
    expr {[shrinkInto $dir $program $sig [o -shrink-seconds]] eq ""}
}

proc ::fz::main {argv} {
    parseOptions $argv
    if {[o -replay] ne ""} { return [withWorkDir [list replay [o -replay]]] }
    if {[o -shrink] ne ""} { return [withWorkDir [list shrinkFile [o -shrink]]] }
    prepareOut
    puts "script fuzzing [o -seconds] s with [o -workers] workers, seeds from [expr {[o -seed] + 1}], build [o -build]"
    fuzz
    shrinkAll
    file delete -force [file join [o -out] .work]
    report
    expr {[dict get $::fz::counts crashes] > 0}
}

# Sourced (by the tests), it only defines the procedures.
if {[info exists ::argv0] && [file normalize $::argv0] eq [file normalize [info script]]} {
    exit [::fz::main $::argv]
}
