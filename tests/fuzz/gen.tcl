# Random programs over the script interface of ekvar, for the script fuzzer.
#
#   tclsh gen.tcl SEED LENGTH      prints a program of LENGTH top-level commands
#
# The same seed gives the same program (Tcl's own generator is seeded with
# srand).  Sourced by the driver, it only defines ::fuzzgen::program.
#
# The names come from small pools (classes C0..C2, objects o0..o3, methods
# m0..m3, variables v0 v1, the root classes), so that commands keep running
# into each other's objects: a method redefines the class that runs it, an
# object is recreated as a class, a filter is installed on a class that is
# being destroyed.  Every top-level command is wrapped in catch and printed
# on one line, so that the shrinker can remove lines one by one; bodies nest
# with "; " in braces and the shrinker descends into them.
#
# Extending it: a new kind of command is a proc in ::fuzzgen::cmd returning
# one command string, listed with a weight in ::fuzzgen::families.  A new
# method of Object or Class goes into objectMethods or classMethods and, if
# its arguments have a shape worth knowing, into an ::fuzzgen::margs proc of
# its name.  gen.test fails when the package has methods or ::ekvar commands
# the lists here do not name.

namespace eval ::fuzzgen {
    variable classes {C0 C1 C2}
    variable objects {o0 o1 o2 o3}
    variable methods {m0 m1 m2 m3}
    variable vars {v0 v1}
    variable roots {::ekvar::Object ::ekvar::Class}
    variable interps {i0 i1}
    # Names that are free at the start: where copy, move and rename put
    # objects, and where later commands find them again.
    variable fresh {X0 X1}
    # Attribute names: mostly plain ones, some that shadow a variable, a
    # method, or a method of the root classes on the instances.
    variable slotNames {a a b b v0 m0 mixin class destroy}
    # Packages (the objects) and the names they provide.
    variable packages {P0 P1 ::pk::P2 o0::P0}
    variable provides {p0 p1}
    # The objects and classes the start-up script makes, as targets.
    variable systemObjects {
        ::ekvar::Attribute ::ekvar::Slot ::ekvar::InfoSlot ::ekvar::InterceptorSlot
        ::ekvar::MetaSlot ::ekvar::ScopedNew ::ekvar::package ::ekvar::config
        ::ekvar::Object::slot::mixin ::ekvar::Object::slot::class
        ::ekvar::Class::slot::superclass ::ekvar::Class::slot::instfilter
        ::ekvar::Object::CopyHandler ::ekvar::Slot::Optimizer
    }

    # The methods of the root classes and the commands in ::ekvar, as the
    # package lists them (::ekvar::Object info instcommands, and so on).
    variable objectMethods {
        __next abstract append array autoname check class cleanup configure
        contains copy defaultmethod destroy eval exists extractConfigureArg
        filter filterguard filtersearch forward hasclass incr info init
        instvar invar isclass ismetaclass ismixin isobject istype lappend
        method mixin mixinguard move noinit parametercmd proc procsearch
        requireNamespace self set subst trace unset uplevel upvar volatile
        vwait
    }
    variable classMethods {
        allinstances alloc autoname create info instdestroy instfilter
        instfilterguard instforward instinvar instmixin instmixinguard
        instparametercmd instproc method new parameter parameterclass
        recreate slots superclass unknown uses
    }
    variable globalCommands {
        @ Attribute Class InfoSlot InterceptorSlot MetaSlot NonposArgs
        Object ScopedNew Slot __qualify alias config configure deprecated
        initProcNS interp interpretNonpositionalArgs my myproc myvar
        namespace_copycmds namespace_copyvars next nonposArgs package rcs
        self setinstvar setrelation trace
    }
    variable objectInfoOptions {
        vars body default args procs commands class children filter
        filterguard forward info invar mixin methods parent pre post
        precedence
    }
    variable classInfoOptions {
        superclass subclass heritage instances instcommands instprocs
        instdefault instbody instmixin instforward classchildren classparent
        instfilter instfilterguard instinvar instpre instpost parameter
    }
    # Info options that `info info` does not list.
    variable hiddenInfoOptions {slots hasNamespace parameterclass check}
    # Methods that can block for good: never called by a name drawn at
    # random, only in a form that cannot hang (see cmd::anyMethod).
    variable blocking {vwait}
    variable relations {superclass class mixin filter instmixin instfilter}
    variable objectRelations {class mixin filter}
    variable classRelations {superclass instmixin instfilter}
    # What a relation method passes to its slot: the sub-commands, the
    # slot's own methods, and a name it does not have.
    variable relationCommands {
        add add add delete delete get assign set destroy current find
        replaceAll unknown info x
    }
    variable selfOptions {
        {} class proc next isnextcall calledproc calledclass callingproc
        callingclass callingobject callinglevel activelevel filterreg args
    }

    # Command families and their weights.
    variable families {
        createClass 8 createObject 10 destruction 8 setrelation 10
        defineMethod 12 callMethod 14 anyMethod 8 alias 5 forward 5
        parameter 4 configure 5 guard 4 infoQuery 6 renaming 4 traces 4
        namespaces 2 events 1 settings 2 globals 3 exitHandler 1
        relationMethod 12 copyMove 6 attribute 7 contains 4 packages 3
        autoload 2
    }
    # The chance, at a top-level draw, of a scenario: a class with
    # instances, a subclass, attributes and a filter, then copied, moved or
    # renamed, then used under its old and new names.
    variable scenarioChance 0.04
    # How deep bodies nest inside bodies.
    variable maxDepth 3
    # Set while a child interpreter's program is generated: no further
    # child interpreters inside it.
    variable nested 0
}

# --- randomness -----------------------------------------------------------

proc ::fuzzgen::rnd {n} {
    expr {int(rand() * $n)}
}

proc ::fuzzgen::pick {list} {
    lindex $list [rnd [llength $list]]
}

proc ::fuzzgen::chance {p} {
    expr {rand() < $p}
}

# Picks a key of a {key weight ...} dictionary in proportion to its weight.
proc ::fuzzgen::weighted {pairs} {
    set total 0
    foreach {key weight} $pairs { incr total $weight }
    set r [rnd $total]
    foreach {key weight} $pairs {
        if {$r < $weight} { return $key }
        incr r -$weight
    }
}

# Between lo and hi results of a script, joined by sep.
proc ::fuzzgen::some {lo hi sep script} {
    set n [expr {$lo + [rnd [expr {$hi - $lo + 1}]]}]
    set out {}
    for {set i 0} {$i < $n} {incr i} {
        lappend out [uplevel 1 $script]
    }
    join $out $sep
}

# --- names and values -----------------------------------------------------
# depth 0 is the top level; above it the text is inside a method body (or a
# handler, a guard), where [self] and its relatives mean something.

proc ::fuzzgen::selfRef {} {
    pick {{[self]} {[self]} {[self class]} {[self callingobject]}
          {[::ekvar::self]} {[my info parent]} {[self calledclass]}}
}

proc ::fuzzgen::objRef {depth} {
    variable objects; variable classes; variable roots
    set r [rnd 100]
    if {$depth > 0 && $r < 25} { return [selfRef] }
    if {$r < 52} { return [pick $objects] }
    if {$r < 74} { return [pick $classes] }
    if {$r < 82} { return [pick {o0::o1 o1::o0 C0::o2 o2::C1 ::o3}] }
    if {$r < 88} { return [pick $roots] }
    if {$r < 93} { return [pick $::fuzzgen::fresh] }
    if {$r < 96} { return [pick $::fuzzgen::systemObjects] }
    pick {::nosuch {{}} ::ekvar::@ ::ekvar::Class::Parameter ::ekvar::rcs C0::slot::a}
}

proc ::fuzzgen::classRef {depth} {
    variable objects; variable classes; variable roots
    set r [rnd 100]
    if {$depth > 0 && $r < 15} { return [pick {{[self class]} {[self]} {[[self] info class]}}] }
    if {$r < 63} { return [pick $classes] }
    if {$r < 76} { return [pick $roots] }
    if {$r < 87} { return [pick $objects] }
    if {$r < 91} { return [pick $::fuzzgen::fresh] }
    if {$r < 95} { return [pick $::fuzzgen::systemObjects] }
    pick {::C1 o0::C0 ::nosuch ::ekvar::Class::Parameter}
}

proc ::fuzzgen::classList {depth} {
    some 0 3 " " { classRef $depth }
}

proc ::fuzzgen::methName {} {
    variable methods; variable objectMethods; variable classMethods; variable blocking
    if {[chance 0.75]} { return [pick $methods] }
    pick [lmap m [concat $objectMethods $classMethods] { if {$m in $blocking} continue; set m }]
}

proc ::fuzzgen::varName {} {
    variable vars
    if {[chance 0.8]} { return [pick $vars] }
    pick {v0(a) ::v0 o0::v1 {}}
}

proc ::fuzzgen::argList {} {
    pick {{} {} args {a} {a {b 1}} {{a 1} args} {a args} {-x:switch {-y 1}}}
}

# An argument: a constant, a name from the pools, or a command substitution.
proc ::fuzzgen::value {depth} {
    set r [rnd 100]
    if {$r < 30} { return [pick {0 1 -1 2 x {{}} {{a b}} -x -destroy -cleanup 1000000}] }
    if {$r < 55} { return [objRef $depth] }
    if {$r < 70} { return [methName] }
    if {$r < 80} { return [varName] }
    if {$r < 88} { return [classRef $depth] }
    if {$depth < $::fuzzgen::maxDepth} {
        return "\[[command [expr {$depth + 1}]]\]"
    }
    return [pick {{[self]} {[C0 new]} {[o0 m0]}}]
}

proc ::fuzzgen::values {depth lo hi} {
    some $lo $hi " " { value $depth }
}

# --- bodies ---------------------------------------------------------------

# A braced script of a few commands, for a method body, a trace handler or
# an exit handler.
proc ::fuzzgen::body {depth} {
    variable maxDepth
    if {$depth >= $maxDepth} {
        return "{[pick {{} next {my m0} {[self] destroy} {set v0 1} return {my destroy}}]}"
    }
    return "{[some 1 4 {; } { bodyCommand $depth }]}"
}

proc ::fuzzgen::bodyCommand {depth} {
    set inner [expr {$depth + 1}]
    set c [expr {[chance 0.5] ? [bodySpecific $inner] : [command $inner]}]
    if {[chance 0.6]} { return "catch {$c}" }
    return $c
}

# The commands that mean most inside a running method.
proc ::fuzzgen::bodySpecific {depth} {
    switch [rnd 24] {
        0 { pick {next next {next x} ::ekvar::next {next {}} {next a b}} }
        1 { return "self [pick $::fuzzgen::selfOptions]" }
        2 { pick {{[self] destroy} {my destroy} {my cleanup} {[self class] destroy}} }
        3 { pick {{namespace delete [self]} {rename [self] {}} {namespace delete [self class]}} }
        4 { return "my [methName] [values $depth 0 2]" }
        5 { return "[selfRef] [methName] [values $depth 0 2]" }
        6 { return "my set [varName] [value $depth]" }
        7 { return "my instvar [some 1 2 { } varName]" }
        8 { pick {{set v0 1} {unset v0} {incr v1} {lappend v0 x} {info exists v0}} }
        9 { return "\[self class\] instproc [methName] [list [argList]] [body $depth]" }
        10 { return "my proc [methName] [list [argList]] [body $depth]" }
        11 { return "[classRef $depth] create \[self\] [values $depth 0 2]" }
        12 { return "my configure -[methName] [values $depth 0 2]" }
        13 { pick {return {error boom} break continue {return -code error x} {return -level 2 x}} }
        14 { return "uplevel 1 {[command $depth]}" }
        15 { return "my uplevel {[command $depth]}" }
        16 { pick {{my volatile} {C0 new -volatile} {[self class] new -volatile}} }
        17 { return "after 0 {[command $depth]}; update" }
        18 { return "::ekvar::setrelation \[self\] [pick $::fuzzgen::relations] [list [classList $depth]]" }
        19 { return "::ekvar::setrelation \[self class\] [pick {superclass instmixin instfilter}] [list [classList $depth]]" }
        20 { pick {{my requireNamespace} {namespace eval [self] {set v0 1}} {my info vars}} }
        21 { return "::ekvar::my [methName] [values $depth 0 1]" }
        22 { return "[pick $::fuzzgen::objects] [methName] [values $depth 0 2]" }
        23 { return "interp recursionlimit {} [pick {5 20 100}]" }
    }
}

# An expression for a guard: true, false, or the result of a command.
proc ::fuzzgen::guardExpr {depth} {
    switch [rnd 5] {
        0 { pick {1 0} }
        1 { return "{\[catch {[command [expr {$depth + 1}]]}\]}" }
        2 { return "{!\[catch {[command [expr {$depth + 1}]]}\]}" }
        3 { pick {{{[self] ne {}}} {{[self proc] eq "m0"}} {{[my info class] ne ""}}} }
        4 { return "{\[[pick $::fuzzgen::objects] isobject [objRef 1]\]}" }
    }
}

# --- command families -----------------------------------------------------
# Each returns one command (without catch).

namespace eval ::fuzzgen::cmd {
    namespace path ::fuzzgen
}

proc ::fuzzgen::cmd::createClass {depth} {
    set name [expr {[chance 0.85] ? [pick $::fuzzgen::classes] : [objRef $depth]}]
    set maker [pick {Class ::ekvar::Class Class Class C0 C1 ::ekvar::Object}]
    switch [rnd 6] {
        0 { return "$maker alloc $name" }
        1 { return "$maker recreate $name [options $depth]" }
        2 { return "set ::v0 \[$maker new [options $depth]\]" }
        default { return "$maker create $name [options $depth]" }
    }
}

proc ::fuzzgen::cmd::createObject {depth} {
    set name [expr {[chance 0.8] ? [pick $::fuzzgen::objects] : [objRef $depth]}]
    set cls [classRef $depth]
    switch [rnd 8] {
        0 { return "$cls alloc $name" }
        1 { return "$cls recreate $name [options $depth]" }
        2 { return "$cls new [options $depth]" }
        3 { return "$cls new -childof [objRef $depth] [options $depth]" }
        4 { return "$cls $name [options $depth]" }
        5 { return "$cls create $name [values $depth 0 2]" }
        default { return "$cls create $name [options $depth]" }
    }
}

proc ::fuzzgen::cmd::destruction {depth} {
    set o [objRef $depth]
    switch [rnd 9] {
        0 { return "[classRef $depth] instdestroy $o" }
        1 { return "rename $o {}" }
        2 { return "namespace delete $o" }
        3 { return "$o cleanup" }
        4 { return "namespace delete ::ekvar::classes::[pick $::fuzzgen::classes]" }
        5 { return "rename ::ekvar::classes::[pick $::fuzzgen::classes]::[pick $::fuzzgen::methods] {}" }
        default { return "$o destroy" }
    }
}

proc ::fuzzgen::cmd::setrelation {depth} {
    set rel [pick $::fuzzgen::relations]
    set target [expr {$rel in {superclass instmixin instfilter} && [chance 0.8] ? [classRef $depth] : [objRef $depth]}]
    switch -- $rel {
        filter - instfilter { set v [filterList $depth] }
        class - superclass { set v [expr {[chance 0.7] ? [classRef $depth] : [list [classList $depth]]}] }
        default { set v [list [classList $depth]] }
    }
    return "::ekvar::setrelation $target $rel $v"
}

proc ::fuzzgen::filterList {depth} {
    set items {}
    foreach i [lrange {1 2 3} 0 [rnd 3]] {
        if {[chance 0.3]} {
            lappend items "{[methName] -guard [guardExpr $depth]}"
        } else {
            lappend items [methName]
        }
    }
    return "{[join $items { }]}"
}

proc ::fuzzgen::cmd::defineMethod {depth} {
    set name [methName]
    set args [list [argList]]
    set b [body $depth]
    switch [rnd 9] {
        0 { return "[objRef $depth] proc $name $args $b" }
        1 { return "[objRef $depth] method $name $args $b" }
        2 { return "[classRef $depth] method [pick {-per-object {}}] $name $args $b" }
        3 { return "[objRef $depth] abstract [pick {proc instproc}] $name $args" }
        4 { return "[classRef $depth] instproc $name $args $b [guardExpr $depth] [guardExpr $depth]" }
        5 { return "[expr {[chance 0.5] ? "[classRef $depth] instproc" : "[objRef $depth] proc"}] $name {} {}" }
        6 { return "[objRef $depth] proc $name $args $b" }
        default { return "[classRef $depth] instproc $name $args $b" }
    }
}

proc ::fuzzgen::cmd::callMethod {depth} {
    set o [objRef $depth]
    switch [rnd 8] {
        0 { return $o }
        1 { return "$o __next" }
        2 { return "[classRef $depth] [pick $::fuzzgen::objects] [values $depth 0 2]" }
        default { return "$o [methName] [values $depth 0 3]" }
    }
}

# Any method of Object or Class with arguments of the right shape when one
# is known, random ones otherwise.
proc ::fuzzgen::cmd::anyMethod {depth} {
    set m [pick [concat $::fuzzgen::objectMethods $::fuzzgen::classMethods]]
    if {$m eq "vwait"} {
        # An event writes the variable (or the object's destruction unsets
        # it); the receiver is a plain name, which the event can still use.
        set o [pick [concat $::fuzzgen::objects $::fuzzgen::classes]]
        set v [pick $::fuzzgen::vars]
        return "after [pick {0 1 5}] {catch {$o set $v 1}}; $o vwait $v"
    }
    set receiver [expr {$m in $::fuzzgen::classMethods ? [classRef $depth] : [objRef $depth]}]
    if {[namespace which ::fuzzgen::margs::$m] ne ""} {
        return "$receiver $m [::fuzzgen::margs::$m $depth]"
    }
    return "$receiver $m [values $depth 0 3]"
}

proc ::fuzzgen::cmd::alias {depth} {
    set target [expr {[chance 0.5] ? [classRef $depth] : [objRef $depth]}]
    set flags [some 0 2 " " { pick {-objscope -per-object} }]
    return "::ekvar::alias $target [methName] $flags [aliasTarget]"
}

proc ::fuzzgen::aliasTarget {} {
    if {[chance 0.4]} {
        set ns [pick {::ekvar::Object::instcmd ::ekvar::Class::instcmd}]
        set all [expr {$ns eq "::ekvar::Object::instcmd" ? $::fuzzgen::objectMethods : $::fuzzgen::classMethods}]
        set m [pick [lmap m $all { if {$m in $::fuzzgen::blocking} continue; set m }]]
        return ${ns}::$m
    }
    pick {::set ::incr ::rename ::namespace ::interp ::ekvar::next ::ekvar::self
          ::ekvar::my ::ekvar::setrelation ::ekvar::alias ::ekvar::Class::instcmd::create
          ::ekvar::Object::instcmd::destroy ::o0 ::o1 ::C1 ::ekvar::Object ::ekvar::Class
          ::nosuch ::ekvar::classes::C0::m0 ::o1::m1 ::ekvar::classes::ekvar::Object::init}
}

proc ::fuzzgen::cmd::forward {depth} {
    set how [expr {[chance 0.5] ? "[objRef $depth] forward" : "[classRef $depth] instforward"}]
    set opts [some 0 2 " " {
        pick {{-default {m0 m1}} -objscope {-methodprefix pre} -earlybinding -verbose}
    }]
    set target [pick {%self %proc o1 C0 ::ekvar::next ::set {{%my m0}} ::ekvar::Class::instcmd::create
                      {{%[self]}} ::ekvar::self ::o0 m1 {{}}}]
    set templates [some 0 3 " " {
        pick {%1 {{%1 {a b}}} {{%argclindex {x y}}} %self %proc %% {{%@1 x}} {{%@end y}}
              {{%@-1 z}} {{%my m1}} {{%o1 destroy}} {{%[self]}} {{%[list o1 m0]}} x}
    }]
    return "$how [methName] $opts $target $templates"
}

proc ::fuzzgen::cmd::parameter {depth} {
    switch [rnd 4] {
        0 { return "[classRef $depth] parameterclass [pick {C0 C1 C2 ::ekvar::Class::Parameter o0 ::ekvar::Object ::ekvar::Class}]" }
        1 { return "[objRef $depth] parametercmd [pick {v0 v1 m0 destroy init}]" }
        2 { return "[classRef $depth] instparametercmd [pick {v0 v1 m0 destroy cleanup}]" }
        3 { return "[classRef $depth] parameter [paramList]" }
    }
}

proc ::fuzzgen::paramList {} {
    return "{[some 0 3 { } { pick {v0 v1 {{v0 1}} {{v1 {}}} m0 destroy init {{-x 1}} class {{v0 -default 1}}} }]}"
}

proc ::fuzzgen::cmd::configure {depth} {
    return "[objRef $depth] configure [options $depth]"
}

# Configure options for configure, create and new: mostly method names, to
# run methods during creation.
proc ::fuzzgen::options {depth} {
    some 0 3 " " {
        switch [rnd 10] {
            0 { pick {-destroy -cleanup -init -noinit -volatile -requireNamespace -x --} }
            1 { subst {-proc [methName] [list [argList]] [body $depth]} }
            2 { subst {-instproc [methName] {} [body $depth]} }
            3 { subst {-set [varName] [value $depth]} }
            4 { subst {-parameter [::fuzzgen::paramList]} }
            5 { subst {-forward [methName] [objRef $depth]} }
            6 { subst {-filterguard m0 [guardExpr $depth]} }
            default { subst {-[methName] [values $depth 0 2]} }
        }
    }
}

proc ::fuzzgen::cmd::guard {depth} {
    set g [guardExpr $depth]
    switch [rnd 4] {
        0 { return "[objRef $depth] filterguard [methName] $g" }
        1 { return "[classRef $depth] instfilterguard [methName] $g" }
        2 { return "[objRef $depth] mixinguard [classRef $depth] $g" }
        3 { return "[classRef $depth] instmixinguard [classRef $depth] $g" }
    }
}

proc ::fuzzgen::cmd::infoQuery {depth} {
    if {[chance 0.5]} {
        set receiver [objRef $depth]
        set opt [pick $::fuzzgen::objectInfoOptions]
    } else {
        set receiver [classRef $depth]
        set opt [pick [concat $::fuzzgen::classInfoOptions $::fuzzgen::objectInfoOptions]]
    }
    set args [some 0 2 " " {
        pick [list -guards -order * [methName] [methName] [classRef $depth] a [varName]]
    }]
    return "$receiver info $opt $args"
}

proc ::fuzzgen::cmd::renaming {depth} {
    switch [rnd 7] {
        0 { return "rename [objRef $depth] [objRef $depth]" }
        1 { return "rename [objRef $depth] {}" }
        2 { return "rename ::ekvar::classes::[pick $::fuzzgen::classes]::[pick $::fuzzgen::methods] ::[pick $::fuzzgen::objects]" }
        3 { return "rename ::[pick $::fuzzgen::objects]::[pick $::fuzzgen::methods] {}" }
        4 { return "rename ::ekvar::[pick {Object Class}]::instcmd::[pick {destroy cleanup configure create alloc recreate init info}] {}" }
        5 { return "rename ::ekvar::[pick {next self my setrelation}] ::ekvar::x[rnd 2]" }
        6 { return "rename [pick {::ekvar::Object ::ekvar::Class}] ::[pick {C0 o0 X}]" }
    }
}

# Tcl traces whose handlers run a small body: destroying or redefining what
# the traced operation is working on.
proc ::fuzzgen::cmd::traces {depth} {
    set handler "{apply {args [body $depth]}}"
    switch [rnd 7] {
        0 { return "trace add variable [pick {::v0 ::v1 ::o0::v0 ::C0::v1}] {[pick {write unset read {write unset}}]} $handler" }
        1 { return "[objRef $depth] trace add variable [varName] {[pick {write unset read {read write unset}}]} $handler" }
        2 { return "trace add command [objRef $depth] {[pick {rename delete {rename delete}}]} $handler" }
        3 { return "trace add execution [objRef $depth] {[pick {enter leave {enter leave} enterstep}]} $handler" }
        4 { return "trace add execution ::ekvar::classes::[pick $::fuzzgen::classes]::[pick $::fuzzgen::methods] {[pick {enter leave}]} $handler" }
        5 { return "trace add execution ::ekvar::[pick {next self my setrelation}] {[pick {enter leave}]} $handler" }
        6 { return "trace remove variable ::v0 write $handler" }
    }
}

proc ::fuzzgen::cmd::namespaces {depth} {
    set o [objRef $depth]
    switch [rnd 5] {
        0 { return "namespace eval $o {[command [expr {$depth + 1}]]}" }
        1 { return "::ekvar::namespace_copycmds $o [objRef $depth]" }
        2 { return "::ekvar::namespace_copyvars $o [objRef $depth]" }
        3 { return "namespace delete [pick {::ekvar::classes ::ekvar::Object ::ekvar::Class ::ekvar::classes::ekvar}]" }
        4 { return "$o requireNamespace" }
    }
}

proc ::fuzzgen::cmd::events {depth} {
    if {$depth >= $::fuzzgen::maxDepth} { return update }
    return "after [pick {0 0 1 idle}] {[command [expr {$depth + 1}]]}"
}

proc ::fuzzgen::cmd::settings {depth} {
    switch [rnd 3] {
        0 { return "interp recursionlimit {} [pick {3 10 50 200 1000}]" }
        1 { return "::ekvar::configure filter [pick {on off}]" }
        2 { return "::ekvar::configure softrecreate [pick {on off}]" }
    }
}

# The commands in ::ekvar other than the root classes, with loose arguments.
proc ::fuzzgen::cmd::globals {depth} {
    set c [pick $::fuzzgen::globalCommands]
    switch -- $c {
        Object - Class { return "::ekvar::$c [methName] [values $depth 0 2]" }
        setinstvar { return "::ekvar::setinstvar [objRef $depth] [varName] [value $depth]" }
        Attribute - Slot - InfoSlot - InterceptorSlot { return [slotCreation ::ekvar::$c $depth] }
        MetaSlot {
            return "::ekvar::MetaSlot create [classRef $depth] [pick {{} {-superclass ::ekvar::Slot} {-superclass ::ekvar::Attribute} {-superclass C0}}]"
        }
        ScopedNew {
            set make "::ekvar::ScopedNew [pick {{create X0} {create C2} new}] -inobject [objRef $depth] -withclass [classRef $depth]"
            if {[chance 0.5]} { return "::ekvar::Class instmixin add \[$make\]" }
            return $make
        }
        package { return [packages $depth] }
        config { return [autoload $depth] }
        default { return "::ekvar::$c [values $depth 0 3]" }
    }
}

proc ::fuzzgen::cmd::exitHandler {depth} {
    return "::ekvar::Object setExitHandler [body $depth]"
}

# --- argument shapes of some methods --------------------------------------

namespace eval ::fuzzgen::margs {
    namespace path ::fuzzgen
}
proc ::fuzzgen::margs::autoname {depth} { return "[pick {-instance -reset {}}] [pick {x o C0 %d}]" }
proc ::fuzzgen::margs::check {depth} { some 0 2 " " { pick {all pre post invar instinvar {}} } }
proc ::fuzzgen::margs::invar {depth} { return "{[guardExpr $depth]}" }
proc ::fuzzgen::margs::instinvar {depth} { return "{[guardExpr $depth]}" }
proc ::fuzzgen::margs::eval {depth} { return "{[command [expr {$depth + 1}]]}" }
proc ::fuzzgen::margs::uplevel {depth} { return "[pick {{} 1 #0 2}] {[command [expr {$depth + 1}]]}" }
proc ::fuzzgen::margs::upvar {depth} { return "[pick {{} 1 #0}] [varName] [varName]" }
proc ::fuzzgen::margs::trace {depth} { return "add variable [varName] write {apply {args [body $depth]}}" }
proc ::fuzzgen::margs::subst {depth} { return "{\[[command [expr {$depth + 1}]]\]}" }
proc ::fuzzgen::margs::array {depth} { return "[pick {set get names unset}] [varName] [pick {{} {{a 1}}}]" }
proc ::fuzzgen::margs::instdestroy {depth} { objRef $depth }
proc ::fuzzgen::margs::extractConfigureArg {depth} { return "[varName] -[methName] [pick {0 1}]" }
proc ::fuzzgen::margs::filterguard {depth} { return "[methName] [guardExpr $depth]" }
proc ::fuzzgen::margs::mixinguard {depth} { return "[classRef $depth] [guardExpr $depth]" }
proc ::fuzzgen::margs::instfilterguard {depth} { return "[methName] [guardExpr $depth]" }
proc ::fuzzgen::margs::instmixinguard {depth} { return "[classRef $depth] [guardExpr $depth]" }
proc ::fuzzgen::margs::abstract {depth} { return "[pick {proc instproc}] [methName] [list [argList]]" }
proc ::fuzzgen::margs::proc {depth} { return "[methName] [list [argList]] [body $depth]" }
proc ::fuzzgen::margs::instproc {depth} { return "[methName] [list [argList]] [body $depth]" }
proc ::fuzzgen::margs::method {depth} { return "[methName] [list [argList]] [body $depth]" }
proc ::fuzzgen::margs::forward {depth} { return "[methName] [pick {%self o1 ::ekvar::next}] [pick {{} %proc %1}]" }
proc ::fuzzgen::margs::instforward {depth} { return "[methName] [pick {%self o1 ::ekvar::next}] [pick {{} %proc %1}]" }
proc ::fuzzgen::margs::configure {depth} { options $depth }
proc ::fuzzgen::margs::create {depth} { return "[objRef $depth] [options $depth]" }
proc ::fuzzgen::margs::alloc {depth} { objRef $depth }
proc ::fuzzgen::margs::recreate {depth} { return "[objRef $depth] [options $depth]" }
proc ::fuzzgen::margs::new {depth} { return "[pick {{} -childof}] [objRef $depth] [options $depth]" }
proc ::fuzzgen::margs::parameter {depth} { ::fuzzgen::paramList }

# --- commands and programs ------------------------------------------------

# One command of any family, as text.  Past the deepest nesting only short
# commands: families nest commands in guards, values and handlers, and
# without the bound a program could grow without end.
proc ::fuzzgen::command {depth} {
    variable families
    variable maxDepth
    if {$depth > $maxDepth} {
        return [pick {{o0 m0} {o1 destroy} {C0 create o2} {set v0 1} {C1 new} update}]
    }
    set family [weighted $families]
    ::fuzzgen::cmd::$family $depth
}

# A child interpreter that loads the package, runs a program of its own and
# is (mostly) deleted again; a few lines of the top level.
proc ::fuzzgen::childInterp {} {
    variable nested
    variable interps
    set i [pick $interps]
    set lines {}
    lappend lines "catch {interp create $i; $i eval \[list set auto_path \$::auto_path\]; $i eval {package require Ekvar; namespace import ::ekvar::*}}"
    if {[chance 0.3]} {
        lappend lines "catch {interp alias $i [pick $::fuzzgen::objects] {} [objRef 0]}"
    }
    set nested 1
    set sub [some 2 8 {; } { topLine }]
    set nested 0
    lappend lines "catch {$i eval {$sub}}"
    if {[chance 0.7]} {
        lappend lines "catch {interp delete $i}"
    }
    return $lines
}

proc ::fuzzgen::topLine {} {
    return "catch {[command 0]}"
}

# The top-level lines that one draw adds to the program.
proc ::fuzzgen::topLines {} {
    variable nested
    if {!$nested && [chance 0.02]} {
        return [childInterp]
    }
    return [list [topLine]]
}

# A start that gives the commands something to work on: the classes, some
# instances, a few methods.
proc ::fuzzgen::prologue {} {
    variable classes
    variable objects
    set lines {}
    foreach c $classes {
        if {[chance 0.8]} { lappend lines "catch {Class create $c}" }
    }
    if {[chance 0.5]} { lappend lines "catch {::ekvar::setrelation C1 superclass C0}" }
    foreach o [lrange $objects 0 [rnd [llength $objects]]] {
        lappend lines "catch {[pick [concat $classes ::ekvar::Object]] create $o}"
    }
    for {set i [rnd 4]} {$i > 0} {incr i -1} {
        lappend lines "catch {[cmd::defineMethod 0]}"
    }
    return $lines
}

# A program of `length` top-level lines (the prologue included).
proc ::fuzzgen::program {seed length} {
    expr {srand($seed)}
    set lines [prologue]
    while {[llength $lines] < $length} {
        lappend lines {*}[topLines]
    }
    return [join [lrange $lines 0 [expr {$length - 1}]] \n]
}

if {[info exists ::argv0] && [file normalize $::argv0] eq [file normalize [info script]]} {
    if {[llength $::argv] != 2} {
        puts stderr "usage: tclsh gen.tcl SEED LENGTH"
        exit 2
    }
    puts [::fuzzgen::program {*}$::argv]
}
