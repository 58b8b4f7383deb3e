/*
 * xml_fuzz.cpp --
 *
 *	Fuzz target of the XML parser command.  An input is one flags byte and
 *	a document:
 *
 *	    bit 0      the document is given as a Tcl string (its bytes read as
 *	               UTF-8) instead of a byte array
 *	    bits 1-2   size of the pieces of the piecewise parse: 3, 1, 7, 64
 *	    bit 3      handler scripts steer the parse (continue, break)
 *	    bit 4      a default handler script is set
 *	    bit 5      the piecewise parse resets the parser half-way
 *	    bit 6      a handler deletes its own parser
 *
 *	The document is parsed whole and in pieces with handler scripts for
 *	every event.  When no script steers, resets or deletes, both parses
 *	must report the same events (adjacent text joined) and both must fail
 *	or both succeed; a difference aborts.
 */

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "parser.h"

namespace {

Tcl_Interp *interp = nullptr;

const char *const SCRIPT = R"TCL(
proc steer {event} {
    if {!($::flags & 8) && !($::flags & 64)} { return 0 }
    incr ::count
    lassign $event kind word
    if {($::flags & 64) && $::count == 30} { rename p {} }
    if {!($::flags & 8)} { return 0 }
    if {$kind eq "start" && [string length $word] % 5 == 4} { return 4 }
    if {$kind eq "cdata" && [string length $word] % 7 == 6} { return 4 }
    if {$::count == 45} { return 3 }
    if {$::count == 60} { error "handler failed" }
    return 0
}
proc record {args} {
    lappend ::events $args
    return -code [steer $args] {}
}
proc joinText {events} {
    set joined {}
    foreach event $events {
        set kind [lindex $event 0]
        if {$kind in {cdata default} && [lindex $joined end 0] eq $kind} {
            lset joined end 1 [lindex $joined end 1][lindex $event 1]
        } else {
            lappend joined $event
        }
    }
    return $joined
}
proc run {data size} {
    set ::events {}
    set ::count 0
    set options {-elementstartcommand {record start} -elementendcommand {record end}
        -characterdatacommand {record cdata} -processinginstructioncommand {record pi}
        -notationdeclcommand {record notation} -unparsedentitydeclcommand {record unparsed}
        -externalentitycommand {record external}}
    if {$::flags & 16} { lappend options -defaultcommand {record default} }
    expat p {*}$options
    if {$size == 0} {
        set failed [catch {p parse $data}]
    } else {
        p configure -final 0
        set failed 0
        set length [string length $data]
        for {set i 0} {$i < $length} {incr i $size} {
            if {[catch {p parse [string range $data $i [expr {$i + $size - 1}]]}]} {
                set failed 1
                break
            }
            if {($::flags & 32) && $i >= $length / 2 && ![info exists reset]} {
                set reset [catch {p reset; p configure -final 0}]
            }
        }
        if {!$failed} {
            set failed [catch {p configure -final 1}]
        }
    }
    catch {rename p {}}
    list $failed [joinText $::events]
}
# Text that runs into a syntax error has been delivered as far as expat had
# read it, which depends on where the pieces were cut (each parse call
# delivers the text its piece ends with); only what comes before it must agree.
proc beforeTextCutByError {result} {
    lassign $result failed events
    if {$failed && [lindex $events end 0] eq "cdata"} {
        set events [lrange $events 0 end-1]
    }
    list $failed $events
}
proc fuzzOne {} {
    set data $::raw
    if {$::flags & 1} {
        set data [encoding convertfrom utf-8 $data]
    }
    set size [lindex {3 1 7 64} [expr {($::flags >> 1) & 3}]]
    set whole [beforeTextCutByError [run $data 0]]
    set pieces [beforeTextCutByError [run $data $size]]
    if {!($::flags & (8 | 32 | 64)) && $whole ne $pieces} {
        return -code error "whole: $whole\npieces: $pieces"
    }
}
)TCL";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    Tcl_FindExecutable((*argv)[0]);
    interp = Tcl_CreateInterp();
    Tcl_CreateObjCommand(interp, "expat", ekvarxml::ExpatCmd, nullptr, nullptr);
    if (Tcl_Eval(interp, SCRIPT) != TCL_OK) {
        std::fprintf(stderr, "fuzz script: %s\n", Tcl_GetStringResult(interp));
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Tcl_SetVar2Ex(interp, "flags", nullptr, Tcl_NewIntObj(data[0]), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "raw", nullptr, Tcl_NewByteArrayObj(data + 1, (int) size - 1), TCL_GLOBAL_ONLY);
    if (Tcl_Eval(interp, "fuzzOne") != TCL_OK) {
        std::fprintf(stderr, "events differ:\n%s\n", Tcl_GetStringResult(interp));
        std::abort();
    }
    return 0;
}
