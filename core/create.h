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
EKVAR_METHOD(CreateMethod);
EKVAR_METHOD(NewMethod);
EKVAR_METHOD(RecreateMethod);

} // namespace ekvar

#endif /* EKVAR_CREATE_H */
