# Allocation-heavy binary trees in plain Tcl: the floor for the object
# versions in bintrees_*.tcl.  A tree is a list of its two subtrees, a leaf
# a list of two empty strings; a tree goes when its value does.  SIZE is the
# depth of the deepest trees (at least 6).
source [file join [file dirname [info script]] common.tcl]

proc bottomUpTree {depth} {
    if {$depth <= 0} { return {{} {}} }
    incr depth -1
    list [bottomUpTree $depth] [bottomUpTree $depth]
}
proc itemCheck {tree} {
    lassign $tree left right
    if {$left eq ""} { return 1 }
    expr {1 + [itemCheck $left] + [itemCheck $right]}
}
proc freeTree {tree} {}

# The classic driver: a stretch tree one level deeper than the deepest,
# a long-lived tree of the deepest level, and between them many short-lived
# trees of the depths 4, 6, ... up to it; the checks of a tree of depth d
# count its 2^(d+1) - 1 nodes.
proc binaryTrees {n} {
    set minDepth 4
    set maxDepth [expr {max($minDepth + 2, $n)}]
    set stretchDepth [expr {$maxDepth + 1}]
    set tree [bottomUpTree $stretchDepth]
    expect "check of the stretch tree" [itemCheck $tree] [expr {2 ** ($stretchDepth + 1) - 1}]
    freeTree $tree
    set longLived [bottomUpTree $maxDepth]
    for {set depth $minDepth} {$depth <= $maxDepth} {incr depth 2} {
        set iterations [expr {1 << ($maxDepth - $depth + $minDepth)}]
        set check 0
        for {set i 0} {$i < $iterations} {incr i} {
            set tree [bottomUpTree $depth]
            incr check [itemCheck $tree]
            freeTree $tree
        }
        expect "check of depth $depth" $check [expr {$iterations * (2 ** ($depth + 1) - 1)}]
    }
    expect "check of the long-lived tree" [itemCheck $longLived] [expr {2 ** ($maxDepth + 1) - 1}]
    freeTree $longLived
}

measure { binaryTrees $size }
