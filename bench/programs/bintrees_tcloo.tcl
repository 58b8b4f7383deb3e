# Allocation-heavy binary trees with TclOO: trees of TreeNode objects are
# built bottom-up, checked by a recursive method and destroyed (a node's
# destructor destroys its subtrees).  The same classes and methods as
# bintrees_ekvar.tcl.  SIZE is the depth of the deepest trees (at least 6).
source [file join [file dirname [info script]] common.tcl]
source [file join [file dirname [info script]] bintrees_common.tcl]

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

measure { binaryTrees $size }
