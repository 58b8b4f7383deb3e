/*
 * construct.h --
 *
 *	Making object and class records with their commands, and setting their
 *	fields up again for clean-up and re-creation.
 */

#ifndef EKVAR_CONSTRUCT_H
#define EKVAR_CONSTRUCT_H

#include <tcl.h>

#include "records.h"
#include "methods.h"

namespace ekvar {

/* Both replace a command of that name and may run scripts meanwhile; they
 * return NULL, with the error in the interpreter result, when the parent
 * namespace is missing, the class is destroyed or the name taken again. */
EkvarObject *CreateObjectRecord(Tcl_Interp *interp, const char *name, EkvarClass *cl);
EkvarClass *CreateClassRecord(Tcl_Interp *interp, const char *name, EkvarClass *metaclass);
int EnsureParentNamespace(Tcl_Interp *interp, const char *name, int length);
void InitObjectFields(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl, Tcl_Namespace *ns, bool soft);
void InitClassFields(Tcl_Interp *interp, EkvarClass *cl, Tcl_Namespace *methodNs, bool soft);
EKVAR_METHOD(NoinitMethod);

} // namespace ekvar

#endif /* EKVAR_CONSTRUCT_H */
