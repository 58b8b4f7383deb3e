/*
 * relations.h --
 *
 *	The commands that set and query relations between objects and classes
 *	(class, superclass, mixin and filter settings) and the guard and
 *	search methods of registrations.
 */

#ifndef EKVAR_RELATIONS_H
#define EKVAR_RELATIONS_H

#include <tcl.h>

#include "records.h"
#include "methods.h"

namespace ekvar {

EKVAR_METHOD(FilterGuardMethod);
EKVAR_METHOD(FilterSearchMethod);
EKVAR_METHOD(MixinGuardMethod);
EKVAR_METHOD(ProcSearchMethod);
EKVAR_METHOD(InstFilterGuardMethod);
EKVAR_METHOD(InstMixinGuardMethod);
EKVAR_METHOD(SetRelationObjCmd);

} // namespace ekvar

#endif /* EKVAR_RELATIONS_H */
