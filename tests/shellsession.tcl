# Runs one session of an interactive shell on a pseudo-terminal, through the
# Expect package, for tests/shell.test.  It runs as a program of its own, so
# that the Tcl that runs Expect (the expect program, or a tclsh with the
# package) need not be the Tcl of the shell under test: Expect may exist for
# another release of Tcl than the one the suite runs on.
#
#   PROGRAM shellsession.tcl HOME SHELL TERM COMMAND...
#
# runs SHELL with HOME and TERM in its environment, sends each COMMAND at
# the prompt and prints {answers exit-status} on stdout as a Tcl list: the
# text each command printed before the next prompt (the echo of the command
# itself, carriage returns and terminal control sequences taken out), and
# the exit status after the end of input.  A shell that does not answer
# fails the program with the reason on stderr.  Without arguments it prints
# the version of Expect it runs with.

package require Expect

proc session {shell commands} {
    log_user 0
    set timeout 30
    spawn -noecho $shell
    set answers {}
    expect -re {% $} {} timeout { error "$shell: no first prompt" }
    foreach command $commands {
        send -- "[string map {\n \r} $command]\r"
        expect -re {^(.*)% $} {
            set text [string map {\r {}} $expect_out(1,string)]
            regsub -all {\x1b\[[0-9;?]*[A-Za-z]} $text {} text
            set lines [lrange [split $text \n] [llength [split $command \n]] end-1]
            lappend answers [join $lines \n]
        } timeout {
            error "$shell: no prompt after [list $command]: [list $expect_out(buffer)]"
        }
    }
    send "\x04"
    expect eof {} timeout { error "$shell: did not end at the end of input" }
    return [list $answers [lindex [wait] 3]]
}

if {[llength $argv] == 0} {
    puts [package present Expect]
    exit 0
}
set commands [lassign $argv ::env(HOME) shell ::env(TERM)]
if {[catch {session $shell $commands} result]} {
    puts stderr $result
    exit 1
}
puts $result
exit 0
