/*
 * errors.h --
 *
 *	Error reporting shared by the core: error codes of each kind and the
 *	refusals during teardown and of the root classes.
 */

#ifndef EKVAR_ERRORS_H
#define EKVAR_ERRORS_H

#include <tcl.h>

#include "records.h"
#include "methods.h"

namespace ekvar {

int RefuseDuringTeardown(Tcl_Interp *interp);

/* Sets the error code {EKVAR kind ?detail?}; returns TCL_ERROR.  Call it
 * after the message: setting the message resets the code. */
int SetErrorKind(Tcl_Interp *interp, const char *kind, const char *detail = nullptr);

/* EkvarVarErrMsg with the error code of the given kind. */
template <typename... Pieces>
int KindError(Tcl_Interp *interp, const char *kind, Pieces... pieces)
{
    EkvarVarErrMsg(interp, pieces...);
    return SetErrorKind(interp, kind);
}

/* Whether the system's diagnostics may go to the process's standard error
 * for this interpreter: a safe interpreter writes there only when its parent
 * gave it the channel stderr. */
bool MayWriteStderr(Tcl_Interp *interp);

/* Sets "Can't <action> the root class <name>"; returns TCL_ERROR. */
int RefuseRootClass(Tcl_Interp *interp, const char *action, EkvarObject *root);

EKVAR_METHOD(DeprecatedObjCmd);

} // namespace ekvar

#endif /* EKVAR_ERRORS_H */
