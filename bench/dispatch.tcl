# Dispatch benchmark: the same operations on ekvar, TclOO and itcl in one
# tclsh process, reported as nanoseconds per operation.
#
#   tclsh bench/dispatch.tcl BUILD_DIR ?-rounds N? ?-ms MS? ?-only GLOB?
#   tclsh bench/dispatch.tcl BUILD_DIR -system SYSTEM -loop N ?-only GLOB?
#
# BUILD_DIR is put in front of auto_path so that `package require Ekvar`
# finds the library built there.  -rounds sets the number of timed rounds
# (default 5, the best one counts), -ms the time of one round (default 100
# ms); -only runs just the scenarios whose id matches GLOB.  A system that
# cannot be loaded, or whose setup or check of a scenario fails, shows "n/a";
# the reasons are listed below the table.
#
# The second form times nothing: it sets up the scenarios of one system
# (ekvar, tcloo or itcl) and runs each loop N times, so that instructions.sh
# can count the instructions of an operation under callgrind.
#
# Every operation runs inside a compiled proc loop.  The loop count is chosen
# so that one round takes about 100 ms (-ms), and the cost of the empty loop is
# subtracted.  The rounds of all systems of a scenario are interleaved.
#
# A new scenario (say for mixins or filters) is one more `scenario` entry
# below; nothing else needs to change.

set usage "usage: tclsh [info script] BUILD_DIR ?-rounds N? ?-ms MS? ?-only GLOB?
       tclsh [info script] BUILD_DIR -system SYSTEM -loop N ?-only GLOB?"
set options [lrange $argv 1 end]
if {[llength $argv] < 1 || [llength $options] % 2
        || [llength [lsearch -all -inline -not -regexp [dict keys $options] {^-(rounds|ms|only|system|loop)$}]]
        || [dict exists $options -system] != [dict exists $options -loop]} {
    puts stderr $usage
    exit 2
}
set buildDir [file normalize [lindex $argv 0]]
set options [dict merge {-rounds 5 -ms 100 -only *} $options]
foreach key {-rounds -ms} {
    if {![string is integer -strict [dict get $options $key]] || [dict get $options $key] < 1} {
        puts stderr $usage
        exit 2
    }
}
if {[dict exists $options -loop] && (![string is integer -strict [dict get $options -loop]]
                                     || [dict get $options -loop] < 0)} {
    puts stderr $usage
    exit 2
}
set auto_path [linsert $auto_path 0 $buildDir]

# The systems in column order.  "tcl" is plain Tcl: it only serves the floor
# scenario "proc", whose figure is shown in every column.
set systems {ekvar tcloo itcl}
set columnTitle {ekvar ekvar tcloo TclOO itcl itcl}

# ---------------------------------------------------------------------------
# Scenarios
#
#   scenario ID TITLE ?-expect RESULTS? BODY
#
# BODY maps a system (ekvar, tcloo, itcl, or tcl for plain Tcl) to a dict of
#   setup     script run once before timing
#   op        the operation that is timed
#   teardown  script run once after timing (optional)
#   check     script that must return true after setup (optional); it makes
#             sure that the operation really does what the row says
# A system left out of BODY lacks the feature and shows "-".
# RESULTS lists the results of the first calls of op, in order: a wrong
# result means the system is not measured.
# All scripts of one system and scenario run in their own namespace
# ::bench::SYSTEM::ID, so that names such as C and o never clash; the timed
# loop is a proc in that namespace too.
# ---------------------------------------------------------------------------

set scenarios {}
proc scenario {id title args} {
    set body [lindex $args end]
    set expect [dict get [dict merge {-expect {}} [lrange $args 0 end-1]] -expect]
    lappend ::scenarios [dict create id $id title $title expect $expect systems $body]
}

scenario proc "plain proc call (floor)" -expect {1} {
    tcl {
        setup { proc p {} { return 1 } }
        op    { p }
    }
}

scenario call "method call" -expect {1} {
    ekvar {
        setup {
            ::ekvar::Class create C
            C instproc m {} { return 1 }
            C create o
        }
        op       { o m }
        teardown { o destroy; C destroy }
    }
    tcloo {
        setup {
            ::oo::class create C { method m {} { return 1 } }
            C create o
        }
        op       { o m }
        teardown { C destroy }
    }
    itcl {
        setup {
            ::itcl::class C { method m {} { return 1 } }
            C o
        }
        op       { o m }
        teardown { ::itcl::delete class C }
    }
}

# A chain of six classes C1 <- C2 <- ... <- C6; the object is an instance of
# C6 and calls m, which only C1 defines.
scenario inherited "method inherited 5 classes up" -expect {1} {
    ekvar {
        setup {
            ::ekvar::Class create C1
            C1 instproc m {} { return 1 }
            foreach {sub super} {C2 C1  C3 C2  C4 C3  C5 C4  C6 C5} {
                ::ekvar::Class create $sub
                ::ekvar::setrelation $sub superclass $super
            }
            C6 create o
        }
        op       { o m }
        teardown { o destroy; foreach c {C6 C5 C4 C3 C2 C1} { $c destroy } }
    }
    tcloo {
        setup {
            ::oo::class create C1 { method m {} { return 1 } }
            foreach {sub super} {C2 C1  C3 C2  C4 C3  C5 C4  C6 C5} {
                ::oo::class create $sub [list superclass $super]
            }
            C6 create o
        }
        op       { o m }
        teardown { C1 destroy }
    }
    itcl {
        setup {
            ::itcl::class C1 { method m {} { return 1 } }
            foreach {sub super} {C2 C1  C3 C2  C4 C3  C5 C4  C6 C5} {
                ::itcl::class $sub [list inherit $super]
            }
            C6 o
        }
        op       { o m }
        teardown { ::itcl::delete class C1 }
    }
}

# A chain of DEPTH + 1 classes C0 <- C1 <- ... <- C<DEPTH>; the object is an
# instance of the last one and calls m, which only C0 defines.  A call should
# cost the same at every depth.
proc deepChain {depth} {
    string map [list @DEPTH@ $depth] {
        ekvar {
            setup {
                ::ekvar::Class create C0
                C0 instproc m {} { return 1 }
                for {set i 1} {$i <= @DEPTH@} {incr i} {
                    ::ekvar::Class create C$i -superclass C[expr {$i - 1}]
                }
                C@DEPTH@ create o
            }
            op       { o m }
            check    { expr {[o procsearch m] eq "[namespace current]::C0 instproc m"} }
            teardown { o destroy; for {set i @DEPTH@} {$i >= 0} {incr i -1} { C$i destroy } }
        }
        tcloo {
            setup {
                ::oo::class create C0 { method m {} { return 1 } }
                for {set i 1} {$i <= @DEPTH@} {incr i} {
                    ::oo::class create C$i [list superclass C[expr {$i - 1}]]
                }
                C@DEPTH@ create o
            }
            op       { o m }
            check    { expr {[lindex [info object call o m] 0 2] eq "[namespace current]::C0"} }
            teardown { C0 destroy }
        }
        itcl {
            setup {
                ::itcl::class C0 { method m {} { return 1 } }
                for {set i 1} {$i <= @DEPTH@} {incr i} {
                    ::itcl::class C$i [list inherit C[expr {$i - 1}]]
                }
                C@DEPTH@ o
            }
            op       { o m }
            teardown { ::itcl::delete class C0 }
        }
    }
}
scenario deep20 "method inherited 20 classes up" -expect {1} [deepChain 20]
scenario deep100 "method inherited 100 classes up" -expect {1} [deepChain 100]

# The same six classes, each defining m: C6's m calls next, ... down to C1,
# which returns 1; five next calls per operation.
scenario next "next chain through 5 classes" -expect {1} {
    ekvar {
        setup {
            ::ekvar::Class create C1
            C1 instproc m {} { return 1 }
            foreach {sub super} {C2 C1  C3 C2  C4 C3  C5 C4  C6 C5} {
                ::ekvar::Class create $sub
                ::ekvar::setrelation $sub superclass $super
                $sub instproc m {} { ::ekvar::next }
            }
            C6 create o
        }
        op       { o m }
        teardown { o destroy; foreach c {C6 C5 C4 C3 C2 C1} { $c destroy } }
    }
    tcloo {
        setup {
            ::oo::class create C1 { method m {} { return 1 } }
            foreach {sub super} {C2 C1  C3 C2  C4 C3  C5 C4  C6 C5} {
                ::oo::class create $sub [list superclass $super]
                ::oo::define $sub method m {} { next }
            }
            C6 create o
        }
        op       { o m }
        teardown { C1 destroy }
    }
    itcl {
        setup {
            ::itcl::class C1 { method m {} { return 1 } }
            foreach {sub super} {C2 C1  C3 C2  C4 C3  C5 C4  C6 C5} {
                ::itcl::class $sub "inherit $super; method m {} { chain }"
            }
            C6 o
        }
        op       { o m }
        teardown { ::itcl::delete class C1 }
    }
}

# Each system's own way to reach an instance variable from a method.
scenario instvar "incr instance variable in method" -expect {1 2} {
    ekvar {
        setup {
            ::ekvar::Class create C
            C instproc inc {} { ::ekvar::my instvar x; incr x }
            C create o
            o set x 0
        }
        op       { o inc }
        teardown { o destroy; C destroy }
    }
    tcloo {
        setup {
            ::oo::class create C {
                constructor {} { my variable x; set x 0 }
                method inc {} { my variable x; incr x }
            }
            C create o
        }
        op       { o inc }
        teardown { C destroy }
    }
    itcl {
        setup {
            ::itcl::class C {
                variable x 0
                method inc {} { incr x }
            }
            C o
        }
        op       { o inc }
        teardown { ::itcl::delete class C }
    }
}

# Method a calls method b of the same object.
scenario mycall "method calls own method via my" -expect {1} {
    ekvar {
        setup {
            ::ekvar::Class create C
            C instproc a {} { ::ekvar::my b }
            C instproc b {} { return 1 }
            C create o
        }
        op       { o a }
        teardown { o destroy; C destroy }
    }
    tcloo {
        setup {
            ::oo::class create C {
                method a {} { my b }
                method b {} { return 1 }
            }
            C create o
        }
        op       { o a }
        teardown { C destroy }
    }
    itcl {
        setup {
            ::itcl::class C {
                method a {} { b }
                method b {} { return 1 }
            }
            C o
        }
        op       { o a }
        teardown { ::itcl::delete class C }
    }
}

# --- Instance variables and `my` as programs use them -------------------
# A method that imports three instance variables and increments each: ekvar
# with `my instvar`, itcl with its class variables, TclOO with the entry
# given: `my variable` in the method (vars3) or a `variable` declaration of
# the class (vars3decl).
proc threeVariables {tcloo} {
    string map [list @TCLOO@ $tcloo] {
        ekvar {
            setup {
                ::ekvar::Class create C
                C instproc init {} { ::ekvar::my instvar a b c; set a 0; set b 0; set c 0 }
                C instproc m {} { ::ekvar::my instvar a b c; incr a; incr b; incr c }
                C create o
            }
            op       { o m }
            check    { expr {[o set a] == [o set c]} }
            teardown { o destroy; C destroy }
        }
        tcloo {
            setup    { @TCLOO@; C create o }
            op       { o m }
            teardown { C destroy }
        }
        itcl {
            setup {
                ::itcl::class C {
                    variable a 0
                    variable b 0
                    variable c 0
                    method m {} { incr a; incr b; incr c }
                }
                C o
            }
            op       { o m }
            teardown { ::itcl::delete class C }
        }
    }
}
scenario vars3 "instvar 3 variables, incr each" -expect {1 2} [threeVariables {
    ::oo::class create C {
        constructor {} { my variable a b c; set a 0; set b 0; set c 0 }
        method m {} { my variable a b c; incr a; incr b; incr c }
    }
}]
scenario vars3decl "instvar 3 vars (TclOO declared)" -expect {1 2} [threeVariables {
    ::oo::class create C {
        variable a b c
        constructor {} { set a 0; set b 0; set c 0 }
        method m {} { incr a; incr b; incr c }
    }
}]

# Reading one instance variable: ekvar's `my set x`, TclOO's declared
# variable, itcl's class variable.
scenario myset "my set x (read) in method" -expect {7} {
    ekvar {
        setup {
            ::ekvar::Class create C
            C instproc m {} { ::ekvar::my set x }
            C create o
            o set x 7
        }
        op       { o m }
        teardown { o destroy; C destroy }
    }
    tcloo {
        setup {
            ::oo::class create C {
                variable x
                constructor {} { set x 7 }
                method m {} { set x }
            }
            C create o
        }
        op       { o m }
        teardown { C destroy }
    }
    itcl {
        setup {
            ::itcl::class C {
                variable x 7
                method m {} { set x }
            }
            C o
        }
        op       { o m }
        teardown { ::itcl::delete class C }
    }
}

scenario myincr "my incr x in method" -expect {1 2} {
    ekvar {
        setup {
            ::ekvar::Class create C
            C instproc m {} { ::ekvar::my incr x }
            C create o
            o set x 0
        }
        op       { o m }
        teardown { o destroy; C destroy }
    }
    tcloo {
        setup {
            ::oo::class create C {
                variable x
                constructor {} { set x 0 }
                method m {} { incr x }
            }
            C create o
        }
        op       { o m }
        teardown { C destroy }
    }
    itcl {
        setup {
            ::itcl::class C {
                variable x 0
                method m {} { incr x }
            }
            C o
        }
        op       { o m }
        teardown { ::itcl::delete class C }
    }
}

# Method a of class B calls, through `my`, method b, which only B's
# superclass A defines.
scenario myinherit "my call of an inherited method" -expect {1} {
    ekvar {
        setup {
            ::ekvar::Class create A
            A instproc b {} { return 1 }
            ::ekvar::Class create B -superclass A
            B instproc a {} { ::ekvar::my b }
            B create o
        }
        op       { o a }
        check    { expr {[o procsearch b] eq "[namespace current]::A instproc b"} }
        teardown { o destroy; B destroy; A destroy }
    }
    tcloo {
        setup {
            ::oo::class create A { method b {} { return 1 } }
            ::oo::class create B { superclass A; method a {} { my b } }
            B create o
        }
        op       { o a }
        teardown { A destroy }
    }
    itcl {
        setup {
            ::itcl::class A { method b {} { return 1 } }
            ::itcl::class B { inherit A; method a {} { b } }
            B o
        }
        op       { o a }
        teardown { ::itcl::delete class A }
    }
}
# --- end of the rows for instance variables and `my` ----------------------

scenario create "create with name + destroy" {
    ekvar {
        setup    { ::ekvar::Class create C }
        op       { C create o; o destroy }
        check    { C create o; o destroy; expr {[info commands o] eq ""} }
        teardown { C destroy }
    }
    tcloo {
        setup    { ::oo::class create C }
        op       { C create o; o destroy }
        check    { C create o; o destroy; expr {[info commands o] eq ""} }
        teardown { C destroy }
    }
    itcl {
        setup    { ::itcl::class C {} }
        op       { C o; ::itcl::delete object o }
        check    { C o; ::itcl::delete object o; expr {[info commands o] eq ""} }
        teardown { ::itcl::delete class C }
    }
}

# A generated name; itcl's counterpart of new is the name #auto.
scenario new "new + destroy" {
    ekvar {
        setup    { ::ekvar::Class create C }
        op       { [C new] destroy }
        check    { set p [C new]; $p destroy; expr {$p ne "" && [info commands $p] eq ""} }
        teardown { C destroy }
    }
    tcloo {
        setup    { ::oo::class create C }
        op       { [C new] destroy }
        check    { set p [C new]; $p destroy; expr {$p ne "" && [info commands $p] eq ""} }
        teardown { C destroy }
    }
    itcl {
        setup    { ::itcl::class C {} }
        op       { ::itcl::delete object [C #auto] }
        check    { set p [C #auto]; ::itcl::delete object $p; expr {$p ne "" && [info commands $p] eq ""} }
        teardown { ::itcl::delete class C }
    }
}

# Two values stored in two instance variables at creation: ekvar and itcl
# take them as the options -x 1 -y 2 (ekvar through accessor methods, itcl
# through public variables and configure); TclOO, which has no options, takes
# them as two constructor arguments.
scenario options "create with 2 options + destroy" {
    ekvar {
        setup {
            ::ekvar::Class create C
            C instparametercmd x
            C instparametercmd y
        }
        op       { C create o -x 1 -y 2; o destroy }
        check    { C create o -x 1 -y 2; set r [list [o x] [o y]]; o destroy; expr {$r eq {1 2}} }
        teardown { C destroy }
    }
    tcloo {
        setup {
            ::oo::class create C {
                constructor {a b} { my variable x y; set x $a; set y $b }
                method get {} { my variable x y; list $x $y }
            }
        }
        op       { C create o 1 2; o destroy }
        check    { C create o 1 2; set r [o get]; o destroy; expr {$r eq {1 2}} }
        teardown { C destroy }
    }
    itcl {
        setup {
            ::itcl::class C {
                public variable x
                public variable y
                constructor {args} { configure {*}$args }
            }
        }
        op       { C o -x 1 -y 2; ::itcl::delete object o }
        check    {
            C o -x 1 -y 2; set r [list [o cget -x] [o cget -y]]; ::itcl::delete object o
            expr {$r eq {1 2}}
        }
        teardown { ::itcl::delete class C }
    }
}

# An object with a per-object mixin M whose m calls next, which reaches the
# m of the object's class.  itcl has no per-object mixins.
scenario mixin "mixin method + next to class" -expect {1} {
    ekvar {
        setup {
            ::ekvar::Class create C
            C instproc m {} { return 1 }
            ::ekvar::Class create M
            M instproc m {} { ::ekvar::next }
            C create o
            ::ekvar::setrelation o mixin M
        }
        op       { o m }
        check    { expr {[o info mixin] eq "::bench::ekvar::mixin::M"} }
        teardown { o destroy; M destroy; C destroy }
    }
    tcloo {
        setup {
            ::oo::class create C { method m {} { return 1 } }
            ::oo::class create M { method m {} { next } }
            C create o
            ::oo::objdefine o mixin M
        }
        op       { o m }
        check    { expr {[info object mixins o] eq "::bench::tcloo::mixin::M"} }
        teardown { M destroy; C destroy }
    }
}

# A filter of the class runs around the call and passes it on with next.
# itcl has no filters.
scenario filter "filter around a call" -expect {1} {
    ekvar {
        setup {
            ::ekvar::Class create C
            C instproc m {} { return 1 }
            C instproc f args { ::ekvar::next }
            ::ekvar::setrelation C instfilter f
            C create o
        }
        op       { o m }
        check    { expr {[C info instfilter] eq "f"} }
        teardown { o destroy; C destroy }
    }
    tcloo {
        setup {
            ::oo::class create C {
                method m {} { return 1 }
                method f args { next }
                filter f
            }
            C create o
        }
        op       { o m }
        check    { expr {[info class filters C] eq "f"} }
        teardown { C destroy }
    }
}

# A new class with a superclass, destroyed again.
scenario subclass "Class create -superclass + destroy" {
    ekvar {
        setup    { ::ekvar::Class create A }
        op       { ::ekvar::Class create C -superclass A; C destroy }
        check    {
            ::ekvar::Class create C -superclass A; set r [C info superclass]; C destroy
            expr {$r eq "::bench::ekvar::subclass::A" && [info commands C] eq ""}
        }
        teardown { A destroy }
    }
    tcloo {
        setup    { ::oo::class create A }
        op       { ::oo::class create C {superclass A}; C destroy }
        check    {
            ::oo::class create C {superclass A}; set r [info class superclasses C]; C destroy
            expr {$r eq "::bench::tcloo::subclass::A" && [info commands C] eq ""}
        }
        teardown { A destroy }
    }
    itcl {
        setup    { ::itcl::class A {} }
        op       { ::itcl::class C {inherit A}; ::itcl::delete class C }
        check    {
            ::itcl::class C {inherit A}; set r [[C #auto] isa A]; ::itcl::delete class C
            expr {$r && [info commands C] eq ""}
        }
        teardown { ::itcl::delete class A }
    }
}

# An object whose class gives three attributes a default: ekvar through
# `parameter`, TclOO through a constructor that sets three variables, itcl
# through three variables with defaults.
scenario defaults "create with 3 defaults + destroy" {
    ekvar {
        setup    { ::ekvar::Class create C -parameter {{a 1} {b 2} {c 3}} }
        op       { C create o; o destroy }
        check    { C create o; set r [list [o a] [o b] [o c]]; o destroy; expr {$r eq {1 2 3}} }
        teardown { C destroy }
    }
    tcloo {
        setup {
            ::oo::class create C {
                constructor {} { my variable a b c; set a 1; set b 2; set c 3 }
                method get {} { my variable a b c; list $a $b $c }
            }
        }
        op       { C create o; o destroy }
        check    { C create o; set r [o get]; o destroy; expr {$r eq {1 2 3}} }
        teardown { C destroy }
    }
    itcl {
        setup {
            ::itcl::class C {
                public variable a 1
                public variable b 2
                public variable c 3
            }
        }
        op       { C o; ::itcl::delete object o }
        check    {
            C o; set r [list [o cget -a] [o cget -b] [o cget -c]]; ::itcl::delete object o
            expr {$r eq {1 2 3}}
        }
        teardown { ::itcl::delete class C }
    }
}


# ---- What only ekvar has, against the same checks written by hand ----
# Each TclOO (and itcl) version does by hand what the ekvar feature does:
# the type test in the setter, the guard's test in the filter, the
# invariant's test before and after the body, the options parsed from args.

# An attribute without a type, written through its method.
scenario attrset "attribute write, untyped" -expect {5} {
    ekvar {
        setup    { ::ekvar::Class create C -slots { ::ekvar::Attribute n }; C create o }
        op       { o n 5 }
        teardown { o destroy; C destroy }
    }
    tcloo {
        setup {
            ::oo::class create C { method n {v} { my variable n; set n $v } }
            C create o
        }
        op       { o n 5 }
        teardown { C destroy }
    }
}

# An attribute of type integer; the hand-written setters test the value.
scenario typedset "attribute write, -type integer" -expect {5} {
    ekvar {
        setup    { ::ekvar::Class create C -slots { ::ekvar::Attribute n -type integer }; C create o }
        op       { o n 5 }
        check    { expr {[catch {o n x}] && [o n] == 5} }
        teardown { o destroy; C destroy }
    }
    tcloo {
        setup {
            ::oo::class create C {
                method n {v} {
                    if {![string is integer $v]} { error "$v is not of type integer" }
                    my variable n; set n $v
                }
            }
            C create o
        }
        op       { o n 5 }
        check    { expr {[catch {o n x}] && [o n 5] == 5} }
        teardown { C destroy }
    }
}

# A class filter with a guard that passes; by hand, the filter tests it.
scenario guardfilter "guarded filter around a call" -expect {1} {
    ekvar {
        setup {
            ::ekvar::Class create C
            C instproc m {} { return 1 }
            C instproc f args { ::ekvar::next }
            ::ekvar::setrelation C instfilter {{f -guard {[::ekvar::self calledproc] eq "m"}}}
            C create o
        }
        op       { o m }
        check    { expr {[C info instfilter -guards] eq {{f -guard {[::ekvar::self calledproc] eq "m"}}}} }
        teardown { o destroy; C destroy }
    }
    tcloo {
        setup {
            ::oo::class create C {
                method m {} { return 1 }
                method f args {
                    if {[lindex [self target] 1] eq "m"} { return [next {*}$args] }
                    next {*}$args
                }
                filter f
            }
            C create o
        }
        op       { o m }
        teardown { C destroy }
    }
}

# A call under an instance invariant on an instance variable, checked before
# and after the body; by hand, the method tests it twice.
scenario invariant "call checked by an invariant" -expect {1} {
    ekvar {
        setup {
            ::ekvar::Class create C
            C instproc m {} { return 1 }
            C instinvar {{$x > 0}}
            C create o
            o set x 1
            o check all
        }
        op       { o m }
        check    {
            o check {}; o set x 0; o check all
            set r [catch {o m}]
            o check {}; o set x 1; o check all
            set r
        }
        teardown { o destroy; C destroy }
    }
    tcloo {
        setup {
            ::oo::class create C {
                constructor {} { my variable x; set x 1 }
                method m {} {
                    my variable x
                    if {!($x > 0)} { error "invariant" }
                    set r 1
                    if {!($x > 0)} { error "invariant" }
                    return $r
                }
            }
            C create o
        }
        op       { o m }
        teardown { C destroy }
    }
}

# A method with two non-positional arguments, one with a default; by hand,
# the method parses its args.
scenario nonpos "call with 2 non-positional arguments" -expect {3} {
    ekvar {
        setup {
            ::ekvar::Class create C
            C instproc m {-a {-b 2}} {} { expr {$a + $b} }
            C create o
        }
        op       { o m -a 1 -b 2 }
        teardown { o destroy; C destroy }
    }
    tcloo {
        setup {
            ::oo::class create C {
                method m args {
                    set b 2
                    foreach {option value} $args {
                        switch -- $option {
                            -a { set a $value }
                            -b { set b $value }
                            default { error "unknown option $option" }
                        }
                    }
                    expr {$a + $b}
                }
            }
            C create o
        }
        op       { o m -a 1 -b 2 }
        teardown { C destroy }
    }
}

# Creation with two typed options and a default; by hand, the constructor
# parses and tests the options.
scenario typednew "create with 2 typed options + default + destroy" {
    ekvar {
        setup {
            ::ekvar::Class create C -slots {
                ::ekvar::Attribute x -type integer
                ::ekvar::Attribute y -type integer
                ::ekvar::Attribute z -type integer -default 0
            }
        }
        op       { C create o -x 1 -y 2; o destroy }
        check    { C create o -x 1 -y 2; set r [list [o x] [o y] [o z]]; o destroy; expr {$r eq {1 2 0}} }
        teardown { C destroy }
    }
    tcloo {
        setup {
            ::oo::class create C {
                constructor args {
                    my variable x y z
                    set z 0
                    foreach {option value} $args {
                        if {![string is integer $value]} { error "$value is not of type integer" }
                        switch -- $option {
                            -x { set x $value }
                            -y { set y $value }
                            -z { set z $value }
                            default { error "unknown option $option" }
                        }
                    }
                }
                method get {} { my variable x y z; list $x $y $z }
            }
        }
        op       { C create o -x 1 -y 2; o destroy }
        check    { C create o -x 1 -y 2; set r [o get]; o destroy; expr {$r eq {1 2 0}} }
        teardown { C destroy }
    }
}
# ---- end of the rows for what only ekvar has ----
# ---------------------------------------------------------------------------
# Measurement
#
# Next to the systems of a scenario, two reference loops run in the same
# interleaved rounds: the empty loop, whose cost is subtracted from every
# figure, and the plain proc call, against which ekvar/proc is computed.  So
# a change of the machine's speed during the run (which is common on shared
# or virtual machines) shifts all figures of a row alike.
# ---------------------------------------------------------------------------

# Loads the systems; maps each to its version, or records why it is missing.
proc loadSystems {} {
    global available notes
    set available [dict create tcl [info patchlevel]]
    foreach {sys pkg} {ekvar Ekvar tcloo TclOO itcl itcl} {
        if {[catch {package require $pkg} version]} {
            lappend notes "$sys: package require $pkg failed: $version"
        } else {
            dict set available $sys $version
        }
    }
}

# Defines the timed loop for an operation as a proc in namespace ns; the
# operation is compiled as part of the loop body.  Returns the loop's name.
proc defineLoop {ns op} {
    namespace eval $ns {}
    proc ${ns}::__loop {__n} [string map [list @OP@ $op] {
        for {set __i 0} {$__i < $__n} {incr __i} {
            @OP@
        }
    }]
    # The same operation once, for the result checks, compiled the same way.
    proc ${ns}::__once {} $op
    return ${ns}::__loop
}

# Microseconds that one call of loop with count n takes.
proc timeLoop {loop n} {
    set t0 [clock microseconds]
    $loop $n
    expr {[clock microseconds] - $t0}
}

# The loop count for which one round of loop takes about the round time.
proc calibrate {loop} {
    set target [expr {[dict get $::options -ms] * 1000.0}]
    set n 10
    while {[set t [timeLoop $loop $n]] < $target / 2} {
        if {$t < $target / 100} {
            set n [expr {$n * 10}]
        } else {
            set n [expr {int($n * $target / $t) + 1}]
        }
    }
    expr {max(1, int($n * $target / $t))}
}

# Keeps the processor busy until the loop's speed has settled: at least one
# second and until two successive rounds agree within 3 %, at most 5 s.
proc warmUp {loop n} {
    set start [clock milliseconds]
    set last [timeLoop $loop $n]
    while {[clock milliseconds] - $start < 5000} {
        set t [timeLoop $loop $n]
        if {[clock milliseconds] - $start >= 1000 && abs($t - $last) <= 0.03 * $last} break
        set last $t
    }
}

# Sets up one system of a scenario in namespace ns and checks it.  Returns
# the loop's name; an error names the failed step.
proc prepare {ns entry expect} {
    set step setup
    if {[catch {
        namespace eval $ns {}
        namespace eval $ns [dict get $entry setup]
        set loop [defineLoop $ns [dict get $entry op]]
        set step "result check"
        set k 0
        foreach want $expect {
            incr k
            set got [${ns}::__once]
            if {$got ne $want} {
                error "call $k returned \"$got\", expected \"$want\""
            }
        }
        if {[dict exists $entry check]} {
            set step check
            if {![namespace eval $ns [dict get $entry check]]} {
                error "check failed"
            }
        }
    } msg]} {
        error "$step: [lindex [split $msg \n] 0]"
    }
    return $loop
}

# Runs one scenario for every system that has it, interleaved with the
# reference loops (a list name loop n ...).  Returns a dict system -> ns per
# operation or "n/a", with the key floor for the plain proc call.
proc runScenario {sc rounds references} {
    global available notes
    set id [dict get $sc id]
    set results [dict create]
    # name -> {loop n best}
    set loops [dict create]
    foreach {name loop n} $references {
        dict set loops $name [list $loop $n Inf]
    }
    dict for {sys entry} [dict get $sc systems] {
        if {![dict exists $available $sys]} {
            dict set results $sys n/a
            continue
        }
        if {[catch {
            set loop [prepare ::bench::${sys}::$id $entry [dict get $sc expect]]
            set n [calibrate $loop]
        } msg]} {
            lappend notes "$sys: $id: $msg"
            dict set results $sys n/a
            continue
        }
        dict set loops $sys [list $loop $n Inf]
    }
    for {set r 0} {$r < $rounds} {incr r} {
        dict for {name l} $loops {
            lassign $l loop n best
            if {[catch {timeLoop $loop $n} t]} {
                lappend notes "$name: $id: timed run: [lindex [split $t \n] 0]"
                dict unset loops $name
                dict set results $name n/a
                continue
            }
            dict set loops $name [list $loop $n [expr {min($best, $t)}]]
        }
    }
    lassign [dict get $loops empty] - n best
    set emptyNs [expr {$best * 1000.0 / $n}]
    dict unset loops empty
    dict for {name l} $loops {
        lassign $l loop n best
        dict set results $name [expr {max(0.0, $best * 1000.0 / $n - $emptyNs)}]
    }
    dict set results empty $emptyNs
    dict for {sys entry} [dict get $sc systems] {
        if {![dict exists $entry teardown] || ![dict exists $available $sys]} continue
        # A teardown after a failed setup may fail as well; only the
        # failures of measured systems are worth a note.
        if {[catch {namespace eval ::bench::${sys}::$id [dict get $entry teardown]} msg]
                && [dict get $results $sys] ne "n/a"} {
            lappend notes "$sys: $id: teardown: [lindex [split $msg \n] 0]"
        }
    }
    return $results
}

# ---------------------------------------------------------------------------
# Report
# ---------------------------------------------------------------------------

proc coreCount {} {
    if {![catch {exec nproc} n]} { return $n }
    if {![catch {open /proc/cpuinfo} f]} {
        set n [regexp -all -line {^processor\s*:} [read $f]]
        close $f
        return $n
    }
    return ?
}

proc fmtNs {v} {
    if {[string is double -strict $v]} { return [format %.1f $v] }
    return $v
}

proc fmtRatio {a b} {
    if {[string is double -strict $a] && [string is double -strict $b] && $b > 0} {
        return [format %.2f [expr {$a / $b}]]
    }
    return -
}

proc cell {results sys} {
    expr {[dict exists $results $sys] ? [dict get $results $sys] : "-"}
}

set notes {}
loadSystems
set rounds [dict get $options -rounds]

# Loop mode: one system, each selected scenario's loop run a given number of
# times, nothing printed but failures.
if {[dict exists $options -system]} {
    set sys [dict get $options -system]
    if {![dict exists $available $sys]} {
        puts stderr "$sys cannot be loaded: [join $notes \n]"
        exit 1
    }
    foreach sc $scenarios {
        set id [dict get $sc id]
        if {![string match [dict get $options -only] $id]} continue
        if {[dict exists $sc systems $sys]} {
            set entry [dict get $sc systems $sys]
        } elseif {[dict exists $sc systems tcl]} {
            set entry [dict get $sc systems tcl]
        } else {
            continue
        }
        if {[catch {
            set loop [prepare ::bench::${sys}::$id $entry [dict get $sc expect]]
            $loop [dict get $options -loop]
        } msg]} {
            puts stderr "$sys: $id: $msg"
            exit 1
        }
    }
    exit 0
}

set versions {}
foreach {sys title} $columnTitle {
    lappend versions "$title [expr {[dict exists $available $sys] ? [dict get $available $sys] : "n/a"}]"
}
puts "Dispatch benchmark: ns per operation, best of $rounds rounds of about [dict get $options -ms] ms"
puts "Tcl [info patchlevel], [coreCount] cores; [join $versions {, }]"
puts "ekvar from $buildDir"
puts ""
flush stdout

# The reference loops: the empty loop and the floor scenario's plain proc call.
foreach sc $scenarios {
    if {[dict get $sc id] eq "proc"} { set floorEntry [dict get $sc systems tcl] }
}
set references {}
foreach {name ns entry} [list empty ::bench::empty {setup {} op {}} \
                              floor ::bench::floor $floorEntry] {
    set loop [prepare $ns $entry {}]
    lappend references $name $loop [calibrate $loop]
}
lassign [lrange $references 3 end] - floorLoop floorN
warmUp $floorLoop $floorN

set rowFormat "%-34s %9s %9s %9s %12s %11s"
puts [format $rowFormat scenario ekvar TclOO itcl ekvar/TclOO ekvar/proc]
puts [string repeat - 89]

set rows {}
set emptyMin Inf
set floors {}
set emptyMax 0
foreach sc $scenarios {
    if {![string match [dict get $options -only] [dict get $sc id]]} continue
    set res [runScenario $sc $rounds $references]
    set emptyMin [expr {min($emptyMin, [dict get $res empty])}]
    set emptyMax [expr {max($emptyMax, [dict get $res empty])}]
    if {[string is double -strict [cell $res floor]]} { lappend floors [dict get $res floor] }
    if {[dict exists $res tcl]} {
        # Plain Tcl: the same figure applies to every system.
        set cells [lrepeat 3 [fmtNs [dict get $res tcl]]]
        puts [format $rowFormat [dict get $sc title] {*}$cells - -]
        flush stdout
        continue
    }
    set cells {}
    foreach sys $systems {
        lappend cells [fmtNs [cell $res $sys]]
    }
    set vsOO [fmtRatio [cell $res ekvar] [cell $res tcloo]]
    set vsProc [fmtRatio [cell $res ekvar] [cell $res floor]]
    lappend rows [dict get $sc id] $vsOO $vsProc
    puts [format $rowFormat [dict get $sc title] {*}$cells $vsOO $vsProc]
    flush stdout
}
puts [string repeat - 89]
puts [format "empty loop cost subtracted: %.1f to %.1f ns per iteration" $emptyMin $emptyMax]
if {[llength $floors]} {
    # The floor is timed in every row; its spread shows how steady the
    # machine was during the run.
    puts [format "ekvar/proc: against the plain proc call timed in the same rounds\
                  (%.1f to %.1f ns over the rows)" \
              [tcl::mathfunc::min {*}$floors] [tcl::mathfunc::max {*}$floors]]
}

# The targets: ekvar at most as slow as TclOO in every row, and a method call
# at most 1.5 times a plain proc call.
set met 0
set measured 0
set slower {}
set callVsProc -
foreach {id vsOO vsProc} $rows {
    if {$id eq "call"} { set callVsProc $vsProc }
    if {$vsOO eq "-"} continue
    incr measured
    if {$vsOO <= 1.0} { incr met } else { lappend slower $id }
}
puts ""
puts "targets:"
if {$measured == 0} {
    puts "  ekvar/TclOO <= 1.00 in every row:  not measured"
} else {
    set which [expr {[llength $slower] ? " (slower: [join $slower {, }])" : ""}]
    puts "  ekvar/TclOO <= 1.00 in every row:  $met of $measured rows$which"
}
if {$callVsProc eq "-"} {
    puts "  method call ekvar/proc <= 1.50:    not measured"
} else {
    puts "  method call ekvar/proc <= 1.50:    $callVsProc\
          ([expr {$callVsProc <= 1.5 ? "met" : "not met"}])"
}

if {[llength $notes]} {
    puts ""
    puts "not measured:"
    foreach n $notes { puts "  $n" }
}
