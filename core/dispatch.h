/*
 * dispatch.h --
 *
 *	Dispatch: the object command, the choice of the method a name calls
 *	along the object, its mixins and its classes (with the searches of
 *	lookup.h), and calls of a method by name.
 */

#ifndef EKVAR_DISPATCH_H
#define EKVAR_DISPATCH_H

#include <tcl.h>

#include "records.h"
#include "tclinternals.h"
#include "methods.h"

namespace ekvar {

/* Procedures handed to Tcl that the core also recognises by address (a
 * command's procedure tells what kind of command it is): they catch what
 * their bodies throw themselves instead of being registered as TclEntry. */
int ObjectCommandProc(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;
int ObjectCommandNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;
/* Calls a method nested in C: the one engine, which runs every method
 * inside Tcl's non-recursive evaluation, run to its end.  objv[0] names the
 * object, objv[1] the method.  What it runs cannot yield. */
int DispatchMethod(EkvarObject *obj, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int flags);
/* Calls a method inside Tcl's non-recursive engine, by method name (which
 * must outlive the call: a prebuilt name, say) and arguments, which it holds
 * until the end: it returns once the method is started, and the callbacks
 * added before run after it.  `then`, when given, runs after the method
 * (also when it cannot start) with thenData as its data[0], the only
 * element it may read. */
int CallMethodNR(EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *method, int argc, Tcl_Obj *const args[], int flags,
                 Tcl_NRPostProc *then = nullptr, ClientData thenData = nullptr);
/* A copy of the words, each held until the callbacks added after this call
 * have run: for a command started inside the engine with words that its
 * caller's frame keeps. */
Tcl_Obj **KeepWordsNR(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
/* Adds a method command to the class (or, with cl NULL, to the object),
 * with a procedure for Tcl's non-recursive engine when nreProc is given. */
void AddMethod(Tcl_Interp *interp, EkvarClass *cl, EkvarObject *obj, const char *name, Tcl_ObjCmdProc *proc,
               Tcl_ObjCmdProc *nreProc, ClientData cd, Tcl_CmdDeleteProc *dp);
bool DispatchWouldDoNothing(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *method);
/* Both refuse a torn-down receiver with DestroyedReceiver's error. */
int InvokeMethodByName(EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *method, int objc,
                       Tcl_Obj *const args[], int flags);
/*
 * A torn-down record has given back its name and its command: a caller that
 * held it across a script and would call a method on it reports this error.
 */
int DestroyedReceiver(Tcl_Interp *interp, Tcl_Obj *method);
EKVAR_METHOD(ClassUnknownMethod);
EKVAR_METHOD(ClassUnknownNR);
int MyObjCmdNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;

} // namespace ekvar

#endif /* EKVAR_DISPATCH_H */
