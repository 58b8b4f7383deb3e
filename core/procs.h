/*
 * procs.h --
 *
 *	Scripted methods: proc and instproc and the deletion of methods.
 */

#ifndef EKVAR_PROCS_H
#define EKVAR_PROCS_H

#include <tcl.h>

#include "records.h"
#include "methods.h"

namespace ekvar {

bool IsEmptyMethodBody(Tcl_Obj *stored);
/* A stored method body as it was written, without the commands the system
 * put in front of it. */
const char *WrittenMethodBody(const char *stored);
int DeleteNamespaceCommand(Tcl_Interp *interp, Tcl_Namespace *ns, const char *name);
EKVAR_METHOD(ProcMethod);
EKVAR_METHOD(InstProcMethod);

} // namespace ekvar

#endif /* EKVAR_PROCS_H */
