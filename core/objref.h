/*
 * objref.h --
 *
 *	Object references: the object type of Tcl values naming objects, lookup
 *	of objects and classes by name or command, and the namespaces of objects
 *	and classes.
 */

#ifndef EKVAR_OBJREF_H
#define EKVAR_OBJREF_H

#include <tcl.h>

#include "records.h"

namespace ekvar {

extern const Tcl_ObjType objectType;
void RegisterObjectType();
Tcl_Obj *NewObjectNameValue(EkvarObject *obj);
void KeepObjectName(EkvarObject *obj);
void MarkDestroyStarted(EkvarObject *obj);
Tcl_Command ResolveCommandName(Tcl_Interp *interp, const char *name, Tcl_Namespace *ns);
EkvarObject *FindObjectByName(Tcl_Interp *interp, const char *name);
EkvarClass *FindClassByName(Tcl_Interp *interp, const char *name);
int ObjectFromValue(Tcl_Interp *interp, Tcl_Obj *value, EkvarObject **out);
/* Whether cmd is the command of an object (whose deletion may have begun). */
bool IsObjectCommand(Tcl_Command cmd);
EkvarObject *ObjectOfCommand(Tcl_Command cmd);
EkvarClass *ClassOfCommand(Tcl_Command cmd);
const char *CommandNamespaceName(Tcl_Command cmd);
EkvarClass *ClassOfMethodNamespace(Tcl_Interp *interp, const char *nsName);
EkvarClass *ClassOwningCommand(Tcl_Interp *interp, Tcl_Command cmd);
Tcl_Obj *QualifyInNamespace(Tcl_Interp *interp, const char *name, Tcl_Namespace *ns);
Tcl_Namespace *CallerNamespace(Tcl_Interp *interp);
Tcl_Obj *QualifyName(Tcl_Interp *interp, Tcl_Obj *name);
/* Both return the namespace, or NULL with a message in the interpreter result. */
Tcl_Namespace *EnsureObjectNamespace(Tcl_Interp *interp, EkvarObject *obj);
Tcl_Namespace *EnsureMethodNamespace(Tcl_Interp *interp, EkvarClass *cl);
/* Attaches a namespace already found; fails as AttachNamespace does. */
Tcl_Namespace *AttachExistingNamespace(Tcl_Interp *interp, EkvarObject *record, Tcl_Namespace *ns,
                                       Tcl_NamespaceDeleteProc *gone);
void DeleteObjectNamespace(Tcl_Interp *interp, Tcl_Namespace *ns);
void NamespaceGone(ClientData record) noexcept;
Tcl_Namespace *FakeNamespace(Tcl_Interp *interp);

} // namespace ekvar

#endif /* EKVAR_OBJREF_H */
