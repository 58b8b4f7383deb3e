# The task scheduler simulation ("Richards") in plain Tcl procedures: the
# floor for the object versions in richards_*.tcl.  A record is an integer
# handle whose fields are elements of the global array R (R($h,field)).
# SIZE is the number of runs; each must end with the canonical counts.
source [file join [file dirname [info script]] common.tcl]
source [file join [file dirname [info script]] richards_common.tcl]

set nextHandle 0
proc newPacket {link id kind} {
    global R
    set p [incr ::nextHandle]
    set R($p,link) $link
    set R($p,id) $id
    set R($p,kind) $kind
    set R($p,a1) 0
    set R($p,a2) [lrepeat $::DATA_SIZE 0]
    return $p
}

# Appends packet p to the end of queue and answers the queue's head.
proc addTo {p queue} {
    global R
    set R($p,link) ""
    if {$queue eq ""} { return $p }
    set next $queue
    while {[set peek $R($next,link)] ne ""} { set next $peek }
    set R($next,link) $p
    return $queue
}

# The scheduler's state: S(list), S(current), S(currentId), S(blocks),
# S(queueCount), S(holdCount).
proc addTask {id priority queue kind args} {
    global R S
    set t [incr ::nextHandle]
    set R($t,link) $S(list)
    set R($t,id) $id
    set R($t,priority) $priority
    set R($t,queue) $queue
    set R($t,state) [expr {$queue eq "" ? $::STATE_SUSPENDED : $::STATE_SUSPENDED_RUNNABLE}]
    set R($t,kind) $kind
    foreach {field value} $args { set R($t,$field) $value }
    set S(current) $t
    set S(list) $t
    lset S(blocks) $id $t
}

proc schedule {} {
    global R S
    set S(current) $S(list)
    while {$S(current) ne ""} {
        set t $S(current)
        if {($R($t,state) & $::STATE_HELD) != 0 || $R($t,state) == $::STATE_SUSPENDED} {
            set S(current) $R($t,link)
        } else {
            set S(currentId) $R($t,id)
            set S(current) [runTcb $t]
        }
    }
}

proc release {id} {
    global R S
    set t [lindex $S(blocks) $id]
    if {$t eq ""} { return $t }
    set R($t,state) [expr {$R($t,state) & ~$::STATE_HELD}]
    if {$R($t,priority) > $R($S(current),priority)} { return $t }
    return $S(current)
}

proc holdCurrent {} {
    global R S
    incr S(holdCount)
    set R($S(current),state) [expr {$R($S(current),state) | $::STATE_HELD}]
    return $R($S(current),link)
}

proc suspendCurrent {} {
    global R S
    set R($S(current),state) [expr {$R($S(current),state) | $::STATE_SUSPENDED}]
    return $S(current)
}

proc queuePacket {p} {
    global R S
    set t [lindex $S(blocks) $R($p,id)]
    if {$t eq ""} { return $t }
    incr S(queueCount)
    set R($p,link) ""
    set R($p,id) $S(currentId)
    return [checkPriorityAdd $t $S(current) $p]
}

proc checkPriorityAdd {t task p} {
    global R
    if {$R($t,queue) eq ""} {
        set R($t,queue) $p
        set R($t,state) [expr {$R($t,state) | $::STATE_RUNNABLE}]
        if {$R($t,priority) > $R($task,priority)} { return $t }
    } else {
        set R($t,queue) [addTo $p $R($t,queue)]
    }
    return $task
}

proc runTcb {t} {
    global R
    if {$R($t,state) == $::STATE_SUSPENDED_RUNNABLE} {
        set p $R($t,queue)
        set R($t,queue) $R($p,link)
        set R($t,state) [expr {$R($t,queue) eq "" ? $::STATE_RUNNING : $::STATE_RUNNABLE}]
    } else {
        set p ""
    }
    $R($t,kind)Run $t $p
}

proc idleRun {t p} {
    global R
    if {[incr R($t,count) -1] == 0} { return [holdCurrent] }
    if {($R($t,v1) & 1) == 0} {
        set R($t,v1) [expr {$R($t,v1) >> 1}]
        return [release $::ID_DEVICE_A]
    }
    set R($t,v1) [expr {($R($t,v1) >> 1) ^ 0xD008}]
    return [release $::ID_DEVICE_B]
}

proc deviceRun {t p} {
    global R
    if {$p eq ""} {
        if {$R($t,v1) eq ""} { return [suspendCurrent] }
        set v $R($t,v1)
        set R($t,v1) ""
        return [queuePacket $v]
    }
    set R($t,v1) $p
    return [holdCurrent]
}

proc workerRun {t p} {
    global R
    if {$p eq ""} { return [suspendCurrent] }
    set R($t,v1) [expr {$R($t,v1) == $::ID_HANDLER_A ? $::ID_HANDLER_B : $::ID_HANDLER_A}]
    set R($p,id) $R($t,v1)
    set R($p,a1) 0
    for {set i 0} {$i < $::DATA_SIZE} {incr i} {
        if {[incr R($t,v2)] > 26} { set R($t,v2) 1 }
        lset R($p,a2) $i $R($t,v2)
    }
    return [queuePacket $p]
}

proc handlerRun {t p} {
    global R
    if {$p ne ""} {
        if {$R($p,kind) == $::KIND_WORK} {
            set R($t,v1) [addTo $p $R($t,v1)]
        } else {
            set R($t,v2) [addTo $p $R($t,v2)]
        }
    }
    if {$R($t,v1) ne ""} {
        set work $R($t,v1)
        set count $R($work,a1)
        if {$count < $::DATA_SIZE} {
            if {$R($t,v2) ne ""} {
                set v $R($t,v2)
                set R($t,v2) $R($v,link)
                set R($v,a1) [lindex $R($work,a2) $count]
                set R($work,a1) [expr {$count + 1}]
                return [queuePacket $v]
            }
        } else {
            set R($t,v1) $R($work,link)
            return [queuePacket $work]
        }
    }
    return [suspendCurrent]
}

proc runRichardsRecords {} {
    global R S ID_IDLE ID_WORKER ID_HANDLER_A ID_HANDLER_B ID_DEVICE_A ID_DEVICE_B
    global KIND_WORK KIND_DEVICE
    array unset R
    array set S {list "" current "" currentId "" queueCount 0 holdCount 0}
    set S(blocks) [lrepeat 6 ""]

    addTask $ID_IDLE 0 "" idle v1 1 count $::COUNT
    set R($S(current),state) $::STATE_RUNNING

    set queue [newPacket "" $ID_WORKER $KIND_WORK]
    set queue [newPacket $queue $ID_WORKER $KIND_WORK]
    addTask $ID_WORKER 1000 $queue worker v1 $ID_HANDLER_A v2 0

    set queue [newPacket "" $ID_DEVICE_A $KIND_DEVICE]
    set queue [newPacket $queue $ID_DEVICE_A $KIND_DEVICE]
    set queue [newPacket $queue $ID_DEVICE_A $KIND_DEVICE]
    addTask $ID_HANDLER_A 2000 $queue handler v1 "" v2 ""

    set queue [newPacket "" $ID_DEVICE_B $KIND_DEVICE]
    set queue [newPacket $queue $ID_DEVICE_B $KIND_DEVICE]
    set queue [newPacket $queue $ID_DEVICE_B $KIND_DEVICE]
    addTask $ID_HANDLER_B 3000 $queue handler v1 "" v2 ""

    addTask $ID_DEVICE_A 4000 "" device v1 ""
    addTask $ID_DEVICE_B 5000 "" device v1 ""

    schedule
    expect "queue count" $S(queueCount) $::EXPECTED_QUEUE_COUNT
    expect "hold count" $S(holdCount) $::EXPECTED_HOLD_COUNT
}

measure {
    for {set run 0} {$run < $size} {incr run} { runRichardsRecords }
}
