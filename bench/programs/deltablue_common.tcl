# What the ports of the constraint solver (deltablue_*.tcl) share: the
# strengths and directions, and the two classic tests with their checks.
# Each port defines assignValue VARIABLE VALUE, which sets the value of a
# constrained variable its own way.

# Strengths, from strongest to weakest; the next weaker one is the value + 1.
set REQUIRED 0; set STRONG_PREFERRED 1; set PREFERRED 2; set STRONG_DEFAULT 3
set NORMAL 4; set WEAK_DEFAULT 5; set WEAKEST 6
proc stronger {s1 s2} { expr {$s1 < $s2} }
proc weaker {s1 s2} { expr {$s1 > $s2} }
proc weakestOf {s1 s2} { expr {$s1 > $s2 ? $s1 : $s2} }
# Directions of a binary constraint.
set NONE 0; set FORWARD 1; set BACKWARD -1

# A chain of n equalities v0 = v1 = ... = vn, the last one staying, the
# first one edited.
proc chainTest {n} {
    createObject Planner ::planner
    set prev ""
    for {set i 0} {$i <= $n} {incr i} {
        set v [newObject Variable v$i]
        if {$prev ne ""} { newObject EqualityConstraint $prev $v $::REQUIRED }
        if {$i == 0} { set first $v }
        if {$i == $n} { set last $v }
        set prev $v
    }
    newObject StayConstraint $last $::STRONG_DEFAULT
    set edit [newObject EditConstraint $first $::PREFERRED]
    set plan [planner extractPlanFromConstraints [list $edit]]
    for {set i 0} {$i < 100} {incr i} {
        assignValue $first $i
        $plan execute
        expect "chain value" [$last value] $i
    }
    cleanUp
}

# n pairs dst = src * scale + offset sharing scale and offset, changed from
# either end.
proc projectionTest {n} {
    createObject Planner ::planner
    set scale [newObject Variable scale 10]
    set offset [newObject Variable offset 1000]
    set dests {}
    for {set i 0} {$i < $n} {incr i} {
        set src [newObject Variable src$i $i]
        set dst [newObject Variable dst$i $i]
        lappend dests $dst
        newObject StayConstraint $src $::NORMAL
        newObject ScaleConstraint $src $scale $offset $dst $::REQUIRED
    }
    change $src 17
    expect "projection 1" [$dst value] 1170
    change $dst 1050
    expect "projection 2" [$src value] 5
    change $scale 5
    for {set i 0} {$i < $n - 1} {incr i} {
        expect "projection 3" [[lindex $dests $i] value] [expr {$i * 5 + 1000}]
    }
    change $offset 2000
    for {set i 0} {$i < $n - 1} {incr i} {
        expect "projection 4" [[lindex $dests $i] value] [expr {$i * 5 + 2000}]
    }
    cleanUp
}

proc change {v newValue} {
    set edit [newObject EditConstraint $v $::PREFERRED]
    set plan [planner extractPlanFromConstraints [list $edit]]
    for {set i 0} {$i < 10} {incr i} {
        assignValue $v $newValue
        $plan execute
    }
    $edit destroyConstraint
}

proc cleanUp {} { deleteInstances {Variable Constraint Plan Planner} }

# SIZE runs of both tests.
proc deltaBlue {runs} {
    for {set run 0} {$run < $runs} {incr run} {
        chainTest 100
        projectionTest 100
    }
}
