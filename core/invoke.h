/*
 * invoke.h --
 *
 *	Invocation of a resolved method inside Tcl's non-recursive engine: the
 *	start and finish of scripted methods (inline on the hot path), the start
 *	of every other kind, the protocol around a body, and object-scope
 *	aliases.
 */

#ifndef EKVAR_INVOKE_H
#define EKVAR_INVOKE_H

#include <tcl.h>

#include "records.h"
#include "tclinternals.h"
#include "callstack.h"
#include "nextself.h"

namespace ekvar {

int ObjectScopeAliasProc(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;
int ObjectScopeAliasNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;

/* Makes the object's variables those of the current frame until the
 * callbacks added after this call have run (the command that follows). */
void EnterObjectScopeNR(Tcl_Interp *interp, EkvarObject *obj);
/* Calls a command inside Tcl's non-recursive engine: through its procedure
 * for that engine when it has one, so that what it runs can yield. */
int CallCommandNR(Tcl_Command cmd, ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

/*
 * Starts the method command `cmd` of any kind for obj (a built-in method,
 * an object as method, an alias, a forwarder, a command with client data
 * of its own, a method of an object whose teardown has begun) inside Tcl's
 * non-recursive engine, with the entry and the checks its kind needs; what
 * follows the body is scheduled.  objv begins with the method name.  The
 * caller scheduled its own finishing callback first, which runs once the
 * method's entry is popped.
 */
int StartGeneralMethod(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl,
                       Tcl_Command cmd, unsigned short frameType, ClassList *position, int objc,
                       Tcl_Obj *const objv[]);

/* Whether a method command of obj ends when its procedure returns (it
 * has no procedure for the non-recursive engine, nor has an alias's
 * target, and no checks of a body apply): RunMethodAtOnce then runs it
 * with its entry and checks, and returns its result. */
bool RunsAtOnce(Tcl_Command cmd, EkvarObject *obj);
int RunMethodAtOnce(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl, Tcl_Command cmd,
                    unsigned short frameType, ClassList *position, int objc, Tcl_Obj *const objv[]);

/*
 * The protocol around a body, the same for every path that runs one.
 * StartBody, with the method's entry on top: a running filter's guard (one
 * that does not hold continues the chain instead), the preconditions, a
 * refusal when the method's object or class went meanwhile, then the body;
 * `cd` is the command's client data.  AfterBody: the carrying of a break,
 * the mark of an object destroyed during the call, the postconditions.
 */
int StartBody(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, Tcl_Command cmd, ClientData cd, int objc,
              Tcl_Obj *const objv[]);
/* A method's result once its postconditions were checked. */
int CheckPostconditions(EkvarRuntimeState *rs, Tcl_Interp *interp, int result);

/* A break that a nested method returned is carried out to the outermost
 * scripted method call. */
inline void BeforeScriptedCall(EkvarRuntimeState *rs, Tcl_Interp *interp)
{
    if (tcl::NestingDepth(interp) <= 2) {
        rs->pendingBreak = 0;
    }
}

inline int AfterScriptedCall(EkvarRuntimeState *rs, Tcl_Interp *interp, int result)
{
    if (tcl::NestingDepth(interp) <= 2 && rs->pendingBreak == TCL_BREAK) {
        result = TCL_BREAK;
    } else if (result == TCL_BREAK && rs->pendingBreak == 0) {
        rs->pendingBreak = TCL_BREAK;
    }
    if (rs->top->callType & CALL_OBJECT_DESTROYED) {
        rs->destroyedDuringCall = 1;
    }
    return result;
}

/*
 * Running a plain scripted method without nesting Tcl's evaluation (NRE),
 * for commands that CanRunUnnested accepts.  The caller first schedules its
 * finishing callback, which calls FinishUnnestedMethod first; then
 * StartUnnestedMethod pushes the entry and starts the body.  objv begins
 * with the method name.
 */
inline bool CanRunUnnested(EkvarRuntimeState *rs, EkvarObject *obj, Tcl_Command cmd)
{
    return tcl::CommandObjProc(cmd) == rs->objInterpProc && obj->interp != nullptr && CallStackHasRoom(rs);
}

/* Starts the body of the method `cmd` whose entry is on top. */
inline int StartUnnestedBody(EkvarRuntimeState *rs, Tcl_Interp *interp, Tcl_Command cmd, int objc,
                             Tcl_Obj *const objv[])
{
    rs->destroyedDuringCall = 0;
    BeforeScriptedCall(rs, interp);
    Proc *proc = static_cast<Proc *>(tcl::CommandObjClientData(cmd));
    return tcl::StartScriptedProc(interp, proc, objc, objv, &rs->top->currentFramePtr);
}

/* Starts the body, after the scripts before it when there may be any. */
inline int StartMethodBody(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, Tcl_Command cmd, int objc,
                           Tcl_Obj *const objv[])
{
    if ((rs->top->frameType == FRAME_FILTER && (obj->flags & OBJ_FILTER_GUARDS)) || (CheckOptions(obj) & CHECK_PRE))
        [[unlikely]] {
        return StartBody(rs, interp, obj, cmd, tcl::CommandObjClientData(cmd), objc, objv);
    }
    return StartUnnestedBody(rs, interp, cmd, objc, objv);
}

inline int StartUnnestedMethod(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl,
                               Tcl_Command cmd, int objc, Tcl_Obj *const objv[], ClassList *position,
                               unsigned short frameType = FRAME_METHOD)
{
    PushMethodFrameUnchecked(rs, interp, obj, cl, cmd, frameType, position);
    return StartMethodBody(rs, interp, obj, cmd, objc, objv);
}

inline int AfterBody(EkvarRuntimeState *rs, Tcl_Interp *interp, int result)
{
    result = AfterScriptedCall(rs, interp, result);
    if (CheckOptions(rs->top->self) & CHECK_POST) [[unlikely]] {
        result = CheckPostconditions(rs, interp, result);
    }
    return result;
}

inline int FinishUnnestedMethod(EkvarRuntimeState *rs, Tcl_Interp *interp, int result)
{
    result = AfterBody(rs, interp, result);
    PopMethodFrame(rs, interp);
    return result;
}

/*
 * Record of an alias that runs another command: with object scope, or of a
 * command that needs its own client data.  The first field is rewritten
 * before each call.  The record holds the aliased command and calls
 * whatever that command runs at the time of the call, refusing once it is
 * deleted: the client data of a deleted command may be freed.
 */
struct ObjectScopeAlias {
    EkvarObject *object;
    Tcl_Obj *spare;
    Tcl_Command target;    /* one command reference */
    EkvarObject *definer;  /* the alias's object or class, held (see forwarders) */
    bool objectScope;      /* run among the object's variables */
};
ObjectScopeAlias *NewObjectScopeAlias(Tcl_Command target, bool objectScope);
void ObjectScopeAliasFree(ClientData cd) noexcept;
inline bool CommandIsLive(Tcl_Command cmd) { return tcl::CommandEpoch(cmd) == 0 && !tcl::CommandIsBeingDeleted(cmd); }

} // namespace ekvar

#endif /* EKVAR_INVOKE_H */
