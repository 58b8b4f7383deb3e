# Allocation-heavy binary trees with itcl: trees of TreeNode objects are
# built bottom-up, checked by a recursive method and deleted (a node's
# destructor deletes its subtrees).  The same classes and methods as
# bintrees_ekvar.tcl.  SIZE is the depth of the deepest trees (at least 6).
source [file join [file dirname [info script]] common.tcl]
source [file join [file dirname [info script]] bintrees_common.tcl]

itcl::class TreeNode {
    variable left
    variable right
    constructor {l r} {
        set left $l
        set right $r
    }
    method itemCheck {} {
        if {$left eq ""} { return 1 }
        expr {1 + [$left itemCheck] + [$right itemCheck]}
    }
    destructor {
        if {$left ne ""} { itcl::delete object $left $right }
    }
}

proc bottomUpTree {depth} {
    if {$depth <= 0} { return [TreeNode ::#auto "" ""] }
    incr depth -1
    TreeNode ::#auto [bottomUpTree $depth] [bottomUpTree $depth]
}
proc itemCheck {tree} { $tree itemCheck }
proc freeTree {tree} { itcl::delete object $tree }

measure { binaryTrees $size }
