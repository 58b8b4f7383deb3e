# What the ports of the task scheduler simulation (richards_*.tcl) share:
# the constants of the simulation and, for the object ports, the run that
# sets up the tasks and their packets, schedules them and checks the counts.

set COUNT 1000
set EXPECTED_QUEUE_COUNT 2322
set EXPECTED_HOLD_COUNT 928
set DATA_SIZE 4
set ID_IDLE 0; set ID_WORKER 1; set ID_HANDLER_A 2; set ID_HANDLER_B 3
set ID_DEVICE_A 4; set ID_DEVICE_B 5; set NUMBER_OF_IDS 6
set KIND_DEVICE 0; set KIND_WORK 1
set STATE_RUNNING 0; set STATE_RUNNABLE 1; set STATE_SUSPENDED 2; set STATE_HELD 4
set STATE_SUSPENDED_RUNNABLE 3

# One run of the simulation with the classes of the port; the counts of
# queued packets and holds must be the canonical ones.
proc runRichards {} {
    set scheduler [newObject Scheduler]
    $scheduler addIdleTask $::ID_IDLE 0 "" $::COUNT

    set queue [newObject Packet "" $::ID_WORKER $::KIND_WORK]
    set queue [newObject Packet $queue $::ID_WORKER $::KIND_WORK]
    $scheduler addWorkerTask $::ID_WORKER 1000 $queue

    set queue [newObject Packet "" $::ID_DEVICE_A $::KIND_DEVICE]
    set queue [newObject Packet $queue $::ID_DEVICE_A $::KIND_DEVICE]
    set queue [newObject Packet $queue $::ID_DEVICE_A $::KIND_DEVICE]
    $scheduler addHandlerTask $::ID_HANDLER_A 2000 $queue

    set queue [newObject Packet "" $::ID_DEVICE_B $::KIND_DEVICE]
    set queue [newObject Packet $queue $::ID_DEVICE_B $::KIND_DEVICE]
    set queue [newObject Packet $queue $::ID_DEVICE_B $::KIND_DEVICE]
    $scheduler addHandlerTask $::ID_HANDLER_B 3000 $queue

    $scheduler addDeviceTask $::ID_DEVICE_A 4000 ""
    $scheduler addDeviceTask $::ID_DEVICE_B 5000 ""

    $scheduler schedule
    expect "queue count" [$scheduler queueCount] $::EXPECTED_QUEUE_COUNT
    expect "hold count" [$scheduler holdCount] $::EXPECTED_HOLD_COUNT
    deleteInstances {Packet TaskControlBlock Task Scheduler}
}
