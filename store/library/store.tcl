# The package ekvar::store: the class Storage, superclass of the classes
# whose instances keep string pairs persistently (Storage=Sdbm of the
# package ekvar::store::sdbm).  A storage class provides the methods open,
# close, set, exists, unset, names, firstkey and nextkey; Storage adds a
# few that every storage class gets on top of them.

package require Ekvar 1.5
package provide ekvar::store 1.5

::ekvar::Class create ::Storage

# `Storage=Sdbm create db ./data` opens the database ./data right away.
::Storage instproc init {{filename ""}} {
    if {$filename ne ""} {
        ::ekvar::my open $filename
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
