# The data of the order programs (orders_*.tcl), and their results computed
# in plain Tcl: what every port must come out with.

# Name and price (in cents) of each product, and the stock each starts with.
set catalogue {tea 250 coffee 400 cake 325 milk 120 sugar 90}
set initialStock 1000000
# Calls of add and ship on orders, counted by each port's audit.
set audited 0

# The quantity of product k in order i.
proc quantity {i k} { expr {($i + $k) % 4 + 1} }

# The revenue, the stock of each product left, the audited calls and the
# refused changes after n orders: order i is for an important customer when
# i is a multiple of 3 (10 % off its total), its last line has 10 % off, and
# every tenth order has two changes refused (one of them a call of add).
proc expectedOrders {n} {
    set revenue 0
    set stock [lrepeat [expr {[llength $::catalogue] / 2}] $::initialStock]
    set audited 0
    set rejected 0
    for {set i 0} {$i < $n} {incr i} {
        set total 0
        set k 0
        foreach {name price} $::catalogue {
            set q [quantity $i $k]
            set discount [expr {$k == 4 ? 10 : 0}]
            incr total [expr {$q * $price * (100 - $discount) / 100}]
            lset stock $k [expr {[lindex $stock $k] - $q}]
            incr k
        }
        if {$i % 3 == 0} { set total [expr {$total * 9 / 10}] }
        incr revenue $total
        incr audited [expr {$k + 1}]
        if {$i % 10 == 0} {
            incr audited
            incr rejected 2
        }
    }
    list $revenue $stock $audited $rejected
}
