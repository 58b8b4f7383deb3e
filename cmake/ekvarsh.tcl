# Start-up of ekvarsh: load the object system from the directory of this
# script, import its commands, then run the given script or a prompt.
set auto_path [linsert $auto_path 0 [file dirname [file normalize [info script]]]]
package require Ekvar
namespace import ::ekvar::*

if {$argc > 0} {
    set argv0 [lindex $argv 0]
    set argv [lrange $argv 1 end]
    incr argc -1
    set code [catch {uplevel #0 [list source $argv0]} msg opts]
    if {$code == 1} {
        puts stderr [dict get $opts -errorinfo]
        exit 1
    }
    exit 0
}

set tcl_interactive 1
set line ""
puts -nonewline "% "; flush stdout
while {[gets stdin part] >= 0} {
    append line $part \n
    if {![info complete $line]} { puts -nonewline "> "; flush stdout; continue }
    if {[catch {uplevel #0 $line} result]} {
        puts stderr $result
    } elseif {$result ne ""} {
        puts $result
    }
    set line ""
    puts -nonewline "% "; flush stdout
}
