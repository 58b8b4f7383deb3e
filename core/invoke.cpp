/*
 * invoke.cpp --
 *
 *	Method invocation inside Tcl's non-recursive engine: starts the command
 *	that dispatch or next chose, of any kind, with the client data its kind
 *	needs, a call-stack frame when it needs one, and the one protocol around
 *	a body (a running filter's guard, the preconditions, the refusal when
 *	the method's owner went meanwhile; after it the carrying of a break,
 *	the postconditions) or the invariants around a built-in method.  Also
 *	object-scope aliases, which run a Tcl command among an object's
 *	variables.
 */

#include "invoke.h"
#include "assertions.h"
#include "callstack.h"
#include "cmdlist.h"
#include "dispatch.h"
#include "errors.h"
#include "filters.h"
#include "forward.h"
#include "state.h"
#include "instvars.h"
#include "nextself.h"
#include "pool.h"
#include "values.h"
#include "boundary.h"
#include "records.h"
#include "tclinternals.h"

namespace ekvar {

namespace {

/* How a method command wants to be called. */
struct CallKind {
    ClientData clientData;
    bool pushFrame;
    /* The checks of a body apply (a filter's guard, pre- and
     * postconditions), not the invariants around a built-in method: for a
     * command with client data of its own, and for every method of an
     * object whose teardown has begun (which has no checks left to run). */
    bool bodyChecks;
    EkvarObject **ownerSlot; /* record field that names the receiver, or NULL */
};

CallKind Classify(ClientData cd, Tcl_ObjCmdProc *proc, EkvarObject *obj)
{
    bool alive = obj->interp != nullptr;
    if (cd == nullptr) {
        return {obj, false, !alive, nullptr};
    }
    if (proc == ObjectCommandProc) {
        return {cd, true, !alive, nullptr};
    }
    if (proc == ForwardDispatch || proc == ObjectScopeAliasProc) {
        return {cd, true, !alive, static_cast<EkvarObject **>(cd)};
    }
    if (cd == reinterpret_cast<ClientData>(PASS_OBJECT_AS_CLIENTDATA)) {
        return {obj, true, !alive, nullptr};
    }
    return {cd, true, true, nullptr};
}

/* The entry of a method whose kind wants one; false, with the error set,
 * when the call stack is full. */
bool EnterMethod(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl, Tcl_Command cmd,
                 unsigned short frameType, ClassList *position, const CallKind &kind)
{
    if (kind.pushFrame) {
        if (!CallStackHasRoom(rs)) [[unlikely]] {
            CallStackOverflow(interp);
            return false;
        }
        PushMethodFrameUnchecked(rs, interp, obj, cl, cmd, frameType, position);
    }
    rs->destroyedDuringCall = 0;
    return true;
}

/* The bits of GeneralMethodDoneNR's last word. */
constexpr intptr_t kFramePushed = 1;
constexpr intptr_t kBodyChecks = 2;

bool InvariantsChecked(EkvarObject *obj) { return CheckOptions(obj) & (CHECK_INSTINVAR | CHECK_INVAR); }

/* After a method that StartGeneralMethod started: the checks after its
 * body, then its entry.  data: the object, the method's name value, the
 * kind bits. */
int GeneralMethodDoneNR(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    EkvarRuntimeState *rs = State(interp);
    EkvarObject *obj = static_cast<EkvarObject *>(data[0]);
    Tcl_Obj *methodName = static_cast<Tcl_Obj *>(data[1]);
    intptr_t bits = reinterpret_cast<intptr_t>(data[2]);
    if (bits & kBodyChecks) {
        result = (bits & kFramePushed) ? AfterBody(rs, interp, result) : AfterScriptedCall(rs, interp, result);
    } else if (!rs->destroyedDuringCall && InvariantsChecked(obj) &&
               AssertionCheckInvariants(interp, obj, Tcl_GetString(methodName), CheckOptions(obj)) != TCL_OK) {
        result = TCL_ERROR;
    }
    if (bits & kFramePushed) {
        PopMethodFrame(rs, interp);
    }
    return result;
}

/* The record of an alias or forwarder names its former receiver again.
 * data: the record's field, that receiver, the record. */
int RestoreOwnerNR(ClientData data[], Tcl_Interp *, int result) noexcept
{
    *static_cast<EkvarObject **>(data[0]) = static_cast<EkvarObject *>(data[1]);
    Tcl_Release(data[2]);
    return result;
}

} // namespace


namespace {

/* The guard of the filter `cmd` when the entry on top runs it as a filter;
 * NULL without one. */
Tcl_Obj *RunningFilterGuard(EkvarRuntimeState *rs, EkvarObject *obj, Tcl_Command cmd)
{
    return rs->top->frameType == FRAME_FILTER ? FilterGuardOf(obj, cmd) : nullptr;
}

/*
 * The scripts that run before a body, with its entry on the stack: a
 * filter's guard, then the preconditions.  A guard that does not hold lets
 * the call go on as if the filter had called next without arguments.
 * TCL_CONTINUE: the body may start.
 */
int RunScriptsBeforeBody(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *guard,
                         const char *methodName, int objc, Tcl_Obj *const objv[])
{
    if (guard != nullptr) {
        int code = TestGuard(interp, guard);
        if (code == TCL_ERROR) {
            return TCL_ERROR;
        }
        if (code != TCL_OK) {
            return NextOfSkippedFilter(rs, interp, methodName, objc, objv);
        }
    }
    if (!rs->destroyedDuringCall && obj->interp != nullptr && !(obj->flags & OBJ_DESTROY_STARTED) &&
        (CheckOptions(obj) & CHECK_PRE) &&
        AssertionCheckPrePost(interp, obj, rs->top->cls, methodName, CHECK_PRE) != TCL_OK) {
        return TCL_ERROR;
    }
    return TCL_CONTINUE;
}

/* Starts the body itself: a procedure's, its frame recorded in the entry on
 * top before it starts, or another command's. */
int StartBodyNow(EkvarRuntimeState *rs, Tcl_Interp *interp, Tcl_Command cmd, ClientData cd, int objc,
                 Tcl_Obj *const objv[])
{
    BeforeScriptedCall(rs, interp);
    if (tcl::CommandObjProc(cmd) == rs->objInterpProc) {
        return tcl::StartScriptedProc(interp, static_cast<Proc *>(cd), objc, objv, &rs->top->currentFramePtr);
    }
    return CallCommandNR(cmd, cd, interp, objc, objv);
}

} // namespace

int StartBody(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, Tcl_Command cmd, ClientData cd, int objc,
              Tcl_Obj *const objv[])
{
    Tcl_Obj *guard = RunningFilterGuard(rs, obj, cmd);
    rs->destroyedDuringCall = 0;
    if (guard == nullptr && !(CheckOptions(obj) & CHECK_PRE)) {
        return StartBodyNow(rs, interp, cmd, cd, objc, objv);
    }
    /* The scripts nest, and may call the method again. */
    if (CStackExhausted(rs)) [[unlikely]] {
        rs->top->callType |= CALL_BODY_SKIPPED;
        return CallStackOverflow(interp);
    }
    /* The scripts may redefine or delete the method, whose body then runs as
     * it was chosen: the procedure and its command (which the procedure
     * names) stay readable, and so does the namespace.  Only the deletion of
     * the namespace (its object or class destroyed) stops the call: a body
     * cannot run in a dead namespace. */
    bool isProc = tcl::CommandObjProc(cmd) == rs->objInterpProc;
    if (isProc) {
        tcl::PreserveProc(static_cast<Proc *>(cd));
    }
    tcl::CommandPreserve(cmd);
    tcl::NamespaceHold holdNamespace(tcl::CommandNamespace(cmd));
    String name(tcl::CommandName(cmd)); /* the command's own goes with a deletion */
    const char *methodName = name.c_str();
    int result = RunScriptsBeforeBody(rs, interp, obj, guard, methodName, objc, objv);
    if (result != TCL_CONTINUE) {
        rs->top->callType |= CALL_BODY_SKIPPED;
    } else if (tcl::NamespaceIsDying(tcl::CommandNamespace(cmd)) || (!isProc && tcl::CommandIsDeleted(cmd))) {
        rs->top->callType |= CALL_BODY_SKIPPED;
        result = KindError(interp, "DESTROYED", "can't call method '", methodName,
                           "': its object or class was destroyed meanwhile", nullptr);
    } else {
        result = StartBodyNow(rs, interp, cmd, cd, objc, objv);
    }
    tcl::CommandRelease(cmd);
    if (isProc) {
        tcl::ReleaseProc(static_cast<Proc *>(cd));
    }
    return result;
}

int CheckPostconditions(EkvarRuntimeState *rs, Tcl_Interp *interp, int result)
{
    EkvarObject *obj = rs->top->self;
    if (!rs->destroyedDuringCall && obj->interp != nullptr && (CheckOptions(obj) & CHECK_POST) &&
        !(rs->top->callType & CALL_BODY_SKIPPED)) {
        const char *methodName = rs->top->cmdPtr ? tcl::CommandName(rs->top->cmdPtr) : "";
        if (AssertionCheckPrePost(interp, obj, rs->top->cls, methodName, CHECK_POST) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return result;
}

int CallCommandNR(Tcl_Command cmd, ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Tcl_ObjCmdProc *nreProc = tcl::CommandNreProc(cmd);
    return (nreProc ? nreProc : tcl::CommandObjProc(cmd))(cd, interp, objc, objv);
}

int StartGeneralMethod(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl,
                       Tcl_Command cmd, unsigned short frameType, ClassList *position, int objc,
                       Tcl_Obj *const objv[])
{
    CallKind kind = Classify(tcl::CommandObjClientData(cmd), tcl::CommandObjProc(cmd), obj);
    if (!EnterMethod(rs, interp, obj, cl, cmd, frameType, position, kind)) [[unlikely]] {
        return TCL_ERROR;
    }
    if (!kind.bodyChecks && InvariantsChecked(obj) &&
        AssertionCheckInvariants(interp, obj, Tcl_GetString(objv[0]), CheckOptions(obj)) != TCL_OK) {
        if (kind.pushFrame) {
            PopMethodFrame(rs, interp);
        }
        return TCL_ERROR;
    }
    /* The record names this receiver during the call and its former one after
     * it, so that nested calls of the same command restore each other. */
    if (kind.ownerSlot != nullptr) {
        Tcl_Preserve(kind.clientData); /* the command may be deleted by the call */
        tcl::AddCallback(interp, RestoreOwnerNR, kind.ownerSlot, *kind.ownerSlot, kind.clientData, nullptr);
        *kind.ownerSlot = obj;
    }
    intptr_t bits = (kind.pushFrame ? kFramePushed : 0) | (kind.bodyChecks ? kBodyChecks : 0);
    tcl::AddCallback(interp, GeneralMethodDoneNR, obj, objv[0], reinterpret_cast<ClientData>(bits), nullptr);
    if (kind.bodyChecks && kind.pushFrame) {
        return StartBody(rs, interp, obj, cmd, kind.clientData, objc, objv);
    }
    if (kind.bodyChecks) {
        /* A built-in method of an object whose teardown has begun. */
        BeforeScriptedCall(rs, interp);
    }
    return CallCommandNR(cmd, kind.clientData, interp, objc, objv);
}

bool RunsAtOnce(Tcl_Command cmd, EkvarObject *obj)
{
    ClientData cd = tcl::CommandObjClientData(cmd);
    Tcl_ObjCmdProc *proc = tcl::CommandObjProc(cmd);
    if (Classify(cd, proc, obj).bodyChecks) {
        return false;
    }
    if (proc == ObjectScopeAliasProc) {
        return tcl::CommandNreProc(static_cast<ObjectScopeAlias *>(cd)->target) == nullptr;
    }
    return tcl::CommandNreProc(cmd) == nullptr;
}

int RunMethodAtOnce(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl, Tcl_Command cmd,
                    unsigned short frameType, ClassList *position, int objc, Tcl_Obj *const objv[])
{
    CallKind kind = Classify(tcl::CommandObjClientData(cmd), tcl::CommandObjProc(cmd), obj);
    if (!EnterMethod(rs, interp, obj, cl, cmd, frameType, position, kind)) [[unlikely]] {
        return TCL_ERROR;
    }
    int result;
    if (InvariantsChecked(obj) &&
        AssertionCheckInvariants(interp, obj, Tcl_GetString(objv[0]), CheckOptions(obj)) != TCL_OK) {
        result = TCL_ERROR;
    } else {
        EkvarObject *formerOwner = nullptr;
        if (kind.ownerSlot != nullptr) {
            Tcl_Preserve(kind.clientData); /* the command may be deleted by the call */
            formerOwner = *kind.ownerSlot;
            *kind.ownerSlot = obj;
        }
        result = tcl::CommandObjProc(cmd)(kind.clientData, interp, objc, objv);
        if (kind.ownerSlot != nullptr) {
            *kind.ownerSlot = formerOwner;
            Tcl_Release(kind.clientData);
        }
        if (!rs->destroyedDuringCall && InvariantsChecked(obj) &&
            AssertionCheckInvariants(interp, obj, Tcl_GetString(objv[0]), CheckOptions(obj)) != TCL_OK) {
            result = TCL_ERROR;
        }
    }
    if (kind.pushFrame) {
        PopMethodFrame(rs, interp);
    }
    return result;
}

ObjectScopeAlias *NewObjectScopeAlias(Tcl_Command target, bool objectScope)
{
    ObjectScopeAlias *alias = AllocZeroed<ObjectScopeAlias>();
    alias->target = target;
    alias->objectScope = objectScope;
    tcl::CommandPreserve(target);
    return alias;
}


namespace {

/* Whether the alias can run now; sets the error when not. */
bool AliasRunnable(ObjectScopeAlias *alias, Tcl_Interp *interp, Tcl_Obj *method)
{
    if (alias->object == nullptr || !IsAlive(alias->object)) {
        EkvarObjErrType(interp, method, "Object");
        return false;
    }
    if (tcl::CommandIsDeleted(alias->target)) {
        KindError(interp, "DESTROYED", "can't call method '", Tcl_GetString(method),
                  "': the aliased command was deleted", nullptr);
        return false;
    }
    if (tcl::CommandIsHidden(alias->target)) {
        KindError(interp, "HIDDEN", "can't call method '", Tcl_GetString(method), "': the aliased command is hidden",
                  nullptr);
        return false;
    }
    return true;
}

/* After an alias's command: the hold on the record goes.  data: the record. */
int AliasDoneNR(ClientData data[], Tcl_Interp *, int result) noexcept
{
    Tcl_Release(data[0]);
    return result;
}

/* The end of the variable frame of EnterObjectScopeNR.  data: the frame. */
int LeaveObjectScopeNR(ClientData data[], Tcl_Interp *, int result) noexcept
{
    ObjectVarFrame *frame = static_cast<ObjectVarFrame *>(data[0]);
    frame->~ObjectVarFrame();
    Free(frame);
    return result;
}

} // namespace

void EnterObjectScopeNR(Tcl_Interp *interp, EkvarObject *obj)
{
    ObjectVarFrame *frame = new (Alloc(sizeof(ObjectVarFrame))) ObjectVarFrame(interp, obj);
    tcl::AddCallback(interp, LeaveObjectScopeNR, frame, nullptr, nullptr, nullptr);
}

int ObjectScopeAliasNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
try {
    ObjectScopeAlias *alias = static_cast<ObjectScopeAlias *>(cd);
    if (tcl::CommandNreProc(alias->target) == nullptr) {
        return ObjectScopeAliasProc(cd, interp, objc, objv);
    }
    if (!AliasRunnable(alias, interp, objv[0])) {
        return TCL_ERROR;
    }
    Tcl_Preserve(alias);
    tcl::AddCallback(interp, AliasDoneNR, alias, nullptr, nullptr, nullptr);
    if (alias->objectScope) {
        EnterObjectScopeNR(interp, alias->object);
    }
    /* What the aliased command runs now: a rename keeps it, a redefinition not. */
    return CallCommandNR(alias->target, tcl::CommandObjClientData(alias->target), interp, objc, objv);
} catch (...) {
    return ReportCaughtException(interp);
}

int ObjectScopeAliasProc(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
try {
    ObjectScopeAlias *alias = static_cast<ObjectScopeAlias *>(cd);
    if (tcl::CommandNreProc(alias->target) != nullptr) {
        return Tcl_NRCallObjProc(interp, ObjectScopeAliasNR, cd, objc, objv);
    }
    if (!AliasRunnable(alias, interp, objv[0])) {
        return TCL_ERROR;
    }
    /* A command without a procedure for the non-recursive engine ends when
     * it returns: its frame can live here. */
    Tcl_Preserve(alias);
    int result;
    Tcl_Command target = alias->target;
    if (alias->objectScope) {
        ObjectVarFrame frame(interp, alias->object);
        result = tcl::CommandObjProc(target)(tcl::CommandObjClientData(target), interp, objc, objv);
    } else {
        result = tcl::CommandObjProc(target)(tcl::CommandObjClientData(target), interp, objc, objv);
    }
    Tcl_Release(alias);
    return result;
} catch (...) {
    return ReportCaughtException(interp);
}

namespace {
void FreeObjectScopeAlias(FreedBlock memory) noexcept
{
    ObjectScopeAlias *alias = reinterpret_cast<ObjectScopeAlias *>(memory);
    tcl::CommandRelease(alias->target);
    if (alias->definer != nullptr) {
        ReleaseObjectRecord(alias->definer);
    }
    if (alias->spare != nullptr) {
        Tcl_DecrRefCount(alias->spare);
    }
    Free(alias);
}
} // namespace

/* Deletion callback of object-scope aliases; a running call keeps the record. */
void ObjectScopeAliasFree(ClientData cd) noexcept { Tcl_EventuallyFree(cd, FreeObjectScopeAlias); }

} // namespace ekvar
