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
    variable coroutines {co0 co1}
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
        Object ScopedNew Slot __qualify __typecheck alias config configure deprecated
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
        autoload 2 coroutines 5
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
    switch [rnd 31] {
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
        # The running object or its class renamed, moved, copied or
        # rewired from inside its own method.
        24 { return "rename [pick {{[self]} {[self]} {[self class]}}] [copyDest {[self]} $depth]" }
        25 { return "[pick {my my {[self class]}}] [pick {move copy move}] [copyDest {[self]} $depth]" }
        26 {
            set rel [pick $::fuzzgen::objectRelations]
            return "my $rel [relationArgs $rel $depth]"
        }
        27 {
            set rel [pick $::fuzzgen::classRelations]
            return "\[self class\] $rel [relationArgs $rel $depth]"
        }
        28 { return "\[self class\] [pick [list "parameter [paramList]" "slots {[slotScript $depth]}"]]" }
        29 { return "my contains [containsArgs $depth]" }
        30 { pick {yield {yield x} {set v0 [yield]} {yieldto co0} {yieldto [self] m0} {::tcl::unsupported::yieldm}} }
    }
}

# An expression for a guard: true, false, or the result of a command.
proc ::fuzzgen::guardExpr {depth} {
    switch [rnd 6] {
        0 { pick {1 0} }
        1 { return "{\[catch {[command [expr {$depth + 1}]]}\]}" }
        2 { return "{!\[catch {[command [expr {$depth + 1}]]}\]}" }
        3 { pick {{{[self] ne {}}} {{[self proc] eq "m0"}} {{[my info class] ne ""}}} }
        4 { return "{\[[pick $::fuzzgen::objects] isobject [objRef 1]\]}" }
        5 { return [destroyingGuard] }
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
        # The write can miss (a filter, an attribute, a `set` method of the
        # object's own): then the program ends after two seconds, and the
        # timer is cancelled when the wait returns.
        set o [pick [concat $::fuzzgen::objects $::fuzzgen::classes]]
        set v [pick $::fuzzgen::vars]
        return "after [pick {0 1 5}] {catch {$o set $v 1}}; set fzWait \[after 2000 {exit 3}\]; catch {$o vwait $v}; after cancel \$fzWait"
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

# A parameter list: names and defaults make attributes, a default in
# brackets is kept as a command, other options go to the legacy parameter
# class (its methods Class, default, setter, getter, access, values).
proc ::fuzzgen::paramList {} {
    return "{[some 0 3 { } { parameterSpec }]}"
}

proc ::fuzzgen::parameterSpec {} {
    set name [pick [concat $::fuzzgen::slotNames {v0 v1 init -x}]]
    switch [rnd 6] {
        0 - 1 { return $name }
        2 { return "{$name [pick {1 {{}} x {{a b}}}]}" }
        3 { return "{$name -default [pick {1 x {{}}}]}" }
        4 { return "{$name [pick {{[expr 1]} {[::o0 destroy]} {$::v0} {[self]} {[C0 new]}}]}" }
        5 {
            set opts [some 1 2 " " {
                pick {{-values 1 2} {-access ::o0} {-getter m0} {-setter m1} {-setter destroy}
                      {-Class {::C0 x}} {-default 3} {-getter set -setter set} {-nosuch 1}}
            }]
            return "{$name $opts}"
        }
    }
}

proc ::fuzzgen::cmd::configure {depth} {
    return "[objRef $depth] configure [options $depth]"
}

# Configure options for configure, create and new: mostly method names, to
# run methods during creation.
proc ::fuzzgen::options {depth} {
    some 0 3 " " {
        switch [rnd 15] {
            10 - 11 {
                set rel [pick [concat $::fuzzgen::objectRelations $::fuzzgen::classRelations]]
                if {[chance 0.2]} {
                    subst {-$rel [pick {add delete}] [relationItem $rel $depth]}
                } else {
                    subst {-$rel [relationList $rel $depth]}
                }
            }
            12 { subst {-slots {[slotScript $depth]}} }
            13 { subst {-[pick $::fuzzgen::slotNames] [value $depth]} }
            14 { subst {-contains {[containsScript $depth]}} }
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
    if {[chance 0.1]} {
        set opt [pick $::fuzzgen::hiddenInfoOptions]
    }
    set args [some 0 2 " " {
        pick [list -guards -order -definition * [methName] [methName] [classRef $depth] a [varName]]
    }]
    return "$receiver info $opt $args"
}

proc ::fuzzgen::cmd::renaming {depth} {
    switch [rnd 10] {
        7 { set o [objRef $depth]; return "rename $o [copyDest $o $depth]" }
        8 {
            # The methods the start-up script defines by scripts.
            set m [expr {[chance 0.5] ? "Object::[pick {copy move contains mixin filter class}]"
                                      : "Class::[pick {superclass instmixin instfilter parameter uses}]"}]
            return "rename ::ekvar::classes::ekvar::$m [pick {{{}} ::X0}]"
        }
        9 { return "rename [pick $::fuzzgen::systemObjects] [pick {{{}} ::X1 ::C0}]" }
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

# Methods started, resumed and abandoned in coroutines: suspended methods
# meet destruction, redefinition and the exit.
proc ::fuzzgen::cmd::coroutines {depth} {
    set co [pick $::fuzzgen::coroutines]
    switch [rnd 4] {
        0 { return "coroutine $co [objRef $depth] [methName] [values $depth 0 2]" }
        1 { return "$co [values $depth 0 1]" }
        2 { return "rename $co {}" }
        3 { return "coroutine $co [pick {my next {[self]}}] [methName]" }
    }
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

# --- relations, copies, attributes, packages ------------------------------

# A guard that destroys or rewires what the dispatch is working through.
proc ::fuzzgen::destroyingGuard {} {
    pick {
        {{[catch {::C0 destroy}] == 0}} {{[catch {[self] destroy}] || 1}}
        {{[catch {[self] mixin {}}] == 0}} {{[catch {[self] filter {}}] == 0}}
        {{[catch {::C1 instmixin {}}] == 0}} {{[catch {::C0 instfilter delete m0}] == 0}}
        {{[catch {rename [self] ::X0}] == 0}} {{[catch {[self class] move ::X1}] == 0}}
        {{[catch {[self] class ::ekvar::Object}] == 0}} {{[catch {::C0 superclass ::C1}] < 2}}
        {{[catch {::o0 mixin add ::C2}] == 0}}
    }
}

# One entry of a relation's list: a class (a method for the filters),
# sometimes with a guard, sometimes a class destroyed on the way.
proc ::fuzzgen::relationName {rel depth} {
    if {$rel in {filter instfilter}} { return [methName] }
    classRef $depth
}

proc ::fuzzgen::relationItem {rel depth} {
    set r [rnd 100]
    if {$r < 20} { return "{[relationName $rel $depth] -guard [guardExpr $depth]}" }
    if {$r < 27 && $rel ni {filter instfilter}} {
        set c [pick $::fuzzgen::classes]
        return "\[catch {$c destroy}; list $c\]"
    }
    relationName $rel $depth
}

# A whole list for a relation; in [list ...] when an entry is a command.
proc ::fuzzgen::relationList {rel depth} {
    set items [some 0 3 " " { relationItem $rel $depth }]
    if {[string first \[ $items] >= 0 || [chance 0.1]} { return "\[list $items\]" }
    if {[chance 0.4] && [llength $items] == 1} { return $items }
    return "{$items}"
}

proc ::fuzzgen::relationPosition {} {
    if {[chance 0.6]} { return "" }
    return " [pick {0 1 end -1 99 x}]"
}

# What follows `OBJ mixin` (or filter, class, superclass, instmixin,
# instfilter): nothing (get), a list (assign), and the sub-commands.
proc ::fuzzgen::relationArgs {rel depth} {
    switch [rnd 14] {
        0 { return "" }
        1 - 2 { return [relationList $rel $depth] }
        3 - 4 - 5 { return "add [relationItem $rel $depth][relationPosition]" }
        6 { return "add [relationName $rel $depth] -guard [guardExpr $depth][relationPosition]" }
        7 - 8 { return "delete [pick {{} {} -nocomplain}] [relationName $rel $depth]" }
        9 { return "assign [relationList $rel $depth]" }
        10 { return "get [values $depth 0 2]" }
        11 { return "[pick $::fuzzgen::relationCommands] [values $depth 0 2]" }
        12 { return "add [relationItem $rel $depth] [pick {0 end}] [values $depth 1 2]" }
        13 { return "set [relationList $rel $depth]" }
    }
}

# Relation methods on objects and classes, the root classes and the
# system's own classes among them.
proc ::fuzzgen::cmd::relationMethod {depth} {
    if {[chance 0.5]} {
        set rel [pick $::fuzzgen::objectRelations]
        set receiver [objRef $depth]
    } else {
        set rel [pick $::fuzzgen::classRelations]
        set receiver [expr {[chance 0.85] ? [classRef $depth] : [objRef $depth]}]
    }
    return "$receiver $rel [relationArgs $rel $depth]"
}

# Where an object is copied or moved: a free name, another object's name,
# its own name, a place in its own namespace or in another object's.
proc ::fuzzgen::copyDest {o depth} {
    if {[string index $o 0] eq "\{"} { set o X0 }
    set r [rnd 100]
    if {$r < 30} { return [pick {X0 X1 ::X0 ::X1}] }
    if {$r < 50} { return [objRef $depth] }
    if {$r < 60} { return $o }
    if {$r < 72} { return "${o}::[pick {X0 c slot}]" }
    if {$r < 80} { return [pick {{{}} :: ::ekvar::Object ::ekvar::X0 o0::o1 C0::slot::a ::ekvar::Class}] }
    if {$r < 90} { return "[pick [concat $::fuzzgen::objects $::fuzzgen::classes]]::[pick {X0 o1}]" }
    return ::X0::X1
}

proc ::fuzzgen::cmd::copyMove {depth} {
    set o [objRef $depth]
    switch [rnd 8] {
        0 - 1 - 2 { return "$o copy [copyDest $o $depth]" }
        3 - 4 - 5 { return "$o move [copyDest $o $depth]" }
        6 { return "$o move {}" }
        7 { return "rename $o [copyDest $o $depth]" }
    }
}

# --- attributes and slots --------------------------------------------------

proc ::fuzzgen::slotPath {depth} {
    switch [rnd 6] {
        0 - 1 - 2 { return "[classRef $depth]::slot::[pick $::fuzzgen::slotNames]" }
        3 { return "[pick $::fuzzgen::objects]::slot::[pick $::fuzzgen::slotNames]" }
        4 { return "[pick $::fuzzgen::fresh]::slot::a" }
        5 { return [pick {::ekvar::Object::slot::mixin ::ekvar::Object::slot::class
                          ::ekvar::Class::slot::superclass ::ekvar::Class::slot::instmixin}] }
    }
}

# Types of attributes: predicates, classes, and checks that destroy the
# checked object (the caller's $obj), others, or the attribute itself.
proc ::fuzzgen::attrType {} {
    pick {
        integer integer boolean double alpha C0 ::ekvar::Object ::ekvar::Class nosuch
        {{::o0 m0}} {{apply {v {catch {::o0 destroy}; return 1}}}}
        {{apply {v {catch {uplevel 1 {$obj destroy}}; return 1}}}}
        {{apply {v {catch {uplevel 1 {$obj destroy}}; return 0}}}}
        {{apply {v {catch {::C0 destroy}; return 0}}}}
        {{apply {v {::C0 slots {Attribute a -type integer}; return 1}}}}
        {{apply {v {catch {uplevel 1 {[self] destroy}}}; return 1}}}
        {{apply {v {rename ::o1 {}}}}} {{[self] destroy}}
    }
}

# The scripts of initcmd, valuecmd and valuechangedcmd.
proc ::fuzzgen::attrScript {depth} {
    if {$depth < $::fuzzgen::maxDepth && [chance 0.3]} {
        return "{[command [expr {$depth + 1}]]}"
    }
    pick {
        {{[self] destroy}} {{::o0 destroy}} {{::C0 destroy}} {{::C0 parameter {a b}}}
        {{::C0 slots {Attribute a -type integer}}} {{rename ::o0 ::X0}} {{::o0 set a 5}}
        {{set x 1}} {{::C0::slot::a destroy}} {{return 7}} {{error boom}} {{::o1 class ::C1}}
        {{$obj destroy}} {{$obj set $var 9}} {{$obj unset $var}} {{$obj move ::X1}}
        {{uplevel 1 {$obj destroy}}} {{[self] domain ::o2}} {{::C0 instproc a args {}}}
    }
}

proc ::fuzzgen::attrOption {depth} {
    switch [rnd 12] {
        0 - 1 - 2 { return "-type [attrType]" }
        3 - 4 { return "-default [pick {1 x 0 {{}} {{a b}} 1000000 -1}]" }
        5 { return "-multivalued [pick {true false 1 x}]" }
        6 { return "-initcmd [attrScript $depth]" }
        7 { return "-valuecmd [attrScript $depth]" }
        8 - 9 { return "-valuechangedcmd [attrScript $depth]" }
        10 { return "-per-object [pick {true false}]" }
        11 {
            pick [list "-domain [objRef $depth]" "-manager [objRef $depth]" \
                      "-defaultmethods [pick {{{get assign}} {{}} {{assign get}} {{destroy destroy}}}]" \
                      "-name [pick $::fuzzgen::slotNames]" "-value_check [pick {once always}]" "-nosuch 1"]
        }
    }
}

proc ::fuzzgen::attrOptions {depth} {
    some 0 3 " " { attrOption $depth }
}

# Slots made by their classes: named (create, or the class called with the
# name), or with new, which puts them into the calling object's slots.
proc ::fuzzgen::slotCreation {cls depth} {
    switch [rnd 3] {
        0 { return "$cls create [slotPath $depth] [attrOptions $depth]" }
        1 { return "$cls new [attrOptions $depth]" }
        2 { return "$cls [slotPath $depth] [attrOptions $depth]" }
    }
}

# The script of `slots` (and of -slots): attribute definitions mostly, and
# commands that destroy the class or the slot container on the way.
proc ::fuzzgen::slotDecl {depth} {
    switch [rnd 8] {
        0 - 1 - 2 - 3 {
            return "[pick {Attribute Attribute ::ekvar::Attribute}][pick {{} { create}}] [pick $::fuzzgen::slotNames] [attrOptions $depth]"
        }
        4 { return "[pick {::ekvar::Slot ::ekvar::InfoSlot ::ekvar::InterceptorSlot}] [pick $::fuzzgen::slotNames] [attrOptions $depth]" }
        5 { return "Attribute new [attrOptions $depth]" }
        6 { if {$depth < $::fuzzgen::maxDepth} { return [command [expr {$depth + 1}]] }; return "C0 new" }
        7 {
            pick {{[self] destroy} {namespace delete [namespace current]} {error boom} {::C0 destroy}
                  {return -code break} {[namespace current] destroy} {[self] move ::X0}}
        }
    }
}

proc ::fuzzgen::slotScript {depth} {
    some 1 3 "; " { slotDecl $depth }
}

proc ::fuzzgen::cmd::attribute {depth} {
    set name [pick $::fuzzgen::slotNames]
    switch [rnd 10] {
        0 { return "[classRef $depth] parameter [paramList]" }
        1 - 2 { return "[classRef $depth] slots {[slotScript $depth]}" }
        3 { return [slotCreation ::ekvar::Attribute $depth] }
        4 - 5 {
            set access [pick {{} 1 x {{a b}} {add x} {add 1 end} {delete 1} {delete -nocomplain x}
                              get {assign 3} {get x y} {add}}]
            return "[objRef $depth] $name $access"
        }
        6 {
            # Reconfiguring a slot after its attribute was made.
            set slot [slotPath $depth]
            switch [rnd 4] {
                0 { return "$slot configure [attrOptions $depth]" }
                1 { return "$slot [pick {destroy init mk_type_checker optimize}]" }
                2 { return "$slot check_single_value [value $depth] {\[string is integer \$value\]} integer [objRef $depth] $name" }
                3 { return "$slot [string range [attrOption $depth] 1 end]" }
            }
        }
        7 {
            set opts [some 1 3 " " { subst {-[pick $::fuzzgen::slotNames] [value $depth]} }]
            return "[classRef $depth] [pick {create new}] [expr {[chance 0.5] ? [pick $::fuzzgen::objects] : {}}] $opts"
        }
        8 { return "[classRef $depth] info [pick {slots parameter}]" }
        9 { return "[objRef $depth] [pick {set set unset exists}] $name [value $depth]" }
    }
}

# --- contains ----------------------------------------------------------------

proc ::fuzzgen::containsCommand {depth} {
    switch [rnd 8] {
        0 { pick {{Object create c0} {::ekvar::Object new} {C0 new} {C1 new -childof ::o1}
                  {Class create K0} {C0 create c1}} }
        1 { return "[classRef $depth] new [options $depth]" }
        2 { if {$depth < $::fuzzgen::maxDepth} { return [command [expr {$depth + 1}]] }; return "C1 new" }
        3 {
            # The scoped-new mixin that contains put on Class, taken away
            # or destroyed under it.
            pick {{::ekvar::Class instmixin {}} {::ekvar::Class instmixin delete [lindex [::ekvar::Class info instmixin] 0]}
                  {[lindex [::ekvar::Class info instmixin] 0] destroy} {::ekvar::Class instmixin add C0}
                  {[lindex [::ekvar::Class info instmixin] 0] inobject ::o2}}
        }
        4 { pick {{namespace delete [namespace current]} {[namespace current] destroy} {error boom}
                  {return -code break} {return -level 2 x} {[self] destroy}} }
        5 { return "[objRef $depth] contains {[pick {{C0 new} {::ekvar::Object new} {error x} {[self] destroy}}]}" }
        6 { return "Attribute [pick $::fuzzgen::slotNames] [attrOptions $depth]" }
        7 { return "[pick {::o0 ::C0 [self] [namespace current]}] move [pick {X0 ::X1 {{}}}]" }
    }
}

proc ::fuzzgen::containsScript {depth} {
    some 1 3 "; " { containsCommand $depth }
}

proc ::fuzzgen::containsArgs {depth} {
    set opts [some 0 2 " " {
        pick [list "-withnew [pick {0 1 x}]" "-object [objRef $depth]" "-object [objRef $depth]::c" \
                  "-class [classRef $depth]"]
    }]
    return "$opts {[containsScript $depth]}"
}

proc ::fuzzgen::cmd::contains {depth} {
    if {[chance 0.3]} {
        return "[classRef $depth] slots {[containsScript $depth]}"
    }
    return "[objRef $depth] contains [containsArgs $depth]"
}

# --- packages ----------------------------------------------------------------

proc ::fuzzgen::packageScript {depth} {
    some 1 3 "; " {
        if {$depth < $::fuzzgen::maxDepth && [chance 0.3]} {
            command [expr {$depth + 1}]
        } else {
            pick {{Class create C0} {Class create K0} {proc f {} {return 1}} {namespace eval sub {proc f {} {}}}
                  {::ekvar::package require p0} {::ekvar::package require p1} {namespace delete [namespace current]}
                  {[self] destroy} {error boom} {::ekvar::package destroy} {Object create o0}}
        }
    }
}

proc ::fuzzgen::packageOptions {depth} {
    some 0 2 " " {
        pick [list {-provide p0} {-provide p1} {-version 2.0} {-version x} {-export {C0 sub::f m0}} \
                  {-autoexport {C0 f}} "-contains {[packageScript $depth]}"]
    }
}

proc ::fuzzgen::cmd::packages {depth} {
    set pkg [pick $::fuzzgen::packages]
    switch [rnd 12] {
        0 - 1 - 2 {
            return "::ekvar::package require [pick {nosuch nosuch {-exact nosuch 1.0} {nosuch 2-} p0 p1
                                                   {-exact p0 1.0} Tcl Ekvar {{}} -exact P0}]"
        }
        3 { return "::ekvar::package [pick {present provide}] [pick {p0 p1 nosuch Tcl}] [pick {{} 1.0 2.0}]" }
        4 { return "::ekvar::package create $pkg [packageOptions $depth]" }
        5 { return "$pkg contains {[packageScript $depth]}" }
        6 { return "::ekvar::package extend $pkg [packageOptions $depth]" }
        7 { return "::ekvar::package verbose [pick {0 1 x}]" }
        8 { return "::ekvar::package import [pick {{} {-into ::o0} {-into ::C0} {-into ::nosuch}}] $pkg" }
        9 { return "[classRef $depth] uses {[some 1 2 { } { pick [concat $::fuzzgen::packages nosuch] }]}" }
        10 {
            # A package whose loading makes, requires or destroys packages.
            set script [pick {{::ekvar::package create P1 -provide p1; P1 contains {Class create K0}}
                              {::ekvar::package require p1} {::ekvar::package destroy} {package provide p0 1.0}
                              {::o0 destroy; package provide p1 1.0} {::ekvar::package require p0}
                              {::ekvar::package create P0 -provide p0 -contains {::ekvar::package require p1}}}]
            return "package ifneeded [pick {p0 p1 nosuch}] [pick {1.0 2.0}] {$script}"
        }
        11 {
            pick {{::ekvar::package set packagecmd {::o0 m0}} {::ekvar::package set packagecmd ::ekvar::package}
                  {::ekvar::package set packagecmd ::package} {::ekvar::package unset component}
                  {::ekvar::package set verbose x} {::ekvar::package unset packagecmd}
                  {::ekvar::package array set uses {. x}} {::ekvar::package set component ::o0}}
        }
    }
}

# --- the autoload index ------------------------------------------------------
# Files are written only below fz-tmp of the working directory, which the
# driver gives each program on its own and removes afterwards.

proc ::fuzzgen::tmpDir {} {
    return {[file join [pwd] fz-tmp]}
}

# A line of a file to be indexed: classes and methods mkindex finds, and
# commands that destroy the index's own objects when the file is loaded.
proc ::fuzzgen::fileLine {} {
    if {[chance 0.25]} { return [command 1] }
    pick {{Class create K0} {K0 instproc m0 {} {return 1}} {K0 proc m1 {} {[self] destroy}}
          {Class K1 -superclass K0} {C0 instproc m2 {} {next}} {::ekvar::config destroy}
          {o0 proc m1 {} {return 2}} {Object create ::o0} {K0 create o1} {rename ::K0 {}}}
}

proc ::fuzzgen::cmd::autoload {depth} {
    set dir [tmpDir]
    switch [rnd 8] {
        0 - 1 {
            set lines [some 1 4 "; " { subst -novariables {puts $f {[fileLine]}} }]
            return "file mkdir $dir; set f \[open \[file join $dir [pick {a.tcl b.tcl}]\] w\]; $lines; close \$f"
        }
        2 - 3 {
            set meta [pick {Class {{Class C0}} ::ekvar::Class {{}} {{Class ::ekvar::package}} {{Class Object}}}]
            set where [expr {[chance 0.85] ? $dir : {[file join [pwd] fz-tmp nosuch]}}]
            return "::ekvar::config mkindex $meta $where [pick {{} {} *.tcl a.tcl * nosuch*}]"
        }
        4 { return "::ekvar::config load [objRef $depth] \[file join $dir [pick {a.tcl b.tcl nosuch.tcl}]\]" }
        5 { return "set dir $dir; source \[file join \$dir [pick {tclIndex a.tcl}]\]" }
        6 { return [pick [list "lappend ::auto_path $dir" auto_reset]] }
        7 { pick {{auto_load K0} {K0 m0} {K0 create o0} {auto_load ::o0} {K1 new} {::o0 m1} {K0 m1}} }
    }
}

# --- scenarios ---------------------------------------------------------------

# A class with attributes, a method, maybe a filter and a mixin, a
# subclass and instances of both; then copied, moved or renamed; then used
# by its old and new names.  Several top-level lines.
proc ::fuzzgen::scenario {} {
    variable classes
    variable objects
    set c [pick $classes]
    set sub [pick [lsearch -all -inline -not -exact $classes $c]]
    set lines {}
    if {[chance 0.5]} {
        lappend lines "Class create $c -parameter [paramList]"
    } else {
        lappend lines "Class create $c -slots {[slotScript 1]}"
    }
    lappend lines "$c instproc m0 {} [body 1]"
    if {[chance 0.5]} {
        lappend lines "$c instfilter [pick [list m0 "{{m0 -guard [guardExpr 1]}}"]]"
    }
    if {[chance 0.3]} {
        lappend lines "$c instmixin [pick $classes]"
    }
    lappend lines "Class create $sub -superclass $c"
    lappend lines "$c create [pick $objects] [options 0]"
    lappend lines "$sub create [pick $objects]"
    lappend lines [pick [list "$c copy [copyDest $c 0]" "$c move [copyDest $c 0]" "rename $c [copyDest $c 0]" \
                             "rename $c {}" "$c move {}" "[pick $objects] move [copyDest $c 0]"]]
    for {set i [expr {1 + [rnd 3]}]} {$i > 0} {incr i -1} {
        set o [pick $objects]
        lappend lines [pick [list "X0 create $o" "$o m0" "$o a [value 0]" "$o info class" "$sub info superclass" \
                                 "$o b" "X0 info instances" "$sub new" "$o destroy" "X0 move $c" "$c info slots"]]
    }
    lmap line $lines { return -level 0 "catch {$line}" }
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
foreach rel $::fuzzgen::relations {
    proc ::fuzzgen::margs::$rel {depth} "::fuzzgen::relationArgs $rel \$depth"
}
unset rel
proc ::fuzzgen::margs::copy {depth} { copyDest X0 $depth }
proc ::fuzzgen::margs::move {depth} { copyDest X1 $depth }
proc ::fuzzgen::margs::contains {depth} { containsArgs $depth }
proc ::fuzzgen::margs::slots {depth} { return "{[slotScript $depth]}" }
proc ::fuzzgen::margs::uses {depth} { return "{[some 1 2 { } { pick [concat $::fuzzgen::packages nosuch] }]}" }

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
    if {[chance $::fuzzgen::scenarioChance]} {
        return [scenario]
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
