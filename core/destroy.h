/*
 * destroy.h --
 *
 *	Destruction of objects and classes: destroy methods, command deletion
 *	callbacks, cleanup of records and of the namespaces they own.
 */

#ifndef EKVAR_DESTROY_H
#define EKVAR_DESTROY_H

#include <tcl.h>

#include "records.h"
#include "methods.h"

namespace ekvar {

/* Frees an object's private variable table, or empties it while frames use it. */
void ReleasePrivateVars(Tcl_Interp *interp, EkvarObject *obj);
int InvokeDestroyMethod(EkvarObject *obj, Tcl_Interp *interp);
void ObjectDeleteCallback(ClientData cd) noexcept;
void ClassDeleteCallback(ClientData cd) noexcept;
void CleanupObject(Tcl_Interp *interp, EkvarObject *obj, bool soft);
void CleanupClass(Tcl_Interp *interp, EkvarClass *cl, bool soft);
void DestroyChildObjects(Tcl_Interp *interp, Tcl_Namespace *ns);
void DeleteNamespaceContents(Tcl_Interp *interp, Tcl_Namespace *ns);
void FreeNonposArgsTable(Tcl_HashTable *table);
void ReleaseNonposArgsDefinition(Tcl_HashTable *table, const char *methodName);
EKVAR_METHOD(CleanupMethod);
EKVAR_METHOD(DestroyMethod);
EKVAR_METHOD(VolatileMethod);
EKVAR_METHOD(InstDestroyMethod);

} // namespace ekvar

#endif /* EKVAR_DESTROY_H */
