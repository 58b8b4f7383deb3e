# $Id: predefined.tcl,v 1.5.1 $

# The built-in method commands become methods of the root classes.
foreach cmd [info command ::ekvar::Object::instcmd::*] {
    ::ekvar::alias ::ekvar::Object [namespace tail $cmd] $cmd
}
foreach cmd {array append eval incr lappend trace subst unset} {
    ::ekvar::alias ::ekvar::Object $cmd -objscope ::$cmd
}
foreach cmd [info command ::ekvar::Class::instcmd::*] {
    ::ekvar::alias ::ekvar::Class [namespace tail $cmd] $cmd
}
unset cmd

# The default constructor accepts any arguments and does nothing.
::ekvar::Object instproc init args {}

# An object that accepts every method: annotations that cost nothing.
::ekvar::Object create ::ekvar::@
::ekvar::@ proc unknown args {}

# Callbacks into the current object and names of its variables.
proc ::ekvar::myproc {args} {
    linsert $args 0 [::ekvar::self]
}
proc ::ekvar::myvar {var} {
    ::ekvar::my requireNamespace
    return [::ekvar::self]::$var
}

namespace eval ::ekvar {
    namespace export @ myproc myvar Attribute
}

::ekvar::Object instproc self {} {
    return [::ekvar::self]
}

::ekvar::Object instproc defaultmethod {} {
    return [::ekvar::self]
}

::ekvar::Object instproc hasclass cl {
    if {[::ekvar::my ismixin $cl]} {
        return 1
    }
    ::ekvar::my istype $cl
}

::ekvar::Class instproc allinstances {} {
    set all [::ekvar::my info instances]
    foreach sc [::ekvar::my info subclass] {
        eval lappend all [$sc allinstances]
    }
    return $all
}

# The user's exit handler, run when the interpreter exits.
::ekvar::Object proc unsetExitHandler {} {
    ::ekvar::Object proc __exitHandler {} {;}
}
::ekvar::Object unsetExitHandler
::ekvar::Object proc setExitHandler {newbody} {
    ::ekvar::Object proc __exitHandler {} $newbody
}
::ekvar::Object proc getExitHandler {} {
    ::ekvar::Object info body __exitHandler
}

# An abstract method fails when called, but passes calls made with next on.
::ekvar::Object instproc abstract {methtype methname arglist} {
    if {$methtype ne "proc" && $methtype ne "instproc"} {
        error "invalid method type '$methtype', must be either 'proc' or 'instproc'."
    }
    ::ekvar::my $methtype $methname $arglist "
        if {\[::ekvar::self isnextcall\]} {
            ::ekvar::next
        } else {
            error \"Abstract method $methname $arglist called\"
        }
    "
}

# Takes the values following the option word `name` out of the caller's list.
::ekvar::Object instproc extractConfigureArg {al name {cutTheArg 0}} {
    upvar $al list
    set values {}
    set start -1
    set length [llength $list]
    for {set i 0} {$i < $length} {incr i} {
        if {[lindex $list $i] ne $name || $i + 1 >= $length} {
            continue
        }
        set start $i
        set end [expr {$i + 1}]
        while {$end < $length && ![string match -* [lindex $list $end]]} {
            lappend values [lindex $list $end]
            incr end
        }
    }
    if {$start >= 0 && $cutTheArg != 0} {
        set list [lreplace $list $start [expr {$end - 1}]]
    }
    return $values
}

# Version-control keyword strings.
::ekvar::Object create ::ekvar::rcs
::ekvar::rcs proc date string {
    lreplace [lreplace $string 0 0] end end
}
::ekvar::rcs proc version string {
    lindex $string 2
}

# Configuration directories.
if {![info exists ::env(HOME)]} {
    set ::env(HOME) /root
}
set ::ekvar::confdir ~/.ekvar
set ::ekvar::logdir $::ekvar::confdir/log

# The hook for class names that cannot be resolved; scripts load classes here.
::ekvar::Class proc __unknown name {}

::ekvar::Object instproc method {name arguments body} {
    ::ekvar::my proc $name $arguments $body
}
::ekvar::Class instproc method {-per-object:switch} {name arguments body} {
    if {${per-object}} {
        ::ekvar::my proc $name $arguments $body
    } else {
        ::ekvar::my instproc $name $arguments $body
    }
}
