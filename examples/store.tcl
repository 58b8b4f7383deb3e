# A persistent store: string pairs written to sdbm files, read back after
# the files were closed and opened again.  Run it with build/ekvarsh
# store.tcl, or in tclsh with the build on auto_path.
package require ekvar::store::sdbm

# The files go into a directory of their own, removed at the end.
set tmp [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}]
set dir [file join $tmp ekvar-store-example-[pid]]
file mkdir $dir
set base [file join $dir prefs]

# Creation with a file name opens (and here creates) the database.
Storage=Sdbm create prefs $base
prefs set colour blue
puts "stored [prefs update {size 14 font mono}] more pairs"
prefs unset font
prefs close
puts "files: [lsort [lmap f [glob -directory $dir *] {file tail $f}]]"

# A new instance on the same files finds what the first one wrote.
Storage=Sdbm create again $base
puts "keys after reopening: [lsort [again names]]"
puts "colour: [again set colour]"
puts "font, with a default: [again get font none]"
try {
    again set font
} trap {EKVAR STORAGE NOKEY} message {
    puts "an absent key: $message"
}
puts "all pairs: [lsort -stride 2 [again pairs]]"
again destroy

# Using a closed instance is an error of its own.
try {
    prefs set colour
} trap {EKVAR STORAGE CLOSED} message {
    puts "closed: $message"
}
prefs destroy

file delete -force $dir
puts "cleaned up: [expr {[file exists $dir] ? "no" : "yes"}]"
