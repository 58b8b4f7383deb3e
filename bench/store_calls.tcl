# Calls of one Storage=Sdbm method, for bench/store_instructions.sh: a new
# database gets COUNT pairs (keys key0 ..., values value0 ...), then the
# method runs COUNT times over the same keys (`nextkey`: COUNT steps of an
# iteration after one `firstkey`).  For `set` the filling is the measured
# part; with -calls 0 only the filling runs.
# Usage: tclsh bench/store_calls.tcl BUILD_DIR OPERATION COUNT ?-calls N?
lassign $argv buildDir operation count
array set options [list -calls $count]
array set options [lrange $argv 3 end]
set auto_path [linsert $auto_path 0 [file normalize $buildDir]]
package require ekvar::store::sdbm

set base [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] ekvar-store-calls-[pid]]
Storage=Sdbm create db $base
for {set i 0} {$i < $count} {incr i} {
    lappend keys key$i
    lappend values value$i
}
proc run {operation keys values} {
    switch -- $operation {
        set {foreach k $keys v $values { db set $k $v }}
        get {foreach k $keys { db set $k }}
        exists {foreach k $keys { db exists $k }}
        unset {foreach k $keys { db unset $k }}
        nextkey {
            db firstkey
            foreach k $keys { db nextkey }
        }
        default {error "unknown operation $operation"}
    }
}
set calls $options(-calls)
if {$operation ne "set"} {
    run set $keys $values
}
if {$calls > 0} {
    run $operation [lrange $keys 0 $calls-1] [lrange $values 0 $calls-1]
}
db destroy
file delete $base.dir $base.pag
