# Allocation-heavy binary trees in plain Tcl: the floor for the object
# versions in bintrees_*.tcl.  A tree is a list of its two subtrees, a leaf
# a list of two empty strings; a tree goes when its value does.  SIZE is the
# depth of the deepest trees (at least 6).
source [file join [file dirname [info script]] common.tcl]
source [file join [file dirname [info script]] bintrees_common.tcl]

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

measure { binaryTrees $size }
