/*
 * create.h --
 *
 *	Creation of objects: alloc, create, new, initialisation and automatic
 *	names.
 */

#ifndef EKVAR_CREATE_H
#define EKVAR_CREATE_H

#include <tcl.h>

#include "records.h"
#include "methods.h"

namespace ekvar {

int CallParameterClass(EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *method, Tcl_Obj *arg,
                       int objc, Tcl_Obj *const objv[], int flags);
void InitNameCounter(NameCounter *counter);
void FreeNameCounter(NameCounter *counter);
EKVAR_METHOD(AllocMethod);
/* create, new and recreate also run inside Tcl's non-recursive engine: the
 * methods of the creation protocol they call can yield. */
EKVAR_METHOD(CreateMethod);
EKVAR_METHOD(CreateMethodNR);
EKVAR_METHOD(NewMethod);
EKVAR_METHOD(NewMethodNR);
EKVAR_METHOD(RecreateMethod);
EKVAR_METHOD(RecreateMethodNR);

} // namespace ekvar

#endif /* EKVAR_CREATE_H */
