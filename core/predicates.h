/*
 * predicates.h --
 *
 *	The predicates of objects: isclass, isobject, istype, ismixin and the like.
 */

#ifndef EKVAR_PREDICATES_H
#define EKVAR_PREDICATES_H

#include <tcl.h>

#include "records.h"
#include "methods.h"

namespace ekvar {

EKVAR_METHOD(IsClassMethod);
EKVAR_METHOD(IsMetaclassMethod);
EKVAR_METHOD(IsObjectMethod);
EKVAR_METHOD(IsTypeMethod);
EKVAR_METHOD(IsMixinMethod);
EKVAR_METHOD(RequireNamespaceMethod);

} // namespace ekvar

#endif /* EKVAR_PREDICATES_H */
