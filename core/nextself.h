/*
 * nextself.h --
 *
 *	next and self: the search for the next method along mixins, filters and
 *	the precedence order, the call of it, and the checks around a body.
 */

#ifndef EKVAR_NEXTSELF_H
#define EKVAR_NEXTSELF_H

#include <tcl.h>

#include "records.h"
#include "methods.h"
#include "values.h"

namespace ekvar {

/* The object `my` calls: the current one; NULL, with the error set, when the
 * call has no method name or runs outside every method. */
EkvarObject *ReceiverOfMy(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
/* The call of a filter whose guard did not hold, its entry on top: it goes
 * on as next without arguments would from that filter. */
int NextOfSkippedFilter(EkvarRuntimeState *rs, Tcl_Interp *interp, const char *methodName, int objc,
                        Tcl_Obj *const objv[]);
struct NextSearchResult {
    EkvarClass *cls = nullptr;
    const char *methodName = nullptr;
    ObjRef filterName; /* holds the name of a filter found next */
    Tcl_Command cmd = nullptr;
    Tcl_ObjCmdProc *proc = nullptr;
    ClientData clientData = nullptr;
    bool isMixinEntry = false;
    bool isFilterEntry = false;
    bool endOfFilterChain = false;
    Tcl_Command chainPosition = nullptr;
};
Tcl_Obj *MethodHandle(Tcl_Interp *interp, const char *methodName, Tcl_Command cmd);

EKVAR_METHOD(NextMethod);
EKVAR_METHOD(NextMethodNR);
/* Global commands. */
EKVAR_METHOD(MyObjCmd);
int NextObjCmdNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;
EKVAR_METHOD(SelfObjCmd);
EKVAR_METHOD(InitProcNSObjCmd);
EKVAR_METHOD(QualifyObjCmd);

} // namespace ekvar

#endif /* EKVAR_NEXTSELF_H */
