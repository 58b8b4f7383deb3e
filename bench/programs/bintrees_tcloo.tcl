# Allocation-heavy binary trees with TclOO: trees of TreeNode objects are
# built bottom-up, checked by a recursive method and destroyed (a node's
# destructor destroys its subtrees).  The same classes and methods as
# bintrees_ekvar.tcl.  SIZE is the depth of the deepest trees (at least 6).
source [file join [file dirname [info script]] common.tcl]

oo::class create TreeNode {
    variable left right
    constructor {l r} {
        set left $l
        set right $r
    }
    method itemCheck {} {
        if {$left eq ""} { return 1 }
        expr {1 + [$left itemCheck] + [$right itemCheck]}
    }
    destructor {
        if {$left ne ""} {
            $left destroy
            $right destroy
        }
    }
}

proc bottomUpTree {depth} {
    if {$depth <= 0} { return [TreeNode new "" ""] }
    incr depth -1
    TreeNode new [bottomUpTree $depth] [bottomUpTree $depth]
}
proc itemCheck {tree} { $tree itemCheck }
proc freeTree {tree} { $tree destroy }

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
