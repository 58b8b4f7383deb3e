# Ekvar_Init has made the built-in method commands (::ekvar::Object::instcmd::*
# and ::ekvar::Class::instcmd::*) methods of the root classes, and aliased
# array, append, eval, incr, lappend, trace, subst and unset with -objscope.

# The default constructor accepts any arguments and does nothing.
::ekvar::Object instproc init args {}

# The hook for class names that cannot be resolved; scripts load classes
# here.  Defined first: the definitions below look classes up.
::ekvar::Class proc __unknown name {}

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

# ---- Slots: objects that manage one property of a class's instances ----

# The legacy options of `parameter` are methods of the parameter class.
::ekvar::setrelation ::ekvar::Class::Parameter superclass ::ekvar::Class
::ekvar::Class::Parameter instproc mkParameter {obj name args} {
    if {[$obj exists $name]} {
        [$obj set $name] configure {*}$args
    } else {
        $obj set $name [::ekvar::my new -childof $obj {*}$args]
    }
}
::ekvar::Class::Parameter instproc getParameter {obj name args} {
    [$obj set $name]
}
::ekvar::Class::Parameter proc Class {param args} {
    ::ekvar::my set access [lindex $param 0]
    ::ekvar::my set setter mkParameter
    ::ekvar::my set getter getParameter
    ::ekvar::my set extra {[::ekvar::self]}
    ::ekvar::my set defaultParam [lrange $param 1 end]
}
::ekvar::Class::Parameter proc default val {
    [::ekvar::my set cl] set __defaults([::ekvar::my set name]) $val
}
::ekvar::Class::Parameter proc setter x {
    ::ekvar::my set setter $x
}
::ekvar::Class::Parameter proc getter x {
    ::ekvar::my set getter $x
}
::ekvar::Class::Parameter proc access obj {
    ::ekvar::my set access $obj
    ::ekvar::my set extra {[::ekvar::self]}
    foreach var [$obj info vars] {
        if {[$obj array exists $var]} {
            ::ekvar::my array set $var [$obj array get $var]
        } else {
            ::ekvar::my set $var [$obj set $var]
        }
    }
}
::ekvar::Class::Parameter proc values {param args} {
    set cl [::ekvar::my set cl]
    set tests {}
    foreach value $args {
        lappend tests "\[\$cl set $param\] == [list $value]"
    }
    $cl instinvar [linsert [$cl info instinvar] end [join $tests " || "]]
}

# A legacy parameter: the options configure this object, then the class gets
# an instance method that goes through the access command, or a plain
# parameter command when no option asked for one.  Kept apart from the
# class's parameter method, whose common forms then compile without it.
::ekvar::Class::Parameter proc __declare {cl name arg} {
    # A safe interpreter may have no stderr: the warning is dropped then.
    catch {puts stderr "deprecated parameter usage '$arg'; use '-slots {Attribute ...}' instead"}
    ::ekvar::my set name $name
    ::ekvar::my set cl $cl
    try {
        ::ekvar::my configure {*}[lrange $arg 1 end]
        if {![::ekvar::my exists extra] && ![::ekvar::my exists setter] && ![::ekvar::my exists getter] &&
            ![::ekvar::my exists access]} {
            $cl instparametercmd $name
            return
        }
        foreach {var value} {extra {} defaultParam {} setter set getter set access ::ekvar::my} {
            if {![::ekvar::my exists $var]} {
                ::ekvar::my set $var $value
            }
        }
        $cl instproc $name args [string map [list \
                %ACCESS [::ekvar::my set access] %GETTER [::ekvar::my set getter] %SETTER [::ekvar::my set setter] \
                %EXTRA [::ekvar::my set extra] %NAME [list $name] %DEFAULT [list [::ekvar::my set defaultParam]]] {
            if {[llength $args] == 0} {
                return [%ACCESS %GETTER %EXTRA %NAME]
            }
            %ACCESS %SETTER %EXTRA %NAME {*}$args {*}%DEFAULT
        }]
    } finally {
        ::ekvar::my unset -nocomplain extra defaultParam setter getter access
    }
}

# Slot classes make their instances children of the calling object's slot container.
::ekvar::Class create ::ekvar::MetaSlot
::ekvar::setrelation ::ekvar::MetaSlot superclass ::ekvar::Class
::ekvar::MetaSlot instproc new args {
    set container [::ekvar::self callingobject]::slot
    if {![::ekvar::my isobject $container]} {
        ::ekvar::Object create $container
    }
    ::ekvar::next -childof $container {*}$args
}

# A slot keeps the property in a variable of the object it is asked about.
# Its domain defaults to the object whose slot container holds it: the name
# up to the last ::slot::, when no colon follows that (string searches cost
# a slot a fraction of what the regexp engine does).
::ekvar::MetaSlot create ::ekvar::Slot -array set __defaults {
    name "[namespace tail [::ekvar::self]]"
    domain "[if {[string first : [::ekvar::self] [string last ::slot:: [::ekvar::self]]+8] < 0} {string range [::ekvar::self] 0 [string last ::slot:: [::ekvar::self]]-1}]"
    defaultmethods {get assign}
    manager "[::ekvar::self]"
    multivalued false
    per-object false
}
foreach parameter {name domain defaultmethods manager default multivalued type per-object
                   initcmd valuecmd valuechangedcmd} {
    ::ekvar::Slot instparametercmd $parameter
}
unset parameter
::ekvar::alias ::ekvar::Slot get ::ekvar::setinstvar
::ekvar::alias ::ekvar::Slot assign ::ekvar::setinstvar
::ekvar::Slot instproc add {obj prop value {pos 0}} {
    if {![::ekvar::my multivalued]} {
        throw {EKVAR VALUE} "Property $prop of [::ekvar::my domain]->$obj is not multivalued"
    }
    if {[$obj exists $prop]} {
        $obj set $prop [linsert [$obj set $prop] $pos $value]
    } else {
        $obj set $prop [list $value]
    }
}
::ekvar::Slot instproc delete {-nocomplain:switch} {obj prop value} {
    set old [$obj set $prop]
    set p [lsearch -glob $old $value]
    if {$p < 0} {
        throw {EKVAR VALUE} "$value is not a $prop of $obj (valid are: $old)"
    }
    $obj set $prop [lreplace $old $p $p]
}
::ekvar::Slot instproc unknown {method args} {
    set methods {}
    foreach m [::ekvar::my info methods] {
        if {[::ekvar::Object info methods $m] eq "" && ![string match __* $m]} {
            lappend methods $m
        }
    }
    throw [list EKVAR METHOD $method] "Method '$method' unknown for slot [::ekvar::self]; valid are: {[lsort $methods]}"
}
::ekvar::Slot instproc init {} {
    ::ekvar::my instvar name domain manager
    set forwarder [expr {[::ekvar::my per-object] ? "forward" : "instforward"}]
    if {$domain eq ""} {
        set domain [::ekvar::self callingobject]
    }
    $domain $forwarder $name -default [$manager defaultmethods] $manager %1 %self %proc
}

# An info slot reads a relation through `info` and sets it through the property method.
::ekvar::MetaSlot create ::ekvar::InfoSlot -array set __defaults {multivalued true}
::ekvar::setrelation ::ekvar::InfoSlot superclass ::ekvar::Slot
::ekvar::InfoSlot instproc get {obj prop} {
    $obj info $prop
}
# The list that add and delete change.
::ekvar::InfoSlot instproc current {obj prop} {
    $obj info $prop
}
# The position of a value in such a list: classes are listed by their full names, so M finds ::M.
::ekvar::InfoSlot instproc find {list value} {
    set names [lmap entry $list {lindex $entry 0}]
    set p [lsearch -glob $names $value]
    if {$p < 0 && ![string match ::* $value]} {
        set p [lsearch -exact $names ::$value]
    }
    return $p
}
# A relation that refuses the new list keeps the old one.
::ekvar::InfoSlot instproc replaceAll {obj prop old new} {
    if {[catch {$obj $prop $new} message options]} {
        $obj $prop $old
        return -options $options $message
    }
}
::ekvar::InfoSlot instproc add {obj prop value {pos 0}} {
    if {![::ekvar::my multivalued]} {
        throw {EKVAR VALUE} "Property $prop of [::ekvar::my domain]->$obj is not multivalued"
    }
    set old [::ekvar::my current $obj $prop]
    ::ekvar::my replaceAll $obj $prop $old [linsert $old $pos $value]
}
::ekvar::InfoSlot instproc delete {-nocomplain:switch} {obj prop value} {
    set old [::ekvar::my current $obj $prop]
    set p [::ekvar::my find $old $value]
    if {$p < 0} {
        throw {EKVAR VALUE} "$value is not a $prop of $obj (valid are: [$obj info $prop])"
    }
    $obj $prop [lreplace $old $p $p]
}

# Mixins and filters: set through the relation command, their guards kept by add and delete.
::ekvar::MetaSlot create ::ekvar::InterceptorSlot
::ekvar::setrelation ::ekvar::InterceptorSlot superclass ::ekvar::InfoSlot
::ekvar::alias ::ekvar::InterceptorSlot set ::ekvar::setrelation
::ekvar::alias ::ekvar::InterceptorSlot assign ::ekvar::setrelation
::ekvar::InterceptorSlot instproc current {obj prop} {
    $obj info $prop -guards
}
# `add M -guard {cond}` is the same as `add {M -guard {cond}}`.
::ekvar::InterceptorSlot instproc add {obj prop value args} {
    if {[lindex $args 0] eq "-guard" && [llength $args] >= 2} {
        set value [list $value -guard [lindex $args 1]]
        set args [lrange $args 2 end]
    }
    if {[llength $args] > 1 || [lindex $args 0] eq "-guard"} {
        throw {TCL WRONGARGS} "wrong # args: should be \"$prop add value ?-guard guard? ?pos?\""
    }
    ::ekvar::next $obj $prop $value {*}$args
}

# The relation slots make superclass, class, mixin, filter, instmixin and instfilter methods.
namespace eval ::ekvar::Class::slot {}
namespace eval ::ekvar::Object::slot {}
::ekvar::InfoSlot create ::ekvar::Class::slot::superclass
::ekvar::alias ::ekvar::Class::slot::superclass assign ::ekvar::setrelation
::ekvar::InfoSlot create ::ekvar::Object::slot::class
::ekvar::alias ::ekvar::Object::slot::class assign ::ekvar::setrelation
::ekvar::InterceptorSlot create ::ekvar::Object::slot::mixin
::ekvar::InterceptorSlot create ::ekvar::Object::slot::filter
::ekvar::InterceptorSlot create ::ekvar::Class::slot::instmixin
::ekvar::InterceptorSlot create ::ekvar::Class::slot::instfilter

# Attributes: slots with defaults, types and the commands run when the value is read or set.
::ekvar::MetaSlot create ::ekvar::Attribute -superclass ::ekvar::Slot
foreach parameter {default value_check initcmd valuecmd valuechangedcmd} {
    ::ekvar::Attribute instparametercmd $parameter
}
unset parameter
::ekvar::Attribute array set __defaults {value_check once}
::ekvar::Attribute instproc __default_from_cmd {obj cmd var sub op} {
    $obj trace remove variable $var read [list [::ekvar::self] [::ekvar::self proc] $obj $cmd]
    $obj set $var [$obj eval $cmd]
}
::ekvar::Attribute instproc __value_from_cmd {obj cmd var sub op} {
    puts "GETVAR [::ekvar::self proc] obj=$obj cmd=$cmd, var=$var, op=$op"
    $obj set $var [$obj eval $cmd]
}
::ekvar::Attribute instproc __value_changed_cmd {obj cmd var sub op} {
    eval $cmd
}
::ekvar::Attribute instproc destroy {} {
    ::ekvar::next
}
::ekvar::Attribute instproc check_single_value {{-keep_old_value:boolean true}} {value predicate type obj var} {
    # A predicate that cannot be evaluated rejects the value as well.
    set failed [catch {expr $predicate} ok]
    if {$failed || !$ok} {
        if {[$obj exists __oldvalue($var)]} {
            $obj set $var [$obj set __oldvalue($var)]
        } else {
            # Unsetting removes the variable's traces: the check is put back.
            $obj unset -nocomplain $var
            $obj trace add variable $var write \
                [list [::ekvar::self] __value_changed_cmd $obj [::ekvar::my valuechangedcmd]]
        }
        throw {EKVAR VALUE} [expr {$failed ? $ok : "$value is not of type $type"}]
    }
    if {$keep_old_value} {
        $obj set __oldvalue($var) $value
    }
}
::ekvar::Attribute instproc check_multiple_values {values predicate type obj var} {
    foreach value $values {
        ::ekvar::my check_single_value -keep_old_value false $value $predicate $type $obj $var
    }
    # The whole list, so that a rejected list gives back the one before it.
    $obj set __oldvalue($var) $values
}
# The type is classified once, here, and a name that is no type is refused;
# an empty type checks nothing.  With the checks of this class, every
# instance gets a compiled check on its variable, which keeps the last
# accepted value itself; a subclass or mixin with checks of its own gets them
# called from the change command instead.
::ekvar::Attribute instproc mk_type_checker {} {
    if {![::ekvar::my exists type] || [::ekvar::my type] eq ""} {
        return ""
    }
    ::ekvar::my instvar type name
    set compiled [::ekvar::__typecheck compile $type [::ekvar::self]]
    set multivalued [expr {[::ekvar::my multivalued] ? 1 : 0}]
    if {[::ekvar::my procsearch check_single_value] eq "::ekvar::Attribute instproc check_single_value" &&
        [::ekvar::my procsearch check_multiple_values] eq "::ekvar::Attribute instproc check_multiple_values"} {
        return [list ::ekvar::__typecheck attach $name $type $multivalued {*}$compiled]
    }
    if {[lindex $compiled 0] eq "class"} {
        set predicate "\[::ekvar::Object isobject \$value\] && \[\$value istype [list [lindex $compiled 1]]\]"
    } else {
        set predicate "\[[lrange $compiled 1 end] \$value\]"
    }
    set checker [expr {$multivalued ? "check_multiple_values" : "check_single_value"}]
    set check "::ekvar::my $checker \[\$obj set \$var\] [list $predicate] [list $type] \$obj \$var"
    if {[::ekvar::my exists valuechangedcmd]} {
        ::ekvar::my append valuechangedcmd "\n" $check
    } else {
        ::ekvar::my set valuechangedcmd $check
    }
    set n [list $name]
    return "if {\[::ekvar::my exists $n\]} {::ekvar::my set __oldvalue($name) \[::ekvar::my set $n\]}"
}
# The script that every new instance runs, one command a line; a single
# command stays the list it was made as, which runs without being parsed.
::ekvar::Attribute instproc init {} {
    ::ekvar::my instvar domain name
    ::ekvar::next
    $domain unset -nocomplain __defaults($name) __initcmds($name)
    set slot [list [::ekvar::self]]
    set n [list $name]
    set lines {}
    if {[::ekvar::my exists default]} {
        $domain set __defaults($name) [::ekvar::my default]
    } elseif {[::ekvar::my multivalued] && ![::ekvar::my exists initcmd] && ![::ekvar::my exists valuecmd]} {
        # A list that nothing has been added to yet is the empty list.
        $domain set __defaults($name) {}
    } elseif {[::ekvar::my exists initcmd]} {
        lappend lines "::ekvar::my trace add variable $n read \[list $slot __default_from_cmd \[::ekvar::self\] [list [::ekvar::my initcmd]]\]"
    } elseif {[::ekvar::my exists valuecmd]} {
        lappend lines "::ekvar::my trace add variable $n read \[list $slot __value_from_cmd \[::ekvar::self\] [list [::ekvar::my valuecmd]]\]"
    }
    # The type checker has nothing to add for an attribute without a type.
    if {[::ekvar::my exists type]} {
        set check [::ekvar::my mk_type_checker]
        if {$check ne ""} {
            lappend lines $check
        }
    }
    if {[::ekvar::my exists valuechangedcmd]} {
        lappend lines "::ekvar::my trace add variable $n write \[list $slot __value_changed_cmd \[::ekvar::self\] [list [::ekvar::my valuechangedcmd]]\]"
    }
    if {[llength $lines] == 1} {
        $domain set __initcmds($name) [lindex $lines 0]
    } elseif {[llength $lines] > 1} {
        $domain set __initcmds($name) [join $lines \n]
    }
}

# Mixed into an attribute, switches its type checks off.
::ekvar::Class create ::ekvar::Slot::Nocheck
::ekvar::Slot::Nocheck instproc check_single_value args {}
::ekvar::Slot::Nocheck instproc check_multiple_values args {}
::ekvar::Slot::Nocheck instproc mk_type_checker args {
    return ""
}

# A plain single-valued slot becomes a parameter command, which needs no slot call at all.
::ekvar::Class create ::ekvar::Slot::Optimizer
foreach method {proc forward init} {
    ::ekvar::Slot::Optimizer instproc $method args {
        ::ekvar::next
        ::ekvar::my optimize
    }
}
unset method
::ekvar::Slot::Optimizer instproc optimize {} {
    if {[::ekvar::my multivalued] || [::ekvar::my defaultmethods] ne {get assign}} {
        return
    }
    if {[::ekvar::my procsearch assign] ne "::ekvar::Slot instcmd assign" ||
        [::ekvar::my procsearch get] ne "::ekvar::Slot instcmd get"} {
        return
    }
    set accessor [expr {[::ekvar::my per-object] ? "parametercmd" : "instparametercmd"}]
    [::ekvar::my domain] $accessor [::ekvar::my name]
}
::ekvar::setrelation ::ekvar::Slot instmixin ::ekvar::Slot::Optimizer

# Scoped creation: inside `contains`, `new` makes children of the containing object.
::ekvar::Class create ::ekvar::ScopedNew -superclass ::ekvar::Class
::ekvar::ScopedNew array set __defaults {withclass ::ekvar::Object}
::ekvar::ScopedNew instparametercmd withclass
::ekvar::ScopedNew instparametercmd inobject
::ekvar::ScopedNew instproc init {} {
    ::ekvar::my instproc new args {
        [::ekvar::self class] instvar {inobject object} withclass
        if {![::ekvar::my isobject $object]} {
            $withclass create $object
        }
        ::ekvar::next -childof $object {*}$args
    }
}
::ekvar::Object instproc contains {{-withnew:boolean true} -object {-class ::ekvar::Object}} {cmds} {
    if {![info exists object]} {
        set object [::ekvar::self]
    }
    if {![::ekvar::my isobject $object]} {
        $class create $object
    }
    $object requireNamespace
    if {!$withnew} {
        return [namespace eval $object $cmds]
    }
    set scope [::ekvar::ScopedNew new -volatile -inobject $object -withclass $class]
    ::ekvar::Class instmixin add $scope
    try {
        namespace eval $object $cmds
    } finally {
        ::ekvar::Class instmixin delete $scope
    }
}
::ekvar::Class instforward slots %self contains -object {%::ekvar::my subst [::ekvar::self]::slot}

# `parameter` on a class makes an attribute for each parameter.
::ekvar::Class instproc parameter arglist {
    set container [::ekvar::self]::slot
    if {![::ekvar::my isobject $container]} {
        ::ekvar::Object create $container
    }
    foreach arg $arglist {
        set name [lindex $arg 0]
        set length [llength $arg]
        if {$length == 1} {
            ::ekvar::Attribute create ${container}::$name
        } elseif {$length == 2} {
            ::ekvar::Attribute create ${container}::$name [list -default [lindex $arg 1]]
        } elseif {$length == 3 && [lindex $arg 1] eq "-default"} {
            ::ekvar::Attribute create ${container}::$name [list -default [lindex $arg 2]]
        } else {
            set rest [string range $arg [string length $name]+1 end]
            if {[string match {[$\[]*} $rest]} {
                ::ekvar::Attribute create ${container}::$name [list -default $rest]
            } else {
                ::ekvar::Class::Parameter __declare [::ekvar::self] $name $arg
            }
        }
    }
    $container set __parameter $arglist
}

# ---- General-purpose methods ----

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
        throw {EKVAR DEFINITION} "invalid method type '$methtype', must be either 'proc' or 'instproc'."
    }
    ::ekvar::my $methtype $methname $arglist "
        if {\[::ekvar::self isnextcall\]} {
            ::ekvar::next
        } else {
            throw \[list EKVAR ABSTRACT [list $methname]\] \"Abstract method $methname $arglist called\"
        }
    "
}

# ---- Copying and moving objects and classes ----

# A copy handler copies an object or class with all its descendants to a new name.
::ekvar::Class create ::ekvar::Object::CopyHandler -parameter {{targetList ""} {dest ""} objLength}
::ekvar::Object::CopyHandler instproc makeTargetList t {
    ::ekvar::my lappend targetList $t
    set children {}
    if {[::ekvar::my isobject $t]} {
        if {![$t info hasNamespace]} {
            return
        }
        set children [$t info children]
    }
    foreach ns [namespace children $t] {
        if {![::ekvar::my isobject $ns]} {
            lappend children $ns
        }
    }
    foreach child $children {
        ::ekvar::my makeTargetList $child
    }
}
::ekvar::Object::CopyHandler instproc copyNSVarsAndCmds {orig dest} {
    ::ekvar::namespace_copyvars $orig $dest
    ::ekvar::namespace_copycmds $orig $dest
}
::ekvar::Object::CopyHandler instproc getDest origin {
    set tail [string range $origin [::ekvar::my objLength] end]
    return ::[string trimleft [::ekvar::my dest]$tail :]
}
::ekvar::Object::CopyHandler instproc copyTargets {} {
    # Filters are set after the methods are copied: registering one needs its method.
    foreach origin [::ekvar::my targetList] {
        set dest [::ekvar::my getDest $origin]
        if {![::ekvar::my isobject $origin]} {
            namespace eval $dest {}
            ::ekvar::my copyNSVarsAndCmds $origin $dest
            continue
        }
        [$origin info class] create $dest -noinit
        if {[::ekvar::my isclass $origin]} {
            $dest superclass [$origin info superclass]
            $dest parameterclass [$origin info parameterclass]
            $dest instinvar [$origin info instinvar]
            $dest instmixin [$origin info instmixin -guards]
            ::ekvar::my copyNSVarsAndCmds ::ekvar::classes$origin ::ekvar::classes$dest
            $dest instfilter [$origin info instfilter -guards]
        }
        $dest invar [$origin info invar]
        $dest check [$origin info check]
        $dest mixin [$origin info mixin -guards]
        if {[$origin info hasNamespace]} {
            $dest requireNamespace
        }
        ::ekvar::my copyNSVarsAndCmds $origin $dest
        $dest filter [$origin info filter -guards]
    }
    set origin [lindex [::ekvar::my targetList] 0]
    if {[::ekvar::my isclass $origin]} {
        ::ekvar::my moveSlots $origin [::ekvar::my getDest $origin]
    }
}
::ekvar::Object::CopyHandler instproc moveSlots {origin cl} {
    # The copied slots serve the copy, and so do its forwarders.
    foreach oldslot [$origin info slots] {
        if {![$oldslot istype ::ekvar::Slot]} {
            continue
        }
        set newslot ${cl}::slot::[namespace tail $oldslot]
        if {[$oldslot domain] eq $origin} {
            $newslot domain $cl
        }
        if {[$oldslot manager] eq $oldslot} {
            $newslot manager $newslot
        }
        set name [$newslot name]
        set forwarder [expr {[$newslot per-object] ? "forward" : "instforward"}]
        set definition [$cl info $forwarder -definition $name]
        set target [lsearch -exact $definition $oldslot]
        if {$target >= 0} {
            $cl $forwarder $name {*}[lreplace $definition $target $target [$newslot manager]]
        }
    }
}
::ekvar::Object::CopyHandler instproc copy {obj dest} {
    ::ekvar::my objLength [string length $obj]
    ::ekvar::my dest $dest
    ::ekvar::my makeTargetList $obj
    ::ekvar::my copyTargets
}
::ekvar::Object instproc copy newName {
    set self [::ekvar::self]
    if {[string trimleft $newName :] eq [string trimleft $self :]} {
        return
    }
    # Re-creating an existing object in place would lose it (or, for a root class, the whole system).
    set dest ::[string trimleft $newName :]
    if {[namespace which -command $dest] ne ""} {
        throw {EKVAR COPY} "can't copy $self to \"$dest\": command already exists"
    }
    [[::ekvar::self class]::CopyHandler new -volatile] copy $self $newName
}

# Moving is copying, then destroying the original; its subclasses and instances follow it.
::ekvar::Object instproc move newName {
    set self [::ekvar::self]
    if {[string trimleft $newName :] eq [string trimleft $self :]} {
        return
    }
    if {$newName ne ""} {
        set newName ::[string trimleft $newName :]
        if {$self in {::ekvar::Object ::ekvar::Class}} {
            throw {EKVAR ROOT} "Can't move the root class $self"
        }
        if {[string first ${self}:: $newName] == 0} {
            throw {EKVAR COPY} "can't move $self to \"$newName\": the object would destroy its own copy"
        }
        ::ekvar::my copy $newName
        if {[::ekvar::my isclass $self]} {
            foreach subclass [::ekvar::my info subclass] {
                set supers [$subclass info superclass]
                set index [lsearch -exact $supers $self]
                if {$index >= 0} {
                    $subclass superclass [lreplace $supers $index $index $newName]
                }
            }
            foreach instance [::ekvar::my info instances] {
                $instance class $newName
            }
        }
    }
    # The object goes even when its destroy method fails or does not reach
    # instdestroy; a failure is reported once it is gone.
    set failed [catch {::ekvar::my destroy} message options]
    if {[::ekvar::Object isobject $self]} {
        ::ekvar::Object instdestroy $self
    }
    if {$failed} {
        return -options $options $message
    }
}

# ---- The autoload index: objects and their methods loaded on first use ----

::ekvar::Object create ::ekvar::config
::ekvar::config proc load {obj file} {
    # At global level, as the autoloader would source it, not in this method's namespace.
    uplevel #0 [list source $file]
    foreach entry [array names ::auto_index "$obj *proc *"] {
        lassign $entry - type method
        if {[$obj info ${type}s $method] ne ""} {
            continue
        }
        # The stub loads the method's file on the first call and runs the method it defined.
        set body [expr {$type eq "proc" ? "body" : "instbody"}]
        set load $::auto_index($entry)
        $obj $type $method args [string map [list %LOAD [list $load] %OWNER [list $obj] \
                %BODY $body %METHOD [list $method] %ERROR [list "$load did not define the method $method"]] {
            # autoload stub
            uplevel #0 %LOAD
            if {[string match "# autoload stub*" [string trimleft [%OWNER info %BODY %METHOD]]]} {
                error %ERROR
            }
            ::ekvar::my %METHOD {*}$args
        }]
    }
}
::ekvar::config proc mkindex {meta dir args} {
    # A safe interpreter has these only when its parent lends them.
    foreach command {pwd cd open} {
        if {[namespace which -command ::$command] eq ""} {
            return -code error -errorcode {EKVAR UNAVAILABLE} \
                "::ekvar::config mkindex needs the command $command, which this interpreter does not have"
        }
    }
    set space {[ 	]+}
    set start {^[ 	]*}
    set word {([^ 	;]+)}
    set createPatterns {}
    set creatorPatterns {}
    foreach creator $meta {
        lappend createPatterns "$start$creator${space}create$space$word"
        lappend creatorPatterns "$start$creator$space$word"
    }
    set methodPatterns {}
    foreach kind {proc instproc} {
        lappend methodPatterns $kind "$start$word$space$kind$space$word"
    }
    set methods {}
    foreach cl [concat ::ekvar::Class [::ekvar::Class info heritage]] {
        lappend methods {*}[$cl info instcommands]
    }
    if {![llength $args]} {
        set args *.tcl
    }
    set index "# Tcl autoload index file, version 2.0\n"
    append index "# ekvar additions generated with \"::ekvar::config::mkindex [list $meta] [list $dir] $args\"\n"
    set objects 0
    set methodCount 0
    set oldDir [pwd]
    cd $dir
    try {
        foreach file [glob -nocomplain -- {*}$args] {
            set f [open $file]
            try {
                while {[gets $f line] >= 0} {
                    foreach pattern $createPatterns {
                        if {[regexp $pattern $line -> obj] && [string index $obj 0] ne "\$"} {
                            incr objects
                            append index "set auto_index($obj) \"::ekvar::config::load $obj \$dir/$file\"\n"
                        }
                    }
                    foreach pattern $creatorPatterns {
                        if {[regexp $pattern $line -> obj] && [string index $obj 0] ne "\$" && $obj ni $methods} {
                            incr objects
                            append index "set auto_index($obj) \"::ekvar::config::load $obj \$dir/$file\"\n"
                        }
                    }
                    foreach {kind pattern} $methodPatterns {
                        if {[regexp $pattern $line -> obj method] &&
                            [string index $obj 0] ne "\$" && [string index $method 0] ne "\$"} {
                            incr methodCount
                            append index "set \{auto_index($obj $kind $method)\} \"source \$dir/$file\"\n"
                        }
                    }
                }
            } finally {
                close $f
            }
        }
        set f [open tclIndex a+]
        puts -nonewline $f $index
        close $f
    } finally {
        cd $oldDir
    }
    return "$objects objects, $methodCount methods"
}

# ---- Helpers, configuration and the class hook ----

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
# A safe interpreter has no environment and gets none.
if {![interp issafe] && ![info exists ::env(HOME)]} {
    set ::env(HOME) /root
}
# Tcl 9 reads no leading ~ in file names as the home directory: there the
# directories are named from HOME itself.
if {[package vsatisfies [package provide Tcl] 9-] && [info exists ::env(HOME)]} {
    set ::ekvar::confdir [file join $::env(HOME) .ekvar]
} else {
    set ::ekvar::confdir ~/.ekvar
}
set ::ekvar::logdir $::ekvar::confdir/log

# ---- Packages made of objects ----

::ekvar::Class instproc uses list {
    foreach package $list {
        ::ekvar::package import -into [::ekvar::self] $package
        catch {puts stderr "*** using ${package}::* in [::ekvar::self]"}
    }
}

# A package is a class whose namespace holds the package's commands and classes.
::ekvar::Class create ::ekvar::package -superclass ::ekvar::Class \
    -parameter {provide {version 1.0} {autoexport {}} {export {}}}
::ekvar::package proc create {name args} {
    set parent [namespace qualifiers $name]
    if {$parent ne "" && ![namespace exists $parent]} {
        ::ekvar::Object create $parent
    }
    ::ekvar::next
}
::ekvar::package proc extend {name args} {
    ::ekvar::my require $name
    $name configure {*}$args
}
::ekvar::package proc unknown args {
    {*}[::ekvar::my set packagecmd] {*}$args
}
::ekvar::package proc verbose value {
    ::ekvar::my set verbose $value
}
::ekvar::package proc present args {
    {*}[::ekvar::my set packagecmd] present {*}$args
}
::ekvar::package proc import {{-into ::}} pkg {
    ::ekvar::my require $pkg
    set pkg ::[string trimleft $pkg :]
    namespace eval $into [list namespace import ${pkg}::*]
    foreach name [$pkg export] {
        set qualifiers [namespace qualifiers $name]
        if {$qualifiers ne ""} {
            namespace eval [string trimright $into :]::$qualifiers [list namespace import ${pkg}::$name]
        }
    }
}
::ekvar::package proc require args {
    ::ekvar::my instvar component verbose uses loaded
    set previous $component
    if {![catch {{*}[::ekvar::my set packagecmd] present {*}$args}]} {
        return ""
    }
    set pkg [lindex $args [expr {[lindex $args 0] eq "-exact"}]]
    set component $pkg
    lappend uses($previous) $pkg
    try {
        set version [uplevel #1 [list {*}[::ekvar::my set packagecmd] require {*}$args]]
    } finally {
        set component $previous
    }
    if {$version ne ""} {
        if {$verbose} {
            set path [lindex [{*}[::ekvar::my set packagecmd] ifneeded $pkg $version] 1]
            puts "... $pkg $version loaded from '$path'"
        }
        set loaded($pkg) $version
    }
    return $version
}
::ekvar::package instproc contains script {
    set self [::ekvar::self]
    if {[::ekvar::my exists provide]} {
        ::package provide [::ekvar::my provide] [::ekvar::my version]
    } else {
        ::package provide [string trimleft $self :] [::ekvar::my version]
    }
    ::ekvar::my requireNamespace
    namespace eval $self {namespace import ::ekvar::*}
    namespace eval $self $script
    foreach name [::ekvar::my export] {
        set qualifiers [namespace qualifiers $name]
        if {$qualifiers ne ""} {
            namespace eval ${self}::$qualifiers [list namespace export [namespace tail $name]]
        } else {
            namespace eval $self [list namespace export $name]
        }
    }
    foreach name [::ekvar::my autoexport] {
        namespace eval :: [list namespace import ${self}::$name]
    }
}
::ekvar::package set component .
::ekvar::package set verbose 0
::ekvar::package set packagecmd ::package

# Methods defined the same way on objects and on classes.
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
