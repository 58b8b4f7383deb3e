# The task scheduler simulation ("Richards") with itcl: the same classes and
# methods as richards_ekvar.tcl; instance variables are the classes'
# variables, and the fields other objects read have a getter and a setter
# method.  SIZE is the number of runs; each must end with the canonical
# counts.
source [file join [file dirname [info script]] common.tcl]
source [file join [file dirname [info script]] richards_common.tcl]

# A packet of work or of a device, queued on a task.
itcl::class Packet {
    variable link
    variable id
    variable kind
    variable a1
    variable a2
    constructor {l i k} {
        set link $l
        set id $i
        set kind $k
        set a1 0
        set a2 [lrepeat $::DATA_SIZE 0]
    }
    method link {} { return $link }
    method setLink {v} { set link $v }
    method id {} { return $id }
    method setId {v} { set id $v }
    method kind {} { return $kind }
    method a1 {} { return $a1 }
    method setA1 {v} { set a1 $v }
    method a2 {} { return $a2 }
    method setA2 {v} { set a2 $v }
    # Appends the packet to the end of queue; answers the queue's head.
    method addTo {queue} {
        set link ""
        if {$queue eq ""} { return $this }
        set next $queue
        while {[set peek [$next link]] ne ""} { set next $peek }
        $next setLink $this
        return $queue
    }
}

# The scheduler's record of a task: its state, priority and packet queue.
itcl::class TaskControlBlock {
    variable link
    variable id
    variable priority
    variable queue
    variable task
    variable state
    constructor {l i p q t} {
        set link $l
        set id $i
        set priority $p
        set queue $q
        set task $t
        set state [expr {$q eq "" ? $::STATE_SUSPENDED : $::STATE_SUSPENDED_RUNNABLE}]
    }
    method link {} { return $link }
    method id {} { return $id }
    method priority {} { return $priority }
    method setRunning {} { set state $::STATE_RUNNING }
    method markAsNotHeld {} { set state [expr {$state & ~$::STATE_HELD}] }
    method markAsHeld {} { set state [expr {$state | $::STATE_HELD}] }
    method markAsSuspended {} { set state [expr {$state | $::STATE_SUSPENDED}] }
    method markAsRunnable {} { set state [expr {$state | $::STATE_RUNNABLE}] }
    method isHeldOrSuspended {} {
        expr {($state & $::STATE_HELD) != 0 || $state == $::STATE_SUSPENDED}
    }
    # Takes the first packet off the queue, if the task is runnable with
    # one, and runs the task with it.
    method run {} {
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
    method checkPriorityAdd {t packet} {
        if {$queue eq ""} {
            set queue $packet
            markAsRunnable
            if {$priority > [$t priority]} { return $this }
        } else {
            set queue [$packet addTo $queue]
        }
        return $t
    }
}

# The tasks.  Each run answers the task control block to run next.
itcl::class Task {
    variable scheduler
    constructor {s} { set scheduler $s }
}

itcl::class IdleTask {
    inherit Task
    variable v1
    variable count
    constructor {s v c} { Task::constructor $s } {
        set v1 $v
        set count $c
    }
    method run {packet} {
        if {[incr count -1] == 0} { return [$scheduler holdCurrent] }
        if {($v1 & 1) == 0} {
            set v1 [expr {$v1 >> 1}]
            return [$scheduler release $::ID_DEVICE_A]
        }
        set v1 [expr {($v1 >> 1) ^ 0xD008}]
        return [$scheduler release $::ID_DEVICE_B]
    }
}

itcl::class DeviceTask {
    inherit Task
    variable v1
    constructor {s} { Task::constructor $s } {
        set v1 ""
    }
    method run {packet} {
        if {$packet eq ""} {
            if {$v1 eq ""} { return [$scheduler suspendCurrent] }
            set v $v1
            set v1 ""
            return [$scheduler queue $v]
        }
        set v1 $packet
        return [$scheduler holdCurrent]
    }
}

itcl::class WorkerTask {
    inherit Task
    variable v1
    variable v2
    constructor {s v w} { Task::constructor $s } {
        set v1 $v
        set v2 $w
    }
    method run {packet} {
        if {$packet eq ""} { return [$scheduler suspendCurrent] }
        set v1 [expr {$v1 == $::ID_HANDLER_A ? $::ID_HANDLER_B : $::ID_HANDLER_A}]
        $packet setId $v1
        $packet setA1 0
        set data {}
        for {set i 0} {$i < $::DATA_SIZE} {incr i} {
            if {[incr v2] > 26} { set v2 1 }
            lappend data $v2
        }
        $packet setA2 $data
        return [$scheduler queue $packet]
    }
}

itcl::class HandlerTask {
    inherit Task
    variable v1
    variable v2
    constructor {s} { Task::constructor $s } {
        set v1 ""
        set v2 ""
    }
    method run {packet} {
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
                    $v setA1 [lindex [$v1 a2] $count]
                    $v1 setA1 [expr {$count + 1}]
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
}

itcl::class Scheduler {
    variable queueCount
    variable holdCount
    variable blocks
    variable list
    variable currentTcb
    variable currentId
    constructor {} {
        set queueCount 0
        set holdCount 0
        set blocks [lrepeat $::NUMBER_OF_IDS ""]
        set list ""
        set currentTcb ""
        set currentId ""
    }
    method queueCount {} { return $queueCount }
    method holdCount {} { return $holdCount }
    method addIdleTask {id priority queue count} {
        addRunningTask $id $priority $queue [IdleTask ::#auto $this 1 $count]
    }
    method addWorkerTask {id priority queue} {
        addTask $id $priority $queue [WorkerTask ::#auto $this $::ID_HANDLER_A 0]
    }
    method addHandlerTask {id priority queue} {
        addTask $id $priority $queue [HandlerTask ::#auto $this]
    }
    method addDeviceTask {id priority queue} {
        addTask $id $priority $queue [DeviceTask ::#auto $this]
    }
    method addRunningTask {id priority queue task} {
        addTask $id $priority $queue $task
        $currentTcb setRunning
    }
    method addTask {id priority queue task} {
        set currentTcb [TaskControlBlock ::#auto $list $id $priority $queue $task]
        set list $currentTcb
        lset blocks $id $currentTcb
    }
    method schedule {} {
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
    method release {id} {
        set tcb [lindex $blocks $id]
        if {$tcb eq ""} { return $tcb }
        $tcb markAsNotHeld
        if {[$tcb priority] > [$currentTcb priority]} { return $tcb }
        return $currentTcb
    }
    method holdCurrent {} {
        incr holdCount
        $currentTcb markAsHeld
        return [$currentTcb link]
    }
    method suspendCurrent {} {
        $currentTcb markAsSuspended
        return $currentTcb
    }
    # Sends packet to the task it names; answers the task to run next.
    method queue {packet} {
        set t [lindex $blocks [$packet id]]
        if {$t eq ""} { return $t }
        incr queueCount
        $packet setLink ""
        $packet setId $currentId
        return [$t checkPriorityAdd $currentTcb $packet]
    }
}

measure {
    for {set run 0} {$run < $size} {incr run} { runRichards }
}
