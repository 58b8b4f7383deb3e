# What the ports of the binary trees program (bintrees_*.tcl) share: the
# driver, which builds and checks the trees through the port's procedures
# bottomUpTree DEPTH, itemCheck TREE and freeTree TREE.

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
