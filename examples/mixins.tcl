# Mixins and filters with guards.  Run it with build/ekvarsh mixins.tcl, or
# in tclsh with the build (or the install) on auto_path.
package require Ekvar
namespace import -force ::ekvar::*

Class create Account
Account instproc init {} { my set balance 0 }
Account instproc deposit {amount} { my incr balance $amount }
Account instproc balance {} { my set balance }
Account create acct

# A per-object mixin: its methods come before the class's, and `next`
# continues with the class's method.
Class create Logged
Logged instproc deposit {amount} {
    puts "  Logged: [self] deposits $amount"
    next
}
acct mixin add Logged
puts "per-object mixin: [acct info mixin]"
puts "balance after deposit: [acct deposit 10]"

# A per-class mixin applies to every instance of the class.
Class create Limited
Limited instproc deposit {amount} {
    if {$amount > 100} { error "deposit of $amount refused: over the limit" }
    next
}
Account instmixin add Limited
Account create other
catch {other deposit 500} message
puts "per-class mixin: $message"
puts "other's balance: [other deposit 50]"

# A filter runs around every call of the class's instances; its guard
# decides for which calls.  This one records every call but those of
# balance, including the calls a method makes through `my`.
Account instproc count args {
    [self class] lappend calls [self calledproc]
    next
}
Account set calls {}
Account instfilter add count -guard {[self calledproc] ne "balance"}
other deposit 1
other balance
puts "filtered calls: [Account set calls]"
puts "filter with guard: [Account info instfilter -guards count]"

# Taking them away again restores the plain behaviour.
Account instfilter delete count
acct mixin delete Logged
puts "after removal: mixin {[acct info mixin]}, filter {[Account info instfilter]}"
puts "plain deposit: [acct deposit 5]"
