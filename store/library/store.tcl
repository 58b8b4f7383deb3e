# The package ekvar::store: the class Storage, superclass of the classes
# whose instances keep string pairs persistently (Storage=Sdbm of the
# package ekvar::store::sdbm).  A storage class provides the methods open,
# close, set, exists, unset, names, firstkey, nextkey and batch; Storage
# adds a few that every storage class gets on top of them.

package require Ekvar 1.5
package provide ekvar::store 1.5

::ekvar::Class create ::Storage

# `Storage=Sdbm create db ./data` opens the database ./data right away;
# the creation options -exclusive and -timeout ms are options of that open
# (`Storage=Sdbm create db ./data -exclusive`).  The options are methods,
# which creation calls before init; they only note the option.
::Storage instproc exclusive {} {
    ::ekvar::my instvar __openOptions
    lappend __openOptions -exclusive
    return
}

::Storage instproc timeout {milliseconds} {
    ::ekvar::my instvar __openOptions
    lappend __openOptions -timeout $milliseconds
    return
}

::Storage instproc init {{filename ""}} {
    ::ekvar::my instvar __openOptions
    set options [expr {[info exists __openOptions] ? $__openOptions : {}}]
    unset -nocomplain __openOptions
    if {$filename ne ""} {
        ::ekvar::my open $filename {*}$options
    }
}

# The value of a key, or the default when the key is absent and a default
# is given; without a default an absent key is an error, as with set.
::Storage instproc get {key args} {
    if {[llength $args] > 1} {
        return -code error -errorcode {TCL WRONGARGS} \
            "wrong # args: should be {[::ekvar::self] get key ?default?}"
    }
    if {[llength $args] == 0} {
        return [::ekvar::my set $key]
    }
    try {
        return [::ekvar::my set $key]
    } trap {EKVAR STORAGE NOKEY} {} {
        return [lindex $args 0]
    }
}

# All pairs as a dictionary.  A key that another handle removes while the
# pairs are collected is left out.
::Storage instproc pairs {} {
    set pairs [dict create]
    foreach key [::ekvar::my names] {
        try {
            dict set pairs $key [::ekvar::my set $key]
        } trap {EKVAR STORAGE NOKEY} {} {}
    }
    return $pairs
}

# Stores every pair of a dictionary; answers the number of pairs stored.
::Storage instproc update {pairs} {
    dict for {key value} $pairs {
        ::ekvar::my set $key $value
    }
    return [dict size $pairs]
}
