# What the ports of the order programs (orders_*.tcl) share: the data, the
# run of the orders, and its results computed in plain Tcl, which every
# port must come out with.  Each port defines changePrice PRODUCT VALUE,
# which sets the price its own way.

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

# Runs n orders with the classes of the port; answers the revenue, the
# stock left of each product, the audited calls and the refused changes.
proc processOrders {n} {
    set products {}
    foreach {name price} $::catalogue {
        lappend products [newObject Product -name $name -price $price -stock $::initialStock]
    }
    set revenue 0
    set rejected 0
    for {set i 0} {$i < $n} {incr i} {
        set order [newObject Order -customer c[expr {$i % 7}] -vip [expr {$i % 3 == 0}]]
        set k 0
        foreach product $products {
            if {$k == 4} {
                $order add -discount 10 -quantity [quantity $i $k] $product
            } else {
                $order add -quantity [quantity $i $k] $product
            }
            incr k
        }
        incr revenue [$order invoice]
        $order ship
        if {$i % 10 == 0} {
            # A price that is no integer and an order changed after
            # shipping are refused, and change nothing.
            set product [lindex $products 0]
            if {[catch {changePrice $product cheap} msg]} {
                expect "type error" [string match "*cheap is not of type integer*" $msg] 1
                incr rejected
            }
            if {[catch {$order add -quantity 1 $product}]} { incr rejected }
            expect "lines after shipping" [llength [$order lines]] 5
        }
        deleteObject $order
    }
    set stock {}
    foreach product $products {
        lappend stock [$product stock]
        deleteObject $product
    }
    list $revenue $stock $::audited $rejected
}

# For the ports that check types by hand: fails unless value passes
# `string is type`, with the message of ekvar's typed attributes.
proc checkType {type name value} {
    if {![string is $type -strict $value]} {
        error "can't set \"$name\": $value is not of type $type"
    }
}
