# Runs one fuzz program with the package of a build tree loaded, the way the
# driver runs it:  tclsh load.tcl BUILD_DIR PROGRAM
set auto_path [linsert $auto_path 0 [file normalize [lindex $argv 0]]]
package require Ekvar
namespace import ::ekvar::*
source [lindex $argv 1]
