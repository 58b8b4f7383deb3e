# The incremental constraint solver ("DeltaBlue") with ekvar: variables,
# unary (stay, edit) and binary (equality, scale) constraints, and a planner
# that keeps the constraints satisfied as they come and go and extracts
# plans to re-run them.  The same classes and methods as deltablue_tcloo.tcl
# and deltablue_itcl.tcl.  SIZE is the number of runs of the two classic
# tests (a chain of 100 equalities, a projection of 100 scale constraints);
# each checks its values.
source [file join [file dirname [info script]] common.tcl]
source [file join [file dirname [info script]] deltablue_common.tcl]

# A constrained variable: its value, the constraints on it, the one that
# determines it, and the planner's mark and walk strength.
Class create Variable -parameter {value constraints determinedBy mark walkStrength stay name}
Variable instproc init {n {initial 0}} {
    my instvar value constraints determinedBy mark walkStrength stay name
    set value $initial
    set constraints {}
    set determinedBy ""
    set mark 0
    set walkStrength $::WEAKEST
    set stay 1
    set name $n
}
Variable instproc addConstraint {c} { my lappend constraints $c }
Variable instproc removeConstraint {c} {
    my instvar constraints determinedBy
    set constraints [lsearch -all -inline -not -exact $constraints $c]
    if {$determinedBy eq $c} { set determinedBy "" }
}

Class create Constraint -parameter strength
# Adds the constraint to the graph and satisfies it if it can.
Constraint instproc addConstraint {} {
    my addToGraph
    planner incrementalAdd [self]
}
# Satisfies the constraint if it can; answers the constraint it overrode.
Constraint instproc satisfy {mark} {
    my chooseMethod $mark
    if {![my isSatisfied]} {
        if {[my set strength] == $::REQUIRED} { error "could not satisfy a required constraint" }
        return ""
    }
    my markInputs $mark
    set out [my output]
    set overridden [$out determinedBy]
    if {$overridden ne ""} { $overridden markUnsatisfied }
    $out determinedBy [self]
    if {![planner addPropagate [self] $mark]} { error "cycle encountered" }
    $out mark $mark
    return $overridden
}
Constraint instproc destroyConstraint {} {
    if {[my isSatisfied]} {
        planner incrementalRemove [self]
    } else {
        my removeFromGraph
    }
}
Constraint instproc isInput {} { return 0 }

Class create UnaryConstraint -superclass Constraint
UnaryConstraint instproc init {v s} {
    my instvar myOutput satisfied strength
    set strength $s
    set myOutput $v
    set satisfied 0
    my addConstraint
}
UnaryConstraint instproc addToGraph {} {
    my instvar myOutput satisfied
    $myOutput addConstraint [self]
    set satisfied 0
}
UnaryConstraint instproc chooseMethod {mark} {
    my instvar myOutput satisfied strength
    set satisfied [expr {[$myOutput mark] != $mark
                         && [stronger $strength [$myOutput walkStrength]]}]
}
UnaryConstraint instproc isSatisfied {} { my set satisfied }
UnaryConstraint instproc markInputs {mark} {}
UnaryConstraint instproc output {} { my set myOutput }
UnaryConstraint instproc recalculate {} {
    my instvar myOutput strength
    $myOutput walkStrength $strength
    $myOutput stay [expr {![my isInput]}]
    if {[$myOutput stay]} { my execute }
}
UnaryConstraint instproc markUnsatisfied {} { my set satisfied 0 }
UnaryConstraint instproc inputsKnown {mark} { return 1 }
UnaryConstraint instproc removeFromGraph {} {
    my instvar myOutput satisfied
    if {$myOutput ne ""} { $myOutput removeConstraint [self] }
    set satisfied 0
}

# Keeps a variable where it is.
Class create StayConstraint -superclass UnaryConstraint
StayConstraint instproc execute {} { return }

# Marks a variable that the program changes.
Class create EditConstraint -superclass UnaryConstraint
EditConstraint instproc isInput {} { return 1 }
EditConstraint instproc execute {} { return }

Class create BinaryConstraint -superclass Constraint
BinaryConstraint instproc init {var1 var2 s} {
    my instvar v1 v2 direction strength
    set strength $s
    set v1 $var1
    set v2 $var2
    set direction $::NONE
    my addConstraint
}
# Decides which variable to write from the marks and walk strengths.
BinaryConstraint instproc chooseMethod {mark} {
    my instvar v1 v2 direction strength
    if {[$v1 mark] == $mark} {
        set direction [expr {[$v2 mark] != $mark && [stronger $strength [$v2 walkStrength]]
                             ? $::FORWARD : $::NONE}]
    }
    if {[$v2 mark] == $mark} {
        set direction [expr {[$v1 mark] != $mark && [stronger $strength [$v1 walkStrength]]
                             ? $::BACKWARD : $::NONE}]
    }
    if {[weaker [$v1 walkStrength] [$v2 walkStrength]]} {
        set direction [expr {[stronger $strength [$v1 walkStrength]] ? $::BACKWARD : $::NONE}]
    } else {
        set direction [expr {[stronger $strength [$v2 walkStrength]] ? $::FORWARD : $::BACKWARD}]
    }
}
BinaryConstraint instproc addToGraph {} {
    my instvar v1 v2 direction
    $v1 addConstraint [self]
    $v2 addConstraint [self]
    set direction $::NONE
}
BinaryConstraint instproc isSatisfied {} { expr {[my set direction] != $::NONE} }
BinaryConstraint instproc markInputs {mark} { [my input] mark $mark }
BinaryConstraint instproc input {} {
    my instvar v1 v2 direction
    if {$direction == $::FORWARD} { return $v1 }
    return $v2
}
BinaryConstraint instproc output {} {
    my instvar v1 v2 direction
    if {$direction == $::FORWARD} { return $v2 }
    return $v1
}
BinaryConstraint instproc recalculate {} {
    set ihn [my input]
    set out [my output]
    $out walkStrength [weakestOf [my set strength] [$ihn walkStrength]]
    $out stay [$ihn stay]
    if {[$out stay]} { my execute }
}
BinaryConstraint instproc markUnsatisfied {} { my set direction $::NONE }
BinaryConstraint instproc inputsKnown {mark} {
    set i [my input]
    expr {[$i mark] == $mark || [$i stay] || [$i determinedBy] eq ""}
}
BinaryConstraint instproc removeFromGraph {} {
    my instvar v1 v2 direction
    if {$v1 ne ""} { $v1 removeConstraint [self] }
    if {$v2 ne ""} { $v2 removeConstraint [self] }
    set direction $::NONE
}

# dest = src * scale + offset.
Class create ScaleConstraint -superclass BinaryConstraint
ScaleConstraint instproc init {src s o dest strength} {
    my instvar scale offset
    set scale $s
    set offset $o
    next $src $dest $strength
}
ScaleConstraint instproc addToGraph {} {
    next
    my instvar scale offset
    $scale addConstraint [self]
    $offset addConstraint [self]
}
ScaleConstraint instproc removeFromGraph {} {
    next
    my instvar scale offset
    if {$scale ne ""} { $scale removeConstraint [self] }
    if {$offset ne ""} { $offset removeConstraint [self] }
}
ScaleConstraint instproc markInputs {mark} {
    next
    my instvar scale offset
    $scale mark $mark
    $offset mark $mark
}
ScaleConstraint instproc execute {} {
    my instvar v1 v2 scale offset direction
    if {$direction == $::FORWARD} {
        $v2 value [expr {[$v1 value] * [$scale value] + [$offset value]}]
    } else {
        $v1 value [expr {([$v2 value] - [$offset value]) / [$scale value]}]
    }
}
ScaleConstraint instproc recalculate {} {
    my instvar strength scale offset
    set ihn [my input]
    set out [my output]
    $out walkStrength [weakestOf $strength [$ihn walkStrength]]
    $out stay [expr {[$ihn stay] && [$scale stay] && [$offset stay]}]
    if {[$out stay]} { my execute }
}

# v1 = v2.
Class create EqualityConstraint -superclass BinaryConstraint
EqualityConstraint instproc execute {} { [my output] value [[my input] value] }

# The constraints to run, in order, for a change of the inputs.
Class create Plan
Plan instproc init {} { my set constraints {} }
Plan instproc addConstraint {c} { my lappend constraints $c }
Plan instproc execute {} {
    foreach c [my set constraints] { $c execute }
}

Class create Planner -parameter {{currentMark 0}}
Planner instproc incrementalAdd {c} {
    set mark [my newMark]
    set overridden [$c satisfy $mark]
    while {$overridden ne ""} { set overridden [$overridden satisfy $mark] }
}
Planner instproc incrementalRemove {c} {
    set out [$c output]
    $c markUnsatisfied
    $c removeFromGraph
    set unsatisfied [my removePropagateFrom $out]
    for {set strength $::REQUIRED} {$strength != $::WEAKEST} {incr strength} {
        foreach u $unsatisfied {
            if {[$u strength] == $strength} { my incrementalAdd $u }
        }
    }
}
Planner instproc newMark {} { my incr currentMark }
Planner instproc makePlan {sources} {
    set mark [my newMark]
    set plan [Plan new]
    set todo $sources
    while {[llength $todo]} {
        set todo [lassign $todo c]
        set out [$c output]
        if {[$out mark] != $mark && [$c inputsKnown $mark]} {
            $plan addConstraint $c
            $out mark $mark
            lappend todo {*}[my consumersOf $out]
        }
    }
    return $plan
}
Planner instproc extractPlanFromConstraints {constraints} {
    set sources {}
    foreach c $constraints {
        if {[$c isInput] && [$c isSatisfied]} { lappend sources $c }
    }
    my makePlan $sources
}
# Recomputes the variables downstream of c; false when that meets a cycle.
Planner instproc addPropagate {c mark} {
    set todo [list $c]
    while {[llength $todo]} {
        set todo [lassign $todo d]
        if {[[$d output] mark] == $mark} {
            my incrementalRemove $c
            return 0
        }
        $d recalculate
        lappend todo {*}[my consumersOf [$d output]]
    }
    return 1
}
# Frees out from its determining constraint and recomputes what depends on
# it; answers the constraints left unsatisfied on the way.
Planner instproc removePropagateFrom {out} {
    $out determinedBy ""
    $out walkStrength $::WEAKEST
    $out stay 1
    set unsatisfied {}
    set todo [list $out]
    while {[llength $todo]} {
        set todo [lassign $todo v]
        set constraints [$v constraints]
        foreach c $constraints {
            if {![$c isSatisfied]} { lappend unsatisfied $c }
        }
        set determining [$v determinedBy]
        foreach c $constraints {
            if {$c ne $determining && [$c isSatisfied]} {
                $c recalculate
                lappend todo [$c output]
            }
        }
    }
    return $unsatisfied
}
# The satisfied constraints that read v.
Planner instproc consumersOf {v} {
    set determining [$v determinedBy]
    set consumers {}
    foreach c [$v constraints] {
        if {$c ne $determining && [$c isSatisfied]} { lappend consumers $c }
    }
    return $consumers
}

# How the tests set the value of a constrained variable.
proc assignValue {variable value} { $variable value $value }

measure { deltaBlue $size }
