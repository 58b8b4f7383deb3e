# The task scheduler simulation ("Richards") with ekvar: a scheduler runs
# six tasks (idle, worker, two handlers, two devices) that pass packets to
# each other.  The same classes and methods as richards_tcloo.tcl and
# richards_itcl.tcl.  SIZE is the number of runs; each must end with the
# canonical counts.
source [file join [file dirname [info script]] common.tcl]
source [file join [file dirname [info script]] richards_common.tcl]

# A packet of work or of a device, queued on a task.
Class create Packet -parameter {link id kind {a1 0} a2}
Packet instproc init {l i k} {
    my instvar link id kind a2
    set link $l
    set id $i
    set kind $k
    set a2 [lrepeat $::DATA_SIZE 0]
}
# Appends the packet to the end of queue; answers the queue's head.
Packet instproc addTo {queue} {
    my set link ""
    if {$queue eq ""} { return [self] }
    set next $queue
    while {[set peek [$next link]] ne ""} { set next $peek }
    $next link [self]
    return $queue
}

# The scheduler's record of a task: its state, priority and packet queue.
Class create TaskControlBlock -parameter {link id priority queue task state}
TaskControlBlock instproc init {l i p q t} {
    my instvar link id priority queue task state
    set link $l
    set id $i
    set priority $p
    set queue $q
    set task $t
    set state [expr {$q eq "" ? $::STATE_SUSPENDED : $::STATE_SUSPENDED_RUNNABLE}]
}
TaskControlBlock instproc setRunning {} { my set state $::STATE_RUNNING }
TaskControlBlock instproc markAsNotHeld {} {
    my instvar state
    set state [expr {$state & ~$::STATE_HELD}]
}
TaskControlBlock instproc markAsHeld {} {
    my instvar state
    set state [expr {$state | $::STATE_HELD}]
}
TaskControlBlock instproc markAsSuspended {} {
    my instvar state
    set state [expr {$state | $::STATE_SUSPENDED}]
}
TaskControlBlock instproc markAsRunnable {} {
    my instvar state
    set state [expr {$state | $::STATE_RUNNABLE}]
}
TaskControlBlock instproc isHeldOrSuspended {} {
    my instvar state
    expr {($state & $::STATE_HELD) != 0 || $state == $::STATE_SUSPENDED}
}
# Takes the first packet off the queue, if the task is runnable with one,
# and runs the task with it.
TaskControlBlock instproc run {} {
    my instvar state queue task
    if {$state == $::STATE_SUSPENDED_RUNNABLE} {
        set packet $queue
        set queue [$packet link]
        set state [expr {$queue eq "" ? $::STATE_RUNNING : $::STATE_RUNNABLE}]
    } else {
        set packet ""
    }
    $task run $packet
}
# Queues packet on this task; answers the task to run next.
TaskControlBlock instproc checkPriorityAdd {task packet} {
    my instvar queue priority
    if {$queue eq ""} {
        set queue $packet
        my markAsRunnable
        if {$priority > [$task priority]} { return [self] }
    } else {
        set queue [$packet addTo $queue]
    }
    return $task
}

# The tasks.  Each run answers the task control block to run next.
Class create Task -parameter scheduler
Task instproc init {s} { my set scheduler $s }

Class create IdleTask -superclass Task
IdleTask instproc init {s v c} {
    next $s
    my instvar v1 count
    set v1 $v
    set count $c
}
IdleTask instproc run {packet} {
    my instvar v1 count scheduler
    if {[incr count -1] == 0} { return [$scheduler holdCurrent] }
    if {($v1 & 1) == 0} {
        set v1 [expr {$v1 >> 1}]
        return [$scheduler release $::ID_DEVICE_A]
    }
    set v1 [expr {($v1 >> 1) ^ 0xD008}]
    return [$scheduler release $::ID_DEVICE_B]
}

Class create DeviceTask -superclass Task
DeviceTask instproc init {s} {
    next
    my set v1 ""
}
DeviceTask instproc run {packet} {
    my instvar v1 scheduler
    if {$packet eq ""} {
        if {$v1 eq ""} { return [$scheduler suspendCurrent] }
        set v $v1
        set v1 ""
        return [$scheduler queue $v]
    }
    set v1 $packet
    return [$scheduler holdCurrent]
}

Class create WorkerTask -superclass Task
WorkerTask instproc init {s v w} {
    next $s
    my instvar v1 v2
    set v1 $v
    set v2 $w
}
WorkerTask instproc run {packet} {
    my instvar v1 v2 scheduler
    if {$packet eq ""} { return [$scheduler suspendCurrent] }
    set v1 [expr {$v1 == $::ID_HANDLER_A ? $::ID_HANDLER_B : $::ID_HANDLER_A}]
    $packet id $v1
    $packet a1 0
    set data {}
    for {set i 0} {$i < $::DATA_SIZE} {incr i} {
        if {[incr v2] > 26} { set v2 1 }
        lappend data $v2
    }
    $packet a2 $data
    return [$scheduler queue $packet]
}

Class create HandlerTask -superclass Task
HandlerTask instproc init {s} {
    next
    my instvar v1 v2
    set v1 ""
    set v2 ""
}
HandlerTask instproc run {packet} {
    my instvar v1 v2 scheduler
    if {$packet ne ""} {
        if {[$packet kind] == $::KIND_WORK} {
            set v1 [$packet addTo $v1]
        } else {
            set v2 [$packet addTo $v2]
        }
    }
    if {$v1 ne ""} {
        set count [$v1 a1]
        if {$count < $::DATA_SIZE} {
            if {$v2 ne ""} {
                set v $v2
                set v2 [$v2 link]
                $v a1 [lindex [$v1 a2] $count]
                $v1 a1 [expr {$count + 1}]
                return [$scheduler queue $v]
            }
        } else {
            set v $v1
            set v1 [$v1 link]
            return [$scheduler queue $v]
        }
    }
    return [$scheduler suspendCurrent]
}

Class create Scheduler -parameter {queueCount holdCount}
Scheduler instproc init {} {
    my instvar queueCount holdCount blocks list currentTcb currentId
    set queueCount 0
    set holdCount 0
    set blocks [lrepeat $::NUMBER_OF_IDS ""]
    set list ""
    set currentTcb ""
    set currentId ""
}
Scheduler instproc addIdleTask {id priority queue count} {
    my addRunningTask $id $priority $queue [IdleTask new [self] 1 $count]
}
Scheduler instproc addWorkerTask {id priority queue} {
    my addTask $id $priority $queue [WorkerTask new [self] $::ID_HANDLER_A 0]
}
Scheduler instproc addHandlerTask {id priority queue} {
    my addTask $id $priority $queue [HandlerTask new [self]]
}
Scheduler instproc addDeviceTask {id priority queue} {
    my addTask $id $priority $queue [DeviceTask new [self]]
}
Scheduler instproc addRunningTask {id priority queue task} {
    my addTask $id $priority $queue $task
    [my set currentTcb] setRunning
}
Scheduler instproc addTask {id priority queue task} {
    my instvar currentTcb list blocks
    set currentTcb [TaskControlBlock new $list $id $priority $queue $task]
    set list $currentTcb
    lset blocks $id $currentTcb
}
Scheduler instproc schedule {} {
    my instvar currentTcb currentId list
    set currentTcb $list
    while {$currentTcb ne ""} {
        if {[$currentTcb isHeldOrSuspended]} {
            set currentTcb [$currentTcb link]
        } else {
            set currentId [$currentTcb id]
            set currentTcb [$currentTcb run]
        }
    }
}
# Releases the task id from being held; answers the task to run next.
Scheduler instproc release {id} {
    my instvar blocks currentTcb
    set tcb [lindex $blocks $id]
    if {$tcb eq ""} { return $tcb }
    $tcb markAsNotHeld
    if {[$tcb priority] > [$currentTcb priority]} { return $tcb }
    return $currentTcb
}
Scheduler instproc holdCurrent {} {
    my instvar holdCount currentTcb
    incr holdCount
    $currentTcb markAsHeld
    return [$currentTcb link]
}
Scheduler instproc suspendCurrent {} {
    set tcb [my set currentTcb]
    $tcb markAsSuspended
    return $tcb
}
# Sends packet to the task it names; answers the task to run next.
Scheduler instproc queue {packet} {
    my instvar blocks queueCount currentId currentTcb
    set t [lindex $blocks [$packet id]]
    if {$t eq ""} { return $t }
    incr queueCount
    $packet link ""
    $packet id $currentId
    return [$t checkPriorityAdd $currentTcb $packet]
}

measure {
    for {set run 0} {$run < $size} {incr run} { runRichards }
}
