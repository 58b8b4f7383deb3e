/*
 * exit.h --
 *
 *	The shutdown of the system when its interpreter, thread or process ends,
 *	and the undoing of a failed start-up.
 */

#ifndef EKVAR_EXIT_H
#define EKVAR_EXIT_H

#include <tcl.h>

#include "records.h"

namespace ekvar {

/* Shuts the system down when the interpreter's process or thread ends or the
 * interpreter is deleted, whichever comes first. */
void RegisterExitHandlers(Tcl_Interp *interp);
/* Takes back what a failed start-up built; returns TCL_ERROR with its error. */
int AbandonStartup(Tcl_Interp *interp);

} // namespace ekvar

#endif /* EKVAR_EXIT_H */
