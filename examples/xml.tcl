# Parsing a document with expat: counts the elements of an XML file from
# /usr/share/xml and prints a few of their names.  Run it with
# build/ekvarsh xml.tcl ?FILE?, or in tclsh with the build on auto_path.
package require ekvar::xml::expat

proc findDocument {} {
    foreach candidate {
        /usr/share/xml/iso-codes/iso_3166-1.xml
        /usr/share/xml/iso-codes/iso_639-2.xml
    } {
        if {[file readable $candidate]} { return $candidate }
    }
    set found [glob -nocomplain -types f /usr/share/xml/*/*.xml /usr/share/xml/*.xml]
    return [lindex [lsort $found] 0]
}

# Without a document on this system, a small one of the same shape stands in.
set sample {<?xml version="1.0" encoding="UTF-8"?>
<entries><entry code="AA" name="First"/><entry code="BB" name="Second"/></entries>}

set file [expr {$argc > 0 ? [lindex $argv 0] : [findDocument]}]
if {$file eq ""} {
    puts "no XML document under /usr/share/xml (Debian's iso-codes has some): parsing a sample"
    set document [encoding convertto utf-8 $sample]
} elseif {![file readable $file]} {
    puts stderr "cannot read $file"
    exit 1
} else {
    # Read as bytes, so that the parser decodes the document as it declares.
    set channel [open $file rb]
    set document [read $channel]
    close $channel
}

# Each handler gets the event's data appended: an element's name and its
# attributes as a list of names and values.
array set count {}
set names {}
proc elementStart {element attributes} {
    global count names
    incr count($element)
    if {[dict exists $attributes name] && [llength $names] < 5} {
        lappend names [dict get $attributes name]
    }
}

expat parser -elementstartcommand elementStart
parser parse $document
rename parser {}

puts "parsed [expr {$file eq "" ? "the sample" : $file}] ([string length $document] bytes)"
set total 0
foreach element [lsort [array names count]] {
    puts "  <$element>: $count($element)"
    incr total $count($element)
}
puts "elements: $total"
puts "first names: [join $names {, }]"

# A document that is not well-formed makes parse fail with the position.
expat checker
if {[catch {checker parse "<a>\n<b></a>"} message]} {
    puts "malformed document: $message"
}
rename checker {}
