# Slots and attributes: defaults, types, commands run on a change.  Run it
# with build/ekvarsh slots.tcl, or in tclsh with the build on auto_path.
package require Ekvar
namespace import -force ::ekvar::*

# Parameters: properties with an optional default, set at creation as
# options and read or written through a method of the same name.
Class create Point -parameter {x {y 0}}
Point create p -x 3
puts "parameters: x=[p x] y=[p y]"
p y 4
puts "after p y 4: y=[p y]"

# Attributes: a default, a type that rejects bad values, a multi-valued
# property, and a command that runs after every change (it runs in the
# slot, with the object in $obj and the property's variable in $var).
Class create Document -slots {
    Attribute pages -default 1 -type integer
    Attribute tags -multivalued true
    Attribute title -default untitled -valuechangedcmd {
        puts "  $var of $obj is now: [$obj set $var]"
    }
}
Document create doc
puts "defaults: pages=[doc pages] title=[doc title]"

doc pages 12
if {[catch {doc pages twelve} message]} {
    puts "type check: $message"
}
puts "pages kept: [doc pages]"

doc tags add draft
doc tags add urgent
puts "tags: [doc tags]"
doc tags delete draft
puts "tags after delete: [doc tags]"

doc title "Annual report"

# Options at creation go through the same slots, type check included.
Document create report -pages 40 -title Summary
puts "created with options: pages=[report pages] title=[report title]"
puts "slots of Document: [lsort [Document info slots]]"
