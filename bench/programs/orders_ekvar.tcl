# Order processing with what ekvar has beyond the other systems: attributes
# with defaults and types, creation options through configure, instance
# invariants and preconditions, a method with non-positional arguments, a
# mixin with a guard (a discount for the orders of important customers) and
# a filter with a guard (an audit of the calls that change orders).
# orders_tcloo.tcl and orders_itcl.tcl do the same by hand.  SIZE is the
# number of orders; the revenue, the stock left, the audit count and the
# rejected changes must come out as computed in plain Tcl beforehand.
source [file join [file dirname [info script]] common.tcl]
source [file join [file dirname [info script]] orders_common.tcl]

Class create Product -slots {
    Attribute name
    Attribute price -type integer
    Attribute stock -type integer -default 0
}
Product instinvar {{$stock >= 0}}
Product instproc init {} { my check instinvar }

Class create Order -slots {
    Attribute customer
    Attribute vip -type boolean -default 0
    Attribute status -default open
    Attribute total -type integer -default 0
    Attribute lines -default {}
}
Order instinvar {{$total >= 0} {$status in {open shipped}}}
Order instproc init {} { my check {instinvar pre} }

# Takes quantity pieces of product from its stock, less discount percent.
Order instproc add {-quantity:required {-discount 0}} {product} {
    my instvar lines total
    set left [expr {[$product stock] - $quantity}]
    if {$left < 0} { error "not enough [$product name] in stock" }
    $product stock $left
    set amount [expr {$quantity * [$product price] * (100 - $discount) / 100}]
    lappend lines [list $product $quantity $amount]
    incr total $amount
} {{$status eq "open"}} {}

Order instproc ship {} {
    my set status shipped
} {{$status eq "open"}} {}

Order instproc invoice {} { my set total }

# Important customers pay 10 % less.
Class create VipPricing
VipPricing instproc invoice {} { expr {[next] * 9 / 10} }
Order instmixin add VipPricing -guard {[my vip]}

# Counts the calls that change an order.
Order instproc audit args {
    incr ::audited
    next
}
Order instfilter add audit -guard {[self calledproc] in {add ship}}

# How the run changes the price of a product.
proc changePrice {product value} { $product price $value }

measure { expect "orders" [processOrders $size] [expectedOrders $size] }
