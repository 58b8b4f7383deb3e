/*
 * nonpos.h --
 *
 *	Non-positional arguments: their definitions and their interpretation.
 */

#ifndef EKVAR_NONPOS_H
#define EKVAR_NONPOS_H

#include <tcl.h>

#include "records.h"
#include "methods.h"

namespace ekvar {

Tcl_Obj *FormatNonposArgs(Tcl_Interp *interp, Tcl_Obj *nonposArgs);
NonposArgsDefinition *FindNonposArgsDefinition(Tcl_HashTable *table, const char *methodName);
/* Frees the definition of one method (nothing without a table or one),
 * and a whole table with its definitions. */
void ReleaseNonposArgsDefinition(Tcl_HashTable *table, const char *methodName);
void FreeNonposArgsTable(Tcl_HashTable *table);

EKVAR_METHOD(RequiredCheck);
EKVAR_METHOD(BooleanCheck);

EKVAR_METHOD(InterpretNonposArgsObjCmd);

} // namespace ekvar

#endif /* EKVAR_NONPOS_H */
