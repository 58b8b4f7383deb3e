# Parse throughput of the XML parser command: MB/s for a real document of
# about 1 MB with Tcl handler procs for element start, element end and
# character data, and with no handlers, against tdom's `expat` command (the
# Debian package tdom, a peer to measure against).
#
#   tclsh bench/xml.tcl BUILD_DIR ?-rounds N? ?-file XML?
#
# Both commands are called `expat`, so each system lives in an interpreter
# of its own within one process.  The rounds of the two are interleaved, so
# that a slow phase of the machine hits them alike; the best round counts.
# Before timing, both must report the same number of elements and the same
# amount of text for the document, so that a parser that skips work is not
# reported as fast.

lassign $argv buildDir
set options [dict merge {-rounds 7 -file /usr/share/xml/iso-codes/iso_639-3.xml} [lrange $argv 1 end]]
set rounds [dict get $options -rounds]
set file [dict get $options -file]

# A generated document of the same shape when the machine has no such file.
proc generatedDocument {} {
    set doc "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<entries>\n"
    for {set i 0} {[string length $doc] < 1000000} {incr i} {
        append doc "\t<entry id=\"e$i\" code=\"[format %03d [expr {$i % 1000}]]\" name=\"Entry n\u00b0 $i\"/>\n"
        if {$i % 7 == 0} { append doc "\t<note>Some text for entry $i &amp; more</note>\n" }
    }
    append doc "</entries>\n"
}

if {[file readable $file]} {
    set f [open $file r]
    fconfigure $f -encoding utf-8
    set document [read $f]
    close $f
    set source $file
} else {
    set document [generatedDocument]
    set source "a generated document (no $file)"
}
set megabytes [expr {[string length [encoding convertto utf-8 $document]] / 1e6}]

# The same handlers in both interpreters: count elements and text.
set handlers {
    proc start {name atts} { incr ::elements }
    proc end {name} {}
    proc text {data} { incr ::chars [string length $data] }
    proc counts {} { list $::elements $::chars }
    proc run {mode document} {
        set ::elements 0
        set ::chars 0
        if {$mode eq "handlers"} {
            expat p -elementstartcommand start -elementendcommand end -characterdatacommand text
        } else {
            expat p
        }
        set t [clock microseconds]
        p parse $document
        set t [expr {[clock microseconds] - $t}]
        rename p {}
        return $t
    }
}

set systems {}
set failed {}
foreach {system setup} [list \
    ekvar [list set auto_path [linsert $auto_path 0 [file normalize $buildDir]]] \
    tdom  {}] {
    set child [interp create]
    $child eval [list set auto_path $auto_path]
    $child eval $setup
    set package [dict get {ekvar ekvar::xml::expat tdom tdom} $system]
    if {[catch {$child eval [list package require $package]} version]} {
        lappend failed "$system: $version"
        interp delete $child
        continue
    }
    $child eval $handlers
    dict set systems $system $child
    dict set versions $system $version
}
if {![dict exists $systems ekvar]} {
    puts stderr "ekvar's XML package cannot be loaded: [join $failed {; }]"
    exit 1
}

# Both systems must see the same document.
set counts {}
dict for {system child} $systems {
    $child eval [list run handlers $document]
    dict set counts $system [$child eval counts]
}
if {[dict exists $counts tdom] && [dict get $counts tdom] ne [dict get $counts ekvar]} {
    puts stderr "the systems disagree on the document: $counts"
    exit 1
}

set best {}
for {set r 0} {$r < $rounds} {incr r} {
    foreach mode {handlers none} {
        dict for {system child} $systems {
            set t [$child eval [list run $mode $document]]
            if {![dict exists $best $mode,$system] || $t < [dict get $best $mode,$system]} {
                dict set best $mode,$system $t
            }
        }
    }
}

proc rate {best key megabytes} {
    if {![dict exists $best $key]} { return n/a }
    format %.1f [expr {$megabytes / ([dict get $best $key] / 1e6)}]
}

lassign [dict get $counts ekvar] elements chars
puts [format "XML parse throughput, MB/s (best of %d): %s, %.2f MB, %d elements, %d characters of text" \
          $rounds $source $megabytes $elements $chars]
puts [format "%-40s %10s %10s %12s" handlers ekvar tdom ekvar/tdom]
puts [string repeat - 75]
foreach {mode title} {handlers "start, end and character data procs" none "no handlers"} {
    set e [rate $best $mode,ekvar $megabytes]
    set t [rate $best $mode,tdom $megabytes]
    set ratio [expr {[string is double -strict $t] ? [format %.2f [expr {$e / $t}]] : "-"}]
    puts [format "%-40s %10s %10s %12s" $title $e $t $ratio]
}
puts [string repeat - 75]
if {[dict exists $versions tdom]} {
    set ratio [expr {double([dict get $best handlers,tdom]) / [dict get $best handlers,ekvar]}]
    puts [format "target: at least tdom's throughput with handlers: %.2f (%s)" $ratio \
              [expr {$ratio >= 1.0 ? "met" : "not met"}]]
    puts "versions: ekvar::xml::expat [dict get $versions ekvar], tdom [dict get $versions tdom]"
} else {
    puts "tdom: n/a ([join $failed {; }])"
}
