# Allocation-heavy binary trees with ekvar: trees of TreeNode objects are
# built bottom-up, checked by a recursive method and destroyed (a node's
# destroy destroys its subtrees).  The same classes and methods as
# bintrees_tcloo.tcl and bintrees_itcl.tcl; bintrees_proc.tcl is the floor
# with lists.  SIZE is the depth of the deepest trees (at least 6).
source [file join [file dirname [info script]] common.tcl]
source [file join [file dirname [info script]] bintrees_common.tcl]

Class create TreeNode -parameter {left right}
TreeNode instproc init {l r} {
    my instvar left right
    set left $l
    set right $r
}
TreeNode instproc itemCheck {} {
    my instvar left right
    if {$left eq ""} { return 1 }
    expr {1 + [$left itemCheck] + [$right itemCheck]}
}
TreeNode instproc destroy {} {
    my instvar left right
    if {$left ne ""} {
        $left destroy
        $right destroy
    }
    next
}

proc bottomUpTree {depth} {
    if {$depth <= 0} { return [TreeNode new "" ""] }
    incr depth -1
    TreeNode new [bottomUpTree $depth] [bottomUpTree $depth]
}
proc itemCheck {tree} { $tree itemCheck }
proc freeTree {tree} { $tree destroy }

measure { binaryTrees $size }
