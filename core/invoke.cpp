/*
 * invoke.cpp --
 *
 *	Method invocation: runs the command that dispatch or next chose, with
 *	the client data its kind needs, a call-stack frame when it needs one,
 *	the assertion and filter-guard hooks around it, and the carrying of a
 *	break out of nested calls.  Also the command procedure of object-scope
 *	aliases, which run a Tcl command among an object's variables.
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
    bool scripted;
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

int RunBuiltin(EkvarRuntimeState *rs, Tcl_ObjCmdProc *proc, ClientData cd, Tcl_Interp *interp, int objc,
               Tcl_Obj *const objv[], EkvarObject *obj, const char *methodName)
{
    if ((CheckOptions(obj) & (CHECK_INSTINVAR | CHECK_INVAR)) &&
        AssertionCheckInvariants(interp, obj, methodName, CheckOptions(obj)) != TCL_OK) {
        return TCL_ERROR;
    }
    int result = proc(cd, interp, objc, objv);
    if (!rs->destroyedDuringCall && (CheckOptions(obj) & (CHECK_INSTINVAR | CHECK_INVAR)) &&
        AssertionCheckInvariants(interp, obj, methodName, CheckOptions(obj)) != TCL_OK) {
        return TCL_ERROR;
    }
    return result;
}

/* Holds a procedure record (or nothing, given NULL) for its lifetime, and
 * the command whose namespace its body runs in (a method's owner). */
class HeldProc {
public:
    explicit HeldProc(Proc *proc) : proc_(proc), owner_(proc ? tcl::ProcCommand(proc) : nullptr)
    {
        if (proc_ != nullptr) {
            tcl::PreserveProc(proc_);
        }
        if (owner_ != nullptr) {
            tcl::CommandPreserve(owner_);
        }
    }
    HeldProc(const HeldProc &) = delete;
    HeldProc &operator=(const HeldProc &) = delete;
    ~HeldProc()
    {
        if (owner_ != nullptr) {
            tcl::CommandRelease(owner_);
        }
        if (proc_ != nullptr) {
            tcl::ReleaseProc(proc_);
        }
    }
    /* Whether the body can still run: the command that gives it its
     * namespace (the object or class owning the method) is not gone. */
    bool OwnerGone() const { return owner_ != nullptr && tcl::CommandIsDeleted(owner_); }

private:
    Proc *proc_;
    Tcl_Command owner_;
};

/* Whether a script runs before the method's body: a filter's guard or the
 * preconditions. */
bool ScriptsBeforeBody(EkvarObject *obj, unsigned short frameType)
{
    return (frameType == FRAME_FILTER && (obj->flags & OBJ_FILTER_GUARDS)) || (CheckOptions(obj) & CHECK_PRE);
}

int RunScripted(EkvarRuntimeState *rs, Tcl_ObjCmdProc *proc, ClientData cd, Tcl_Interp *interp, int objc,
                Tcl_Obj *const objv[], Tcl_Command cmd, EkvarObject *obj, EkvarClass *cl, const char *methodName,
                unsigned short frameType)
{
    /* The guard and the preconditions may redefine or delete the method; the
     * call goes on with the procedure record it has in hand. */
    bool holdProc = proc == rs->objInterpProc && ScriptsBeforeBody(obj, frameType);
    HeldProc hold(holdProc ? static_cast<Proc *>(cd) : nullptr);
    if (Tcl_Obj *filterGuard = frameType == FRAME_FILTER ? FilterGuardOf(obj, cmd) : nullptr) {
        ObjRef guard(filterGuard);
        int code = EvaluateRunningFilterGuard(interp, guard);
        if (code == TCL_ERROR) {
            return TCL_ERROR;
        }
        if (code != TCL_OK) {
            return NextCall(obj, interp, cl, methodName, objc, objv, false);
        }
    }
    if (!rs->destroyedDuringCall && obj->interp != nullptr && !(obj->flags & OBJ_DESTROY_STARTED) &&
        (CheckOptions(obj) & CHECK_PRE) &&
        AssertionCheckPrePost(interp, obj, cl, methodName, CHECK_PRE) != TCL_OK) {
        return TCL_ERROR;
    }
    if (hold.OwnerGone()) {
        return KindError(interp, "DESTROYED", "can't call method '", methodName,
                         "': its object or class was destroyed meanwhile", nullptr);
    }
    BeforeScriptedCall(rs, interp);
    int result;
    if (proc == rs->objInterpProc) {
        /* The body's frame is recorded before the body starts. */
        result = tcl::CallScriptedProc(interp, static_cast<Proc *>(cd), objc, objv, &rs->top->currentFramePtr);
    } else {
        result = proc(cd, interp, objc, objv);
    }
    result = AfterScriptedCall(rs, interp, result);
    if (obj->extras != nullptr && !rs->destroyedDuringCall && obj->interp != nullptr &&
        (CheckOptions(obj) & CHECK_POST) &&
        AssertionCheckPrePost(interp, obj, cl, methodName, CHECK_POST) != TCL_OK) {
        return TCL_ERROR;
    }
    return result;
}

} // namespace

int InvokeResolvedMethod(ClientData cd, EkvarObject *obj, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const objv[], Tcl_Command cmd, EkvarClass *cl,
                         const char *methodName, unsigned short frameType, bool methodNameFirst)
{
    Tcl_ObjCmdProc *proc = tcl::CommandObjProc(cmd);
    CallKind kind = Classify(cd, proc, obj);
    if (!methodNameFirst) {
        objc--;
        objv++;
    }
    EkvarRuntimeState *rs = State(interp);
    if (kind.pushFrame && PushMethodFrame(rs, interp, obj, cl, cmd, frameType) != TCL_OK) {
        return TCL_ERROR;
    }
    /* The record names this receiver during the call and its former one after
     * it, so that nested calls of the same command restore each other. */
    EkvarObject *formerOwner = nullptr;
    if (kind.ownerSlot != nullptr) {
        Tcl_Preserve(kind.clientData); /* the command may be deleted by the call */
        formerOwner = *kind.ownerSlot;
        *kind.ownerSlot = obj;
    }
    rs->destroyedDuringCall = 0;
    int result = kind.scripted
                     ? RunScripted(rs, proc, kind.clientData, interp, objc, objv, cmd, obj, cl, methodName, frameType)
                     : RunBuiltin(rs, proc, kind.clientData, interp, objc, objv, obj, methodName);
    if (kind.ownerSlot != nullptr) {
        *kind.ownerSlot = formerOwner;
        Tcl_Release(kind.clientData);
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
/* What the aliased command runs now: a rename keeps it, a redefinition not. */
int CallAliasedCommand(ObjectScopeAlias *alias, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return tcl::CommandObjProc(alias->target)(tcl::CommandObjClientData(alias->target), interp, objc, objv);
}
} // namespace

int ObjectScopeAliasProc(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
try {
    ObjectScopeAlias *alias = static_cast<ObjectScopeAlias *>(cd);
    if (alias->object == nullptr || !IsAlive(alias->object)) {
        return EkvarObjErrType(interp, objv[0], "Object");
    }
    if (tcl::CommandIsDeleted(alias->target)) {
        return KindError(interp, "DESTROYED", "can't call method '", Tcl_GetString(objv[0]),
                         "': the aliased command was deleted", nullptr);
    }
    if (tcl::CommandIsHidden(alias->target)) {
        return KindError(interp, "HIDDEN", "can't call method '", Tcl_GetString(objv[0]),
                         "': the aliased command is hidden", nullptr);
    }
    Tcl_Preserve(alias);
    int result;
    if (alias->objectScope) {
        ObjectVarFrame frame(interp, alias->object);
        result = CallAliasedCommand(alias, interp, objc, objv);
    } else {
        result = CallAliasedCommand(alias, interp, objc, objv);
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
