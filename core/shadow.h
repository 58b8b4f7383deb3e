/*
 * shadow.h --
 *
 *	Shadowed Tcl commands: the wrappers the system installs around some of
 *	Tcl's commands and the calls of the wrapped originals.
 */

#ifndef EKVAR_SHADOW_H
#define EKVAR_SHADOW_H

#include <tcl.h>

#include "records.h"

namespace ekvar {

int InstallShadows(Tcl_Interp *interp);
void RemoveShadows(Tcl_Interp *interp);
/* Whether ::expr is still the command Tcl had at start-up, which the byte-code
 * compiler compiles in line. */
bool ExprIsTclsOwn(Tcl_Interp *interp);
int CallWrappedCommand(Tcl_Interp *interp, GlobalNameIndex name, int objc, Tcl_Obj *const objv[]);

} // namespace ekvar

#endif /* EKVAR_SHADOW_H */
