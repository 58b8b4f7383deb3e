# Order processing with itcl, doing by hand what orders_ekvar.tcl gets from
# ekvar: options are public variables whose configuration code checks their
# types, setters check types, invariants are checked at the end of the
# methods that change an object, named arguments are parsed in the method,
# preconditions tested in the methods, and what ekvar's guarded mixin and
# filter do (itcl has neither) is called or tested in the methods.  SIZE is
# the number of orders; the results must come out as computed in plain Tcl
# beforehand.
source [file join [file dirname [info script]] common.tcl]
source [file join [file dirname [info script]] orders_common.tcl]

itcl::class Product {
    public variable name
    public variable price 0 { checkType integer price $price }
    public variable stock 0 { checkType integer stock $stock }
    constructor {args} {
        configure {*}$args
        CheckInvariant
    }
    method name {} { return $name }
    method price {} { return $price }
    method setPrice {v} {
        checkType integer price $v
        set price $v
    }
    method stock {} { return $stock }
    method setStock {v} {
        checkType integer stock $v
        set stock $v
        CheckInvariant
    }
    protected method CheckInvariant {} {
        if {!($stock >= 0)} { error "invariant failed: stock >= 0" }
    }
}

itcl::class Order {
    public variable customer
    public variable vip 0 { checkType boolean vip $vip }
    variable status open
    variable total 0
    variable lines {}
    constructor {args} {
        configure {*}$args
        CheckInvariant
    }
    method vip {} { return $vip }
    method lines {} { return $lines }
    protected method CheckInvariant {} {
        if {!($total >= 0)} { error "invariant failed: total >= 0" }
        if {!($status in {open shipped})} { error "invariant failed: status" }
    }

    # add -quantity n ?-discount percent? product: takes quantity pieces of
    # product from its stock, less discount percent.
    method add {args} {
        audit
        set discount 0
        while {[string match -* [lindex $args 0]]} {
            set args [lassign $args option]
            if {$option eq "--"} break
            if {![llength $args]} { error "Non positional arg '$option': value missing" }
            set args [lassign $args value]
            switch -- $option {
                -quantity { set quantity $value }
                -discount { set discount $value }
                default {
                    error "unknown argument '$option' for method 'add':\
                           valid arguments -quantity:required {-discount 0} product"
                }
            }
        }
        if {![info exists quantity]} { error "required arg: 'quantity' missing" }
        if {[llength $args] != 1} { error "wrong # args: should be \"add ?-quantity n? ?-discount d? product\"" }
        set product [lindex $args 0]
        if {$status ne "open"} { error "precondition failed: status eq \"open\" in add" }

        set left [expr {[$product stock] - $quantity}]
        if {$left < 0} { error "not enough [$product name] in stock" }
        $product setStock $left
        set amount [expr {$quantity * [$product price] * (100 - $discount) / 100}]
        lappend lines [list $product $quantity $amount]
        incr total $amount
        CheckInvariant
        return $total
    }

    method ship {} {
        audit
        if {$status ne "open"} { error "precondition failed: status eq \"open\" in ship" }
        set status shipped
        CheckInvariant
        return $status
    }

    # Important customers pay 10 % less.
    method invoice {} {
        if {!$vip} { return $total }
        expr {$total * 9 / 10}
    }

    # Counts the calls that change an order.
    protected method audit {} { incr ::audited }
}

# How the run changes the price of a product.
proc changePrice {product value} { $product setPrice $value }

measure { expect "orders" [processOrders $size] [expectedOrders $size] }
