# Shared by the programs of this directory.  Every program is run as
#
#   tclsh PROGRAM.tcl BUILD_DIR SIZE
#
# loads one object system (the file name says which: ekvar, tcloo, itcl, or
# proc for plain Tcl), defines its classes, runs its work SIZE times (or at
# the size SIZE, as the program says) and checks the results.  On success it
# prints one line, "ok MICROSECONDS", the time of the work alone; a wrong
# result is reported on standard error and exits with 1.  SIZE 0 defines
# the classes and runs nothing, so that the start-up of a system can be
# counted on its own.

if {[llength $argv] != 2 || ![string is integer -strict [lindex $argv 1]]
        || [lindex $argv 1] < 0} {
    puts stderr "usage: tclsh $argv0 BUILD_DIR SIZE"
    exit 2
}
lassign $argv buildDir size
set auto_path [linsert $auto_path 0 [file normalize $buildDir]]

# Each system's ways to make and delete objects, for the parts of the
# programs that all ports share: newObject CLASS ARGS (a generated name),
# createObject CLASS NAME ARGS, deleteObject OBJ and instancesOf CLASS
# (those of its subclasses included).
switch -- [lindex [split [file rootname [file tail $argv0]] _] end] {
    ekvar {
        package require Ekvar
        namespace import ::ekvar::*
        proc newObject {class args} { $class new {*}$args }
        proc createObject {class name args} { $class create $name {*}$args }
        proc deleteObject {obj} { $obj destroy }
        proc instancesOf {class} { $class allinstances }
    }
    tcloo {
        package require TclOO
        proc newObject {class args} { $class new {*}$args }
        proc createObject {class name args} { $class create $name {*}$args }
        proc deleteObject {obj} { $obj destroy }
        proc instancesOf {class} {
            set objects [info class instances $class]
            foreach sub [info class subclasses $class] { lappend objects {*}[instancesOf $sub] }
            return $objects
        }
    }
    itcl {
        package require itcl
        proc newObject {class args} { $class ::#auto {*}$args }
        proc createObject {class name args} { $class $name {*}$args }
        proc deleteObject {obj} { itcl::delete object $obj }
        proc instancesOf {class} { itcl::find objects -isa $class }
    }
    proc {}
    default { puts stderr "$argv0: no system in the file name"; exit 2 }
}

# Deletes the objects of the classes given and of their subclasses.
proc deleteInstances {classes} {
    foreach class $classes {
        foreach obj [instancesOf $class] { deleteObject $obj }
    }
}

# Fails the program unless got equals want.
proc expect {what got want} {
    if {$got ne $want} {
        puts stderr "[file tail $::argv0]: wrong $what: got \"$got\", expected \"$want\""
        exit 1
    }
}

# Runs script in the caller's scope SIZE times unless SIZE is 0, and prints
# the time it took.
proc measure {script} {
    set t0 [clock microseconds]
    if {$::size > 0} { uplevel 1 $script }
    puts "ok [expr {[clock microseconds] - $t0}]"
}
