/*
 * ekvar.h --
 *
 *	Public interface of the ekvar object system for Tcl: the functions
 *	that extension libraries call to create and find objects, add methods
 *	implemented in C, reach instance variables, attach client data and
 *	report errors.  Extensions built with USE_EKVAR_STUBS call them through
 *	the stub table that the package "Ekvar" provides as its client data.
 */

#ifndef EKVAR_H
#define EKVAR_H

#include <tcl.h>

#define EKVAR_VERSION "1.5"
#define EKVAR_PATCHLEVEL ".1"
/* Holds the two strings above joined, "1.5" and ".1" giving "1.5.1". It is a literal of its own,
   so a version change has to touch all three lines. */
#define EKVAR_PACKAGE_VERSION "1.5.1"

#ifdef __cplusplus
extern "C" {
#endif

/* Both types stay incomplete here, so an extension can only keep pointers and hand them back. The
   compiler sees no relation between the two: passing a class where an object is expected, as the
   core itself does, takes a cast in an extension. */
typedef struct EkvarObject EkvarObject;
typedef struct EkvarClass EkvarClass;

/* Client data that makes a C method receive the object and get a frame. */
#define EKVAR_PASS_OBJECT_AS_CLIENTDATA ((ClientData) 1)

/* Dispatch flags of EkvarCallMethodWithArgs. */
#define EKVAR_DISPATCH_NO_FILTERS 0x1
/* The dispatcher ORs this bit onto the caller's flags when it redirects a failed call to the
   unknown method, so a call made without filters stays without them. If a class receiver fails to
   dispatch while the bit is set, the error is reported at once instead of unknown being tried
   again. */
#define EKVAR_DISPATCH_IN_UNKNOWN 0x2

#if defined(BUILD_ekvar)
/* Default visibility keeps these functions exported even when the library is compiled with hidden
   symbols. */
#  define EKVAR_EXTERN extern __attribute__((visibility("default")))
#else
#  define EKVAR_EXTERN extern
#endif

#if !defined(USE_EKVAR_STUBS)
/* Tcl's load command finds this function and Ekvar_SafeInit by name, the latter for safe
   interpreters, so both need the unmangled names that C linkage gives. */
EKVAR_EXTERN int Ekvar_Init(Tcl_Interp *interp);
EKVAR_EXTERN int Ekvar_SafeInit(Tcl_Interp *interp);
EKVAR_EXTERN EkvarClass *EkvarIsClass(Tcl_Interp *interp, ClientData cd);
EKVAR_EXTERN EkvarObject *EkvarGetObject(Tcl_Interp *interp, const char *name);
EKVAR_EXTERN EkvarClass *EkvarGetClass(Tcl_Interp *interp, const char *name);
EKVAR_EXTERN int EkvarCreateObject(Tcl_Interp *interp, Tcl_Obj *name, EkvarClass *cl);
EKVAR_EXTERN int EkvarCreateClass(Tcl_Interp *interp, Tcl_Obj *name, EkvarClass *cl);
EKVAR_EXTERN int EkvarDeleteObject(Tcl_Interp *interp, EkvarObject *obj);
EKVAR_EXTERN int EkvarDeleteClass(Tcl_Interp *interp, EkvarClass *cl);
/* The method becomes a Tcl command in the object's own namespace, which is created on demand: bar
   in ::a becomes ::a::bar, replacing a command already there. If the namespace is unavailable or
   being deleted, nothing is registered and the caller is not told. */
EKVAR_EXTERN void EkvarAddPMethod(Tcl_Interp *interp, EkvarObject *obj, const char *name,
                                  Tcl_ObjCmdProc *proc, ClientData cd, Tcl_CmdDeleteProc *dp);
/* Registers in the class's method namespace, which a dispatch searches along the precedence order
   only after the object's own namespace, so a per-object method of the same name wins. */
EKVAR_EXTERN void EkvarAddIMethod(Tcl_Interp *interp, EkvarClass *cl, const char *name,
                                  Tcl_ObjCmdProc *proc, ClientData cd, Tcl_CmdDeleteProc *dp);
/* Answers 0 when the object has no namespace, and so no methods of its own. */
EKVAR_EXTERN int EkvarRemovePMethod(Tcl_Interp *interp, EkvarObject *obj, const char *name);
/* Answers -1, not 0, when the class has no method namespace. */
EKVAR_EXTERN int EkvarRemoveIMethod(Tcl_Interp *interp, EkvarClass *cl, const char *name);
EKVAR_EXTERN Tcl_Obj *EkvarOSetInstVar(EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *name,
                                       Tcl_Obj *value, int flags);
EKVAR_EXTERN Tcl_Obj *EkvarOGetInstVar(EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *name,
                                       int flags);
EKVAR_EXTERN int EkvarInstVar(Tcl_Interp *interp, EkvarObject *obj, const char *name,
                              const char *destName);
EKVAR_EXTERN Tcl_Obj *EkvarOSetInstVar2(EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *name1,
                                        Tcl_Obj *name2, Tcl_Obj *value, int flags);
EKVAR_EXTERN Tcl_Obj *EkvarOGetInstVar2(EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *name1,
                                        Tcl_Obj *name2, int flags);
EKVAR_EXTERN int EkvarUnsetInstVar2(EkvarObject *obj, Tcl_Interp *interp, const char *name1,
                                    const char *name2, int flags);
EKVAR_EXTERN int Ekvar_TraceObjCmd(ClientData cd, Tcl_Interp *interp, int objc,
                                   Tcl_Obj *const objv[]);
EKVAR_EXTERN int EkvarErrMsg(Tcl_Interp *interp, const char *msg, Tcl_FreeProc *type);
EKVAR_EXTERN int EkvarVarErrMsg(Tcl_Interp *interp, ...);
/* clName may be NULL; the dispatcher passes that for a method found on the object itself. */
EKVAR_EXTERN int EkvarErrInProc(Tcl_Interp *interp, Tcl_Obj *objName, Tcl_Obj *clName,
                                const char *procName);
EKVAR_EXTERN int EkvarObjErrArgCnt(Tcl_Interp *interp, Tcl_Obj *cmdName, const char *arglist);
EKVAR_EXTERN int EkvarErrBadVal_(Tcl_Interp *interp, const char *expected, const char *value);
EKVAR_EXTERN int EkvarObjErrType(Tcl_Interp *interp, Tcl_Obj *name, const char *type);
EKVAR_EXTERN int EkvarStackDump(Tcl_Interp *interp);
EKVAR_EXTERN int EkvarCallStackDump(Tcl_Interp *interp);
EKVAR_EXTERN void EkvarDeprecatedMsg(const char *oldCmd, const char *newCmd);
EKVAR_EXTERN void EkvarSetObjClientData(EkvarObject *obj, ClientData data);
EKVAR_EXTERN ClientData EkvarGetObjClientData(EkvarObject *obj);
EKVAR_EXTERN void EkvarSetClassClientData(EkvarClass *cl, ClientData data);
EKVAR_EXTERN ClientData EkvarGetClassClientData(EkvarClass *cl);
EKVAR_EXTERN void EkvarRequireObjNamespace(Tcl_Interp *interp, EkvarObject *obj);
EKVAR_EXTERN int EkvarErrBadVal(Tcl_Interp *interp, const char *context, const char *expected,
                                const char *value);
EKVAR_EXTERN int EkvarNextObjCmd(ClientData cd, Tcl_Interp *interp, int objc,
                                 Tcl_Obj *const objv[]);
/* cd is the receiving object. objc counts arg together with objv, so objv holds objc - 1 words:
   with objc 3 the call is name, method, arg, objv[0], objv[1]. With objc 0, arg and objv are
   ignored. A destroyed receiver yields an error without any dispatch. */
EKVAR_EXTERN int EkvarCallMethodWithArgs(ClientData cd, Tcl_Interp *interp, Tcl_Obj *method,
                                         Tcl_Obj *arg, int objc, Tcl_Obj *const objv[],
                                         int flags);
#endif /* !USE_EKVAR_STUBS */

#ifdef __cplusplus
}
#endif

#include "ekvarDecls.h"

#endif /* EKVAR_H */
