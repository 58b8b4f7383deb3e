/*
 * tclcompat.h --
 *
 *	The few names of Tcl's public interface that differ between Tcl 8.6
 *	and Tcl 9.0, given one spelling for both, so that the libraries build
 *	from the same sources against either.  Internal structures are not
 *	here: their differences stay in tclinternals.cpp.
 */

#ifndef EKVAR_TCLCOMPAT_H
#define EKVAR_TCLCOMPAT_H

#include <tcl.h>

/* Lengths and counts of strings, lists and byte arrays: int in Tcl 8.6, a
 * signed size in Tcl 9.0 (which defines TCL_SIZE_MAX with it). */
#ifndef TCL_SIZE_MAX
typedef int Tcl_Size;
#endif

/* Tcl 9.0 reads an array element in a variable name given as one word
 * always, and dropped the flag that asked Tcl 8.6 to. */
#ifndef TCL_PARSE_PART1
#define TCL_PARSE_PART1 0
#endif

#ifdef __cplusplus
namespace ekvar {
/* The argument of a Tcl_FreeProc: char * in Tcl 8.6, void * in Tcl 9.0. */
template <typename Proc> struct FreeProcArgument;
template <typename Arg> struct FreeProcArgument<void(Arg)> {
    using type = Arg;
};
using FreedBlock = FreeProcArgument<Tcl_FreeProc>::type;
} // namespace ekvar
#endif

#endif /* EKVAR_TCLCOMPAT_H */
