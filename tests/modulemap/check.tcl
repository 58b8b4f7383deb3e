# Checks the module map of core/README.md against the sources and the
# compiled objects of the core: every module sits on one layer, and no
# module includes the header of a module on a higher layer or calls (refers
# to a symbol defined by) one, unless the README lists that edge with its
# reason.  A listed edge that the code no longer has is an error as well,
# so that the list says what the code does.
#
# Usage: tclsh check.tcl SOURCE_DIR ?OBJECT_DIR NM?
#   SOURCE_DIR  the directory of the modules and their README.md
#   OBJECT_DIR  where the modules' object files are (searched below it);
#               with NM, the program that lists their symbols
# Without OBJECT_DIR only the includes are checked.  Prints each finding
# and exits with 1 when there is one.

namespace eval modulemap {
    variable findings {}
}

proc modulemap::finding {text} {
    variable findings
    lappend findings $text
}

# Reads the map: the layer of each module (rows "| N | `module` | ... |" of
# the section "Modules"), the names of the layers (rows "N. **name**" of the
# section "Layers") and the upward edges allowed (rows "| `from` | `to` |
# why |" of the section "Edges that go up").
proc modulemap::readMap {readme} {
    set f [open $readme]
    set lines [split [read $f] \n]
    close $f
    set section ""
    set layers [dict create]
    set names [dict create]
    set allowed [dict create]
    foreach line $lines {
        if {[regexp {^##\s+(.*\S)\s*$} $line -> heading]} {
            set section $heading
            continue
        }
        switch -- $section {
            Layers {
                if {[regexp {^(\d+)\.\s+\*\*([^*]+)\*\*} $line -> n name]} {
                    dict set names $n $name
                }
            }
            Modules {
                if {[regexp {^\|\s*(\d+)\s*\|\s*`([A-Za-z_0-9]+)`\s*\|} $line -> n module]} {
                    if {[dict exists $layers $module]} {
                        finding "$module is on the map twice"
                    }
                    if {![dict exists $names $n]} {
                        finding "$module is on layer $n, which the map does not name"
                    }
                    dict set layers $module $n
                }
            }
            {Edges that go up} {
                if {[regexp {^\|\s*`([A-Za-z_0-9]+)`\s*\|\s*`([A-Za-z_0-9]+)`\s*\|\s*(.*?)\s*\|\s*$} $line -> from to why]} {
                    if {$why eq ""} {
                        finding "the edge $from -> $to is listed without its reason"
                    }
                    dict set allowed [list $from $to] $why
                }
            }
        }
    }
    return [list $layers $names $allowed]
}

# The module a file belongs to: its name without the extension.
proc modulemap::moduleOf {path} {
    return [file rootname [file tail $path]]
}

# Edges from includes: module -> module -> {file ...}.
proc modulemap::includeEdges {sourceDir} {
    set edges [dict create]
    foreach path [lsort [glob -nocomplain -directory $sourceDir *.cpp *.h *.c]] {
        set from [moduleOf $path]
        set f [open $path]
        set text [read $f]
        close $f
        foreach {-> header} [regexp -all -inline -line {^\s*#\s*include\s+"([^"]+)"} $text] {
            set to [moduleOf $header]
            if {$to ne $from && [file exists [file join $sourceDir $header]]} {
                dict lappend edges $from $to "[file tail $path] includes $header"
            }
        }
    }
    return $edges
}

# Edges from symbols: a module refers to a symbol that exactly one other
# module's object defines.  Symbols defined in several objects (inline
# functions, templates) belong to none.
proc modulemap::callEdges {objectDir nm modules} {
    set objects [modulemap::findObjects $objectDir]
    set defined [dict create]
    set used [dict create]
    foreach object $objects {
        set module [moduleOf [file rootname $object]]
        if {![dict exists $modules $module]} {
            continue
        }
        if {[catch {exec $nm $object 2>@1} out]} {
            finding "$nm cannot read $object: $out"
            continue
        }
        foreach line [split $out \n] {
            if {[regexp {^\s*U\s+(\S+)$} $line -> symbol]} {
                dict lappend used $module $symbol
            } elseif {[regexp {^\S+\s+[TDBRGSV]\s+(\S+)$} $line -> symbol]} {
                dict lappend defined $symbol $module
            }
        }
    }
    if {[dict size $used] == 0} {
        finding "no object of a module found under $objectDir"
    }
    set edges [dict create]
    dict for {module symbols} $used {
        foreach symbol [lsort -unique $symbols] {
            if {![dict exists $defined $symbol]} {
                continue
            }
            set owners [lsort -unique [dict get $defined $symbol]]
            if {[llength $owners] == 1 && [lindex $owners 0] ne $module} {
                dict lappend edges $module [lindex $owners 0] "[demangle $symbol]"
            }
        }
    }
    return $edges
}

proc modulemap::findObjects {dir} {
    set found [glob -nocomplain -directory $dir -types f *.o]
    foreach sub [glob -nocomplain -directory $dir -types d *] {
        lappend found {*}[findObjects $sub]
    }
    return $found
}

# Names as the sources write them where c++filt is at hand.
proc modulemap::demangle {symbol} {
    if {[string match _Z* $symbol] && ![catch {exec c++filt $symbol} plain]} {
        return $plain
    }
    return $symbol
}

proc modulemap::check {sourceDir objectDir nm} {
    lassign [readMap [file join $sourceDir README.md]] layers names allowed
    set present [dict create]
    foreach path [glob -nocomplain -directory $sourceDir *.cpp *.h *.c] {
        dict set present [moduleOf $path] 1
    }
    foreach module [lsort [dict keys $present]] {
        if {![dict exists $layers $module]} {
            finding "$module is on no layer of the map"
        }
    }
    foreach module [lsort [dict keys $layers]] {
        if {![dict exists $present $module]} {
            finding "$module is on the map but has no file"
        }
    }
    set kinds [list includes [includeEdges $sourceDir]]
    if {$objectDir ne ""} {
        lappend kinds calls [callEdges $objectDir $nm $layers]
    }
    set seen [dict create]
    foreach {kind edges} $kinds {
        # Each module's value is a list of target and evidence in turn.
        dict for {from evidence} $edges {
            set byTarget [dict create]
            foreach {to why} $evidence {
                dict lappend byTarget $to $why
            }
            dict for {to whys} $byTarget {
                if {![dict exists $layers $from] || ![dict exists $layers $to]} {
                    continue
                }
                set edge [list $from $to]
                if {[dict get $layers $to] <= [dict get $layers $from]} {
                    continue
                }
                dict set seen $edge 1
                if {![dict exists $allowed $edge]} {
                    set up "[dict get $names [dict get $layers $to]] (layer [dict get $layers $to])"
                    finding "$from $kind $to, a module of $up above it: [join [lsort -unique $whys] {; }]"
                }
            }
        }
    }
    dict for {edge why} $allowed {
        lassign $edge from to
        if {[dict exists $layers $from] && [dict exists $layers $to]
            && [dict get $layers $to] <= [dict get $layers $from]} {
            finding "the listed edge $from -> $to does not go up"
        } elseif {![dict exists $seen $edge]} {
            finding "the listed edge $from -> $to is in no include[expr {$objectDir ne {} ? { and no call} : {}}]"
        }
    }
}

proc modulemap::main {argv} {
    variable findings
    lassign $argv sourceDir objectDir nm
    if {$sourceDir eq "" || ($objectDir ne "" && $nm eq "")} {
        puts stderr "usage: tclsh check.tcl SOURCE_DIR ?OBJECT_DIR NM?"
        exit 2
    }
    check $sourceDir $objectDir $nm
    foreach text $findings {
        puts $text
    }
    if {[llength $findings] > 0} {
        puts "[llength $findings] findings against the module map of [file join $sourceDir README.md]"
        exit 1
    }
    puts "the modules keep to the map of [file join $sourceDir README.md]"
}

if {[info exists argv0] && [file normalize $argv0] eq [file normalize [info script]]} {
    modulemap::main $argv
}
