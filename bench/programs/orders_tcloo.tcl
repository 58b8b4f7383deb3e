# Order processing with TclOO, doing by hand what orders_ekvar.tcl gets
# from ekvar: options parsed by a configure method, types checked by the
# setters, invariants checked at the end of the methods that change an
# object, named arguments parsed in the method, the preconditions tested in
# the methods, a mixin whose method tests the customer itself, and a filter
# (TclOO's have no guards) that tests the method's name.  SIZE is the number
# of orders; the results must come out as computed in plain Tcl beforehand.
source [file join [file dirname [info script]] common.tcl]
source [file join [file dirname [info script]] orders_common.tcl]

oo::class create Product {
    variable name price stock
    constructor {args} {
        set stock 0
        my configure {*}$args
        my CheckInvariant
    }
    method configure {args} {
        foreach {option value} $args {
            switch -- $option {
                -name  { set name $value }
                -price { my setPrice $value }
                -stock { my setStock $value }
                default { error "unknown option \"$option\"" }
            }
        }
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
        my CheckInvariant
    }
    method CheckInvariant {} {
        if {!($stock >= 0)} { error "invariant failed: stock >= 0" }
    }
}

oo::class create Order {
    variable customer vip status total lines
    constructor {args} {
        set vip 0
        set status open
        set total 0
        set lines {}
        my configure {*}$args
        my CheckInvariant
    }
    method configure {args} {
        foreach {option value} $args {
            switch -- $option {
                -customer { set customer $value }
                -vip {
                    checkType boolean vip $value
                    set vip $value
                }
                default { error "unknown option \"$option\"" }
            }
        }
    }
    method vip {} { return $vip }
    method lines {} { return $lines }
    method CheckInvariant {} {
        if {!($total >= 0)} { error "invariant failed: total >= 0" }
        if {!($status in {open shipped})} { error "invariant failed: status" }
    }

    # add -quantity n ?-discount percent? product: takes quantity pieces of
    # product from its stock, less discount percent.
    method add {args} {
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
        my CheckInvariant
        return $total
    }

    method ship {} {
        if {$status ne "open"} { error "precondition failed: status eq \"open\" in ship" }
        set status shipped
        my CheckInvariant
        return $status
    }

    method invoice {} { return $total }

    # Counts the calls that change an order.
    method Audit args {
        if {[lindex [self target] 1] in {add ship}} { incr ::audited }
        next {*}$args
    }
    filter Audit
}

# Important customers pay 10 % less.
oo::class create VipPricing {
    method invoice {} {
        if {![my vip]} { return [next] }
        expr {[next] * 9 / 10}
    }
}
oo::define Order mixin VipPricing

# How the run changes the price of a product.
proc changePrice {product value} { $product setPrice $value }

measure { expect "orders" [processOrders $size] [expectedOrders $size] }
