# The incremental constraint solver ("DeltaBlue") with TclOO: variables,
# unary (stay, edit) and binary (equality, scale) constraints, and a planner
# that keeps the constraints satisfied as they come and go and extracts
# plans to re-run them.  The same classes and methods as deltablue_ekvar.tcl;
# instance variables are declared with `variable` in the classes, and the
# fields other objects read have a getter and a setter method.  SIZE is
# the number of runs of the two classic tests (a chain of 100 equalities, a
# projection of 100 scale constraints); each checks its values.
source [file join [file dirname [info script]] common.tcl]
source [file join [file dirname [info script]] deltablue_common.tcl]

# A constrained variable: its value, the constraints on it, the one that
# determines it, and the planner's mark and walk strength.
oo::class create Variable {
    variable value constraints determinedBy mark walkStrength stay name
    constructor {n {initial 0}} {
        set value $initial
        set constraints {}
        set determinedBy ""
        set mark 0
        set walkStrength $::WEAKEST
        set stay 1
        set name $n
    }
    method value {} { return $value }
    method setValue {v} { set value $v }
    method constraints {} { return $constraints }
    method determinedBy {} { return $determinedBy }
    method setDeterminedBy {c} { set determinedBy $c }
    method mark {} { return $mark }
    method setMark {m} { set mark $m }
    method walkStrength {} { return $walkStrength }
    method setWalkStrength {s} { set walkStrength $s }
    method stay {} { return $stay }
    method setStay {b} { set stay $b }
    method addConstraint {c} { lappend constraints $c }
    method removeConstraint {c} {
        set constraints [lsearch -all -inline -not -exact $constraints $c]
        if {$determinedBy eq $c} { set determinedBy "" }
    }
}

oo::class create Constraint {
    variable strength
    method strength {} { return $strength }
    # Adds the constraint to the graph and satisfies it if it can.
    method addConstraint {} {
        my addToGraph
        planner incrementalAdd [self]
    }
    # Satisfies the constraint if it can; answers the constraint it overrode.
    method satisfy {mark} {
        my chooseMethod $mark
        if {![my isSatisfied]} {
            if {$strength == $::REQUIRED} { error "could not satisfy a required constraint" }
            return ""
        }
        my markInputs $mark
        set out [my output]
        set overridden [$out determinedBy]
        if {$overridden ne ""} { $overridden markUnsatisfied }
        $out setDeterminedBy [self]
        if {![planner addPropagate [self] $mark]} { error "cycle encountered" }
        $out setMark $mark
        return $overridden
    }
    method destroyConstraint {} {
        if {[my isSatisfied]} {
            planner incrementalRemove [self]
        } else {
            my removeFromGraph
        }
    }
    method isInput {} { return 0 }
}

oo::class create UnaryConstraint {
    superclass Constraint
    variable myOutput satisfied strength
    constructor {v s} {
        set strength $s
        set myOutput $v
        set satisfied 0
        my addConstraint
    }
    method addToGraph {} {
        $myOutput addConstraint [self]
        set satisfied 0
    }
    method chooseMethod {mark} {
        set satisfied [expr {[$myOutput mark] != $mark
                             && [stronger $strength [$myOutput walkStrength]]}]
    }
    method isSatisfied {} { return $satisfied }
    method markInputs {mark} {}
    method output {} { return $myOutput }
    method recalculate {} {
        $myOutput setWalkStrength $strength
        $myOutput setStay [expr {![my isInput]}]
        if {[$myOutput stay]} { my execute }
    }
    method markUnsatisfied {} { set satisfied 0 }
    method inputsKnown {mark} { return 1 }
    method removeFromGraph {} {
        if {$myOutput ne ""} { $myOutput removeConstraint [self] }
        set satisfied 0
    }
}

# Keeps a variable where it is.
oo::class create StayConstraint {
    superclass UnaryConstraint
    method execute {} { return }
}

# Marks a variable that the program changes.
oo::class create EditConstraint {
    superclass UnaryConstraint
    method isInput {} { return 1 }
    method execute {} { return }
}

oo::class create BinaryConstraint {
    superclass Constraint
    variable v1 v2 direction strength
    constructor {var1 var2 s} {
        set strength $s
        set v1 $var1
        set v2 $var2
        set direction $::NONE
        my addConstraint
    }
    # Decides which variable to write from the marks and walk strengths.
    method chooseMethod {mark} {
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
    method addToGraph {} {
        $v1 addConstraint [self]
        $v2 addConstraint [self]
        set direction $::NONE
    }
    method isSatisfied {} { expr {$direction != $::NONE} }
    method markInputs {mark} { [my input] setMark $mark }
    method input {} {
        if {$direction == $::FORWARD} { return $v1 }
        return $v2
    }
    method output {} {
        if {$direction == $::FORWARD} { return $v2 }
        return $v1
    }
    method recalculate {} {
        set ihn [my input]
        set out [my output]
        $out setWalkStrength [weakestOf $strength [$ihn walkStrength]]
        $out setStay [$ihn stay]
        if {[$out stay]} { my execute }
    }
    method markUnsatisfied {} { set direction $::NONE }
    method inputsKnown {mark} {
        set i [my input]
        expr {[$i mark] == $mark || [$i stay] || [$i determinedBy] eq ""}
    }
    method removeFromGraph {} {
        if {$v1 ne ""} { $v1 removeConstraint [self] }
        if {$v2 ne ""} { $v2 removeConstraint [self] }
        set direction $::NONE
    }
}

# dest = src * scale + offset.
oo::class create ScaleConstraint {
    superclass BinaryConstraint
    variable v1 v2 direction strength scale offset
    constructor {src s o dest strength} {
        set scale $s
        set offset $o
        next $src $dest $strength
    }
    method addToGraph {} {
        next
        $scale addConstraint [self]
        $offset addConstraint [self]
    }
    method removeFromGraph {} {
        next
        if {$scale ne ""} { $scale removeConstraint [self] }
        if {$offset ne ""} { $offset removeConstraint [self] }
    }
    method markInputs {mark} {
        next $mark
        $scale setMark $mark
        $offset setMark $mark
    }
    method execute {} {
        if {$direction == $::FORWARD} {
            $v2 setValue [expr {[$v1 value] * [$scale value] + [$offset value]}]
        } else {
            $v1 setValue [expr {([$v2 value] - [$offset value]) / [$scale value]}]
        }
    }
    method recalculate {} {
        set ihn [my input]
        set out [my output]
        $out setWalkStrength [weakestOf $strength [$ihn walkStrength]]
        $out setStay [expr {[$ihn stay] && [$scale stay] && [$offset stay]}]
        if {[$out stay]} { my execute }
    }
}

# v1 = v2.
oo::class create EqualityConstraint {
    superclass BinaryConstraint
    method execute {} { [my output] setValue [[my input] value] }
}

# The constraints to run, in order, for a change of the inputs.
oo::class create Plan {
    variable constraints
    constructor {} { set constraints {} }
    method addConstraint {c} { lappend constraints $c }
    method execute {} {
        foreach c $constraints { $c execute }
    }
}

oo::class create Planner {
    variable currentMark
    constructor {} { set currentMark 0 }
    method incrementalAdd {c} {
        set mark [my newMark]
        set overridden [$c satisfy $mark]
        while {$overridden ne ""} { set overridden [$overridden satisfy $mark] }
    }
    method incrementalRemove {c} {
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
    method newMark {} { incr currentMark }
    method makePlan {sources} {
        set mark [my newMark]
        set plan [Plan new]
        set todo $sources
        while {[llength $todo]} {
            set todo [lassign $todo c]
            set out [$c output]
            if {[$out mark] != $mark && [$c inputsKnown $mark]} {
                $plan addConstraint $c
                $out setMark $mark
                lappend todo {*}[my consumersOf $out]
            }
        }
        return $plan
    }
    method extractPlanFromConstraints {constraints} {
        set sources {}
        foreach c $constraints {
            if {[$c isInput] && [$c isSatisfied]} { lappend sources $c }
        }
        my makePlan $sources
    }
    # Recomputes the variables downstream of c; false when that meets a cycle.
    method addPropagate {c mark} {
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
    # Frees out from its determining constraint and recomputes what depends
    # on it; answers the constraints left unsatisfied on the way.
    method removePropagateFrom {out} {
        $out setDeterminedBy ""
        $out setWalkStrength $::WEAKEST
        $out setStay 1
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
    method consumersOf {v} {
        set determining [$v determinedBy]
        set consumers {}
        foreach c [$v constraints] {
            if {$c ne $determining && [$c isSatisfied]} { lappend consumers $c }
        }
        return $consumers
    }
}

# How the tests set the value of a constrained variable.
proc assignValue {variable value} { $variable setValue $value }

measure { deltaBlue $size }
