# A short tour of ekvar.  Run it with `make demo` (or build/ekvarsh tour.tcl):
# the shell has the package loaded and ::ekvar::* imported.

proc show {title script} {
    puts "--- $title"
    foreach line [split [string trim $script] \n] {
        puts "  % [string trim $line]"
    }
    set result [uplevel 1 $script]
    if {$result ne ""} { puts "  => $result" }
}

# Classes are objects; `instproc` defines methods for their instances.
show "a class with a constructor and a method" {
    Class create Account
    Account instproc init {{balance 0}} { my set balance $balance }
    Account instproc deposit {amount} { my instvar balance; incr balance $amount }
    Account create acct 10
    acct deposit 5
}

# Inheritance: `next` continues with the same method further up.
show "a subclass refining a method with next" {
    Class create Savings
    ::ekvar::setrelation Savings superclass Account
    Savings instproc deposit {amount} { return "saved [next]" }
    Savings create sv 100
    sv deposit 1
}

show "precedence order with multiple inheritance" {
    Class create Audited
    Class create Checking
    ::ekvar::setrelation Checking superclass {Audited Account}
    Checking info heritage
}

# Creation runs defaults, then options (-name value), then init.
show "options turn into method calls" {
    Account instproc owner {name} { my set owner $name }
    Account create joint 50 -owner "Ann and Bob"
    list [joint set owner] [joint set balance]
}

show "objects without names" {
    set a [Account new]
    set b [Account new]
    list $a $b
}

# Every object can have methods of its own.
show "a per-object method wins over the class's" {
    acct proc deposit {amount} { return "acct does not take deposits" }
    acct deposit 1
}

show "introspection" {
    list [acct info class] [Account info instprocs] [acct info procs] [sv info vars]
}

show "self knows the current activation" {
    Account instproc whoami {} { list [self] [self class] [self proc] }
    sv whoami
}

# Non-positional arguments are named options of a method.
show "named method arguments" {
    Account instproc transfer {-to:required {-fee 0}} {amount} {
        return "move $amount (+$fee) to $to"
    }
    sv transfer -to acct -fee 1 20
}

# Forwarders delegate to other commands; %self is the receiver, and a
# template starting with %% stands for the text after its first %.
show "a forwarder" {
    Account instforward log ::format "%%s says: %s" %self
    sv log "hello"
}

# Destruction refines like any other method.
show "destroy with next" {
    Account instproc destroy {} { puts "  (closing [self])"; next }
    sv destroy
    Object isobject sv
}

show "unknown methods" {
    catch {acct nosuchmethod} message
    set message
}

# The XML library hands documents to expat and runs a script for each
# event, with the event's data appended as words.
show "parsing XML" {
    package require ekvar::xml::expat
    set seen {}
    expat reader -elementstartcommand {lappend seen} -characterdatacommand {lappend seen text:}
    reader parse {<order id="7"><item qty="2">tea</item><note>ignore</note></order>}
    rename reader {}
    set seen
}

# Persistent storage: string pairs kept in sdbm files between runs.
show "persistent storage" {
    package require ekvar::store::sdbm
    set file [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] tour-[pid]]
    Storage=Sdbm create store $file
    store update {colour blue size 3}
    set answer [list [store set colour] [store get missing none] [lsort [store names]]]
    store destroy
    file delete $file.dir $file.pag
    set answer
}
