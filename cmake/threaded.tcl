# Prints 1 when this tclsh was built with threads.
puts [expr {[tcl::pkgconfig get threaded] ? 1 : 0}]
