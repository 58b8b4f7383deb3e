/*
 * relations.h --
 *
 *	Relations between objects and classes: class changes, superclass,
 *	mixin and filter settings.
 */

#ifndef EKVAR_RELATIONS_H
#define EKVAR_RELATIONS_H

#include <tcl.h>

#include "records.h"
#include "methods.h"

namespace ekvar {

int ChangeClass(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl);

EKVAR_METHOD(FilterGuardMethod);
EKVAR_METHOD(FilterSearchMethod);
EKVAR_METHOD(MixinGuardMethod);
EKVAR_METHOD(ProcSearchMethod);
EKVAR_METHOD(InstFilterGuardMethod);
EKVAR_METHOD(InstMixinGuardMethod);
EKVAR_METHOD(SetRelationObjCmd);

} // namespace ekvar

#endif /* EKVAR_RELATIONS_H */
