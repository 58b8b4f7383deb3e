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

int InvokeDestroyMethod(EkvarObject *obj, Tcl_Interp *interp);
void ObjectDeleteCallback(ClientData cd) noexcept;
void ClassDeleteCallback(ClientData cd) noexcept;
void DestroyChildObjects(Tcl_Interp *interp, Tcl_Namespace *ns);
/* Deletes the object's command, keeping its name for the record; the
 * call stack calls it once the last method of a destroyed object returned. */
void DeleteObjectCommandNow(Tcl_Interp *interp, EkvarObject *obj);
EKVAR_METHOD(CleanupMethod);
EKVAR_METHOD(DestroyMethod);
EKVAR_METHOD(DestroyMethodNR);
EKVAR_METHOD(VolatileMethod);
EKVAR_METHOD(InstDestroyMethod);

} // namespace ekvar

#endif /* EKVAR_DESTROY_H */
