/*
 * forward.h --
 *
 *	Forwarders: methods that pass their call on to another command.
 */

#ifndef EKVAR_FORWARD_H
#define EKVAR_FORWARD_H

#include <tcl.h>

#include "records.h"
#include "callstack.h"
#include "methods.h"

namespace ekvar {

int ForwardDispatch(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;
int ForwardDispatchNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;
/* Runs the forwarder `cmd` for obj, whose entry is on top, inside Tcl's
 * non-recursive engine: the target runs after the return, unnested when it
 * is a command found by its name.  objv begins with the method name.  Out
 * of line: inlined, it would widen the frames of the dispatch functions that
 * call it for the plain methods they start. */
[[gnu::noinline]] int StartForwarder(Tcl_Interp *interp, EkvarObject *obj, Tcl_Command cmd, int objc, Tcl_Obj *const objv[]);

bool IsForwarder(Tcl_Command cmd);
/* Whether a forwarder can run without nesting: no checks to run around it. */
inline bool CanForwardUnnested(EkvarRuntimeState *rs, EkvarObject *obj, Tcl_Command cmd)
{
    return IsForwarder(cmd) && obj->interp != nullptr && CheckOptions(obj) == 0 && CallStackHasRoom(rs);
}
void CloneForwardCommand(Tcl_Interp *interp, Tcl_Command source, const char *target);
Tcl_Obj *ForwardDefinition(Tcl_Interp *interp, Tcl_Namespace *ns, const char *name);
EKVAR_METHOD(ForwardMethod);
EKVAR_METHOD(InstForwardMethod);

} // namespace ekvar

#endif /* EKVAR_FORWARD_H */
