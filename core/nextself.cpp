/*
 * nextself.cpp --
 *
 *	The commands scripts use inside methods: ::ekvar::next (and the method
 *	__next) continuing the current chain of filters, mixins, per-object
 *	procs and classes; ::ekvar::self answering questions about the current
 *	activation; ::ekvar::my calling the current object; ::ekvar::initProcNS,
 *	which ties a call-stack entry to the Tcl frame of a method body; and
 *	::ekvar::__qualify.  Also the method descriptions {owner kind name}.
 */

#include "nextself.h"
#include "assertions.h"
#include "callstack.h"
#include "cmdlist.h"
#include "dispatch.h"
#include "errors.h"
#include "filters.h"
#include "forward.h"
#include "hierarchy.h"
#include "state.h"
#include "instvars.h"
#include "invoke.h"
#include "methods.h"
#include "mixins.h"
#include "objref.h"
#include "pool.h"
#include "values.h"
#include "methodcache.h"
#include "records.h"
#include "tclinternals.h"

namespace ekvar {

/* Defined below; only this file uses them. */
static Tcl_Obj *DescribeMethod(Tcl_Interp *interp, const char *methodName, EkvarObject *obj,
                               EkvarClass *cl, Tcl_Command cmd);
static void NextSearchMethod(EkvarObject *obj, Tcl_Interp *interp, CallStackEntry *activation,
                             EkvarClass *cls, const char *methodName, NextSearchResult *result);

namespace {

/* The node of the first class after `cl` in the object's precedence order
 * (from its start when cl is NULL) whose method `name` is *cmd; NULL when no
 * class there has it.  `position`, when known, is cl's node in that order. */
[[gnu::always_inline]] inline ClassList *NextClassMethod(EkvarObject *obj, EkvarClass *cl, ClassList *position,
                                                       const tcl::HashedName &name, Tcl_Command *cmd)
{
    ClassList *c;
    if (position != nullptr) {
        c = position->next;
    } else {
        if (obj->cls == nullptr) {
            return nullptr;
        }
        c = ComputePrecedence(obj->cls);
        if (cl != nullptr) {
            while (c != nullptr && c->cls != cl) {
                c = c->next;
            }
            c = c ? c->next : nullptr;
        }
    }
    for (; c != nullptr; c = c->next) {
        *cmd = LookupMethodInNamespace(name, c->cls->methodNs);
        if (*cmd != nullptr) {
            return c;
        }
    }
    return nullptr;
}

} // namespace

void NextSearchMethod(EkvarObject *obj, Tcl_Interp *interp, CallStackEntry *activation,
                      EkvarClass *cls, const char *methodName, NextSearchResult *r)
{
    r->cls = cls;
    r->methodName = methodName;
    r->cmd = nullptr;
    r->endOfFilterChain = false;
    bool chainEnded = false;

    /* Orders are invalidated whenever what they depend on changes, so a
     * current one is what a recomputation would give.  A mixin guard
     * changed by the running method invalidates the mixin order alone. */
    EnsureFilterOrder(interp, obj);
    EnsureMixinOrder(interp, obj);
    if ((obj->flags & OBJ_FILTER_ORDER_CURRENT) && obj->filterStack != nullptr &&
        obj->filterStack->currentCmd != nullptr) {
        if (CmdList *filter = FilterSearch(interp, obj)) {
            r->cmd = filter->cmdPtr;
            r->filterName.reset(FilterNameValue(filter));
            r->methodName = Tcl_GetString(r->filterName);
            r->cls = ClassOwningCommand(interp, r->cmd);
            r->isFilterEntry = true;
            r->chainPosition = r->cmd;
        } else if (activation->frameType == FRAME_FILTER) {
            r->filterName.reset(obj->filterStack->calledProc);
            r->methodName = Tcl_GetString(r->filterName);
            r->endOfFilterChain = true;
            chainEnded = true;
            r->cls = nullptr;
        }
    }

    if (r->cmd == nullptr && (obj->flags & OBJ_MIXIN_ORDER_CURRENT) && obj->mixinStack != nullptr) {
        Tcl_Command position = nullptr;
        EkvarClass *mixin = nullptr;
        Tcl_Command found = MixinSearch(interp, obj, r->methodName, obj->mixinStack->currentCmd, &mixin, &position);
        if (found != nullptr) {
            r->cmd = found;
            r->cls = mixin;
            r->isMixinEntry = true;
            r->chainPosition = position;
        } else if (activation->frameType == FRAME_MIXIN) {
            chainEnded = true;
            r->cls = nullptr;
        }
    }

    tcl::HashedName hashedName = tcl::HashName(r->methodName);
    if (r->cmd == nullptr && chainEnded && obj->ns != nullptr) {
        r->cmd = LookupMethodInNamespace(hashedName, obj->ns);
        if (r->cmd != nullptr) {
            r->cls = nullptr;
        }
    }
    if (r->cmd == nullptr) {
        /* At the end of a chain the search starts at the object's class,
         * as dispatch does, and so finds the method in its cache. */
        ClassList *found = (r->cls == nullptr && obj->cls != nullptr)
                               ? FindMethodInPrecedence(obj->cls, hashedName, &r->cmd)
                               : NextClassMethod(obj, r->cls, nullptr, hashedName, &r->cmd);
        if (found != nullptr) {
            r->cls = found->cls;
        }
    }
    if (r->cmd != nullptr) {
        r->proc = tcl::CommandObjProc(r->cmd);
        r->clientData = tcl::CommandObjClientData(r->cmd);
    }
}

namespace {

/* A next without arguments passes on the arguments of the method that calls
 * it.  A method entered without a procedure frame of its own (a forwarder
 * records its caller's frame, which may be a namespace or the global frame)
 * has none to pass on: next then passes none. */
inline void UseFrameArguments(const CallStackEntry *a, int &objc, Tcl_Obj *const *&objv)
{
    if (objc < 2 && a->currentFramePtr != nullptr) {
        Tcl_Obj *const *frameObjv = tcl::FrameObjv(a->currentFramePtr);
        if (frameObjv != nullptr) {
            objc = tcl::FrameObjc(a->currentFramePtr);
            objv = frameObjv;
        }
    }
}

/* The first step of a next that continues a filter or mixin chain: the
 * calling entry goes inactive while the method found runs, and the chain's
 * position moves to that method.  Returns the frame type of its entry. */
unsigned short EnterNextInChain(EkvarObject *obj, CallStackEntry *a, const NextSearchResult &r)
{
    unsigned short frameType = FRAME_METHOD;
    if (obj->mixinStack != nullptr) {
        if (a->frameType == FRAME_MIXIN) {
            a->frameType = FRAME_MIXIN | FRAME_INACTIVE;
        }
        if (r.isMixinEntry) {
            frameType = FRAME_MIXIN;
            obj->mixinStack->currentCmd = r.chainPosition;
        }
    }
    if (obj->filterStack != nullptr) {
        if (a->frameType == FRAME_FILTER) {
            a->frameType = FRAME_FILTER | FRAME_INACTIVE;
        }
        if (r.isFilterEntry) {
            frameType = FRAME_FILTER;
            obj->filterStack->currentCmd = r.chainPosition;
        }
    }
    return frameType;
}

/* Once the method that next called returned, the calling entry is active
 * again and no longer in a next call. */
inline void LeaveNext(CallStackEntry *a)
{
    a->callType &= ~CALL_NEXT;
    if (a->frameType == (FRAME_FILTER | FRAME_INACTIVE)) {
        a->frameType = FRAME_FILTER;
    } else if (a->frameType == (FRAME_MIXIN | FRAME_INACTIVE)) {
        a->frameType = FRAME_MIXIN;
    }
}

/* Steps of next after the search: marks on the calling frame, then the call. */
int InvokeNext(EkvarObject *obj, Tcl_Interp *interp, CallStackEntry *a, NextSearchResult &r, int objc,
               Tcl_Obj *const objv[])
{
    EkvarRuntimeState *rs = State(interp);
    if (CStackExhausted(rs)) [[unlikely]] {
        return CallStackOverflow(interp);
    }
    unsigned short frameType = EnterNextInChain(obj, a, r);
    if (objc > 1 && std::strcmp(Tcl_GetString(objv[1]), "--noArgs") == 0) {
        objc = 1;
    }
    a->callType |= CALL_NEXT;
    rs->unknownPending = 0;
    RecordRef holdClass(r.cls);
    int result = InvokeResolvedMethod(r.clientData, obj, interp, objc, objv, r.cmd, r.cls, r.methodName,
                                      frameType, true);
    LeaveNext(a);
    return result;
}

/* Whether the calling entry belongs to the execution context that runs now.
 * A coroutine whose own command is next (`coroutine c next` in a method)
 * continues an entry of its creator, which goes on without it when the
 * coroutine yields: such a next runs nested, so that it cannot yield. */
inline bool InContextOf(Tcl_Interp *interp, const CallStackEntry *a)
{
    return a->context == tcl::ExecutionContext(interp);
}

/* Looks for the next method; false when there is none (the result is then
 * empty).  With `unnested`, a found method sets the result itself. */
bool FindNext(EkvarObject *obj, Tcl_Interp *interp, CallStackEntry *a, EkvarClass *cl, const char *methodName,
              NextSearchResult &r, bool unnested = false)
{
    NextSearchMethod(obj, interp, a, cl, methodName, &r);
    if (!unnested || r.proc == nullptr || r.proc != State(interp)->objInterpProc) {
        Tcl_ResetResult(interp);
    }
    if (r.proc == nullptr) {
        if (r.endOfFilterChain) {
            State(interp)->unknownPending = 1;
        }
        return false;
    }
    return true;
}

} // namespace

int NextCall(EkvarObject *obj, Tcl_Interp *interp, EkvarClass *cl, const char *methodName,
             int objc, Tcl_Obj *const objv[], bool useFrameArgs)
{
    CallStackEntry *a = State(interp)->top;
    if (useFrameArgs) {
        UseFrameArguments(a, objc, objv);
    }
    NextSearchResult r;
    if (!FindNext(obj, interp, a, cl, methodName, r)) {
        return TCL_OK;
    }
    return InvokeNext(obj, interp, a, r, objc, objv);
}

namespace {

/* The end of a next whose method ran without nesting; data: the runtime
 * state.  The calling entry is the one below the method's: a coroutine that
 * suspended both may have put them back elsewhere. */
template <bool scripted> int NextFinishNR(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    EkvarRuntimeState *rs = static_cast<EkvarRuntimeState *>(data[0]);
    EkvarClass *cl = rs->top->cls;
    if (scripted) {
        result = FinishUnnestedMethod(rs, interp, result);
    } else {
        PopMethodFrame(rs, interp);
    }
    LeaveNext(rs->top);
    if (cl != nullptr) {
        ReleaseObjectRecord(cl);
    }
    return result;
}

/* Starts a forwarder that next reached, its entry on top; objv[0] stands
 * for the method's name, as for a scripted method. */
int StartNextForwarder(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, Tcl_Command cmd, int objc,
                       Tcl_Obj *const objv[])
{
    rs->destroyedDuringCall = 0;
    return StartForwarder(interp, obj, cmd, objc, objv);
}

[[gnu::cold]] int NextErrors(Tcl_Interp *interp, CallStackEntry *a)
{
    if (a->self == nullptr) {
        return EkvarVarErrMsg(interp, "next: can't find self", nullptr);
    }
    return EkvarErrMsg(interp, "next: no executing proc", TCL_STATIC);
}

/* Calls the method `cmd` of class cl (NULL: of the object) that follows the
 * entry a's, nested, with the result reset. */
[[gnu::cold]] int RunNextNested(Tcl_Interp *interp, CallStackEntry *a, EkvarClass *cl, Tcl_Command cmd, int objc,
                                Tcl_Obj *const objv[])
{
    NextSearchResult r;
    r.cls = cl;
    r.cmd = cmd;
    r.methodName = tcl::CommandName(cmd);
    r.proc = tcl::CommandObjProc(cmd);
    r.clientData = tcl::CommandObjClientData(cmd);
    Tcl_ResetResult(interp);
    return InvokeNext(a->self, interp, a, r, objc, objv);
}

/* Calls the method `cmd` of class cl (NULL: of the object) that follows the
 * entry a's: unnested when it is a scripted method or a forwarder of an
 * object without filter and mixin chains, otherwise nested.  `position` is
 * cl's node in the object's precedence order, when known. */
inline int RunNext(EkvarRuntimeState *rs, Tcl_Interp *interp, CallStackEntry *a, EkvarClass *cl, Tcl_Command cmd,
                   ClassList *position, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = a->self;
    bool scripted = CanRunUnnested(rs, obj, cmd);
    if ((!scripted && !CanForwardUnnested(rs, obj, cmd)) || !InContextOf(interp, a)) [[unlikely]] {
        return RunNextNested(interp, a, cl, cmd, objc, objv);
    }
    if (objc > 1 && std::strcmp(Tcl_GetString(objv[1]), "--noArgs") == 0) {
        objc = 1;
    }
    a->callType |= CALL_NEXT;
    rs->unknownPending = 0;
    if (cl != nullptr) {
        cl->refCount++;
    }
    if (!scripted) [[unlikely]] {
        tcl::AddCallback(interp, NextFinishNR<false>, rs, nullptr, nullptr, nullptr);
        PushMethodFrameUnchecked(rs, interp, obj, cl, cmd, FRAME_METHOD, position);
        return StartNextForwarder(rs, interp, obj, cmd, objc, objv);
    }
    tcl::AddCallback(interp, NextFinishNR<true>, rs, nullptr, nullptr, nullptr);
    return StartUnnestedMethod(rs, interp, obj, cl, cmd, objc, objv, position);
}

/* Whether the method that a next in a chain found can run unnested: a plain
 * scripted method (a filter's guard runs before its body starts) or a
 * forwarder. */
bool ChainedMethodRunsUnnested(EkvarRuntimeState *rs, Tcl_Interp *interp, CallStackEntry *a,
                               const NextSearchResult &r)
{
    EkvarObject *obj = a->self;
    return (CanRunUnnested(rs, obj, r.cmd) || CanForwardUnnested(rs, obj, r.cmd)) && InContextOf(interp, a);
}

/* next out of a method of an object with active filter or mixin chains: a
 * plain scripted method found runs unnested, anything else as NextCall
 * runs it. */
int NextInChain(EkvarRuntimeState *rs, Tcl_Interp *interp, CallStackEntry *a, const char *methodName, int objc,
                Tcl_Obj *const objv[])
{
    EkvarObject *obj = a->self;
    UseFrameArguments(a, objc, objv);
    NextSearchResult r;
    if (!FindNext(obj, interp, a, a->cls, methodName, r, true)) {
        return TCL_OK;
    }
    if (!ChainedMethodRunsUnnested(rs, interp, a, r)) {
        Tcl_ResetResult(interp);
        return InvokeNext(obj, interp, a, r, objc, objv);
    }
    unsigned short frameType = EnterNextInChain(obj, a, r);
    if (objc > 1 && std::strcmp(Tcl_GetString(objv[1]), "--noArgs") == 0) {
        objc = 1;
    }
    a->callType |= CALL_NEXT;
    rs->unknownPending = 0;
    if (r.cls != nullptr) {
        r.cls->refCount++;
    }
    bool scripted = r.proc == rs->objInterpProc;
    tcl::AddCallback(interp, scripted ? NextFinishNR<true> : NextFinishNR<false>, rs, nullptr, nullptr, nullptr);
    PushMethodFrameUnchecked(rs, interp, obj, r.cls, r.cmd, frameType);
    if (!scripted) {
        return StartNextForwarder(rs, interp, obj, r.cmd, objc, objv);
    }
    return StartMethodBody(rs, interp, obj, r.cmd, objc, objv);
}

/* The guard of the filter `cmd` when the entry on top runs it as a filter;
 * NULL without one. */
Tcl_Obj *RunningFilterGuard(EkvarRuntimeState *rs, EkvarObject *obj, Tcl_Command cmd)
{
    return rs->top->frameType == FRAME_FILTER ? FilterGuardOf(obj, cmd) : nullptr;
}

/*
 * The scripts that run before a body, with its entry on the stack: a
 * filter's guard and the preconditions.  They may redefine or delete the
 * method, whose body then runs as it was when it was chosen.  A guard that
 * does not hold lets the call go on as if the filter had called next
 * without arguments.  TCL_CONTINUE: the body may start.
 */
int RunScriptsBeforeBody(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *guard,
                         const char *methodName, int objc, Tcl_Obj *const objv[])
{
    if (guard != nullptr) {
        ObjRef holdGuard(guard);
        int code = EvaluateRunningFilterGuard(interp, guard);
        if (code == TCL_ERROR) {
            return TCL_ERROR;
        }
        if (code != TCL_OK) {
            return NextInChain(rs, interp, rs->top, methodName, objc, objv);
        }
    }
    if (!rs->destroyedDuringCall && obj->interp != nullptr && !(obj->flags & OBJ_DESTROY_STARTED) &&
        (CheckOptions(obj) & CHECK_PRE) &&
        AssertionCheckPrePost(interp, obj, rs->top->cls, methodName, CHECK_PRE) != TCL_OK) {
        return TCL_ERROR;
    }
    return TCL_CONTINUE;
}

} // namespace

int StartBodyAfterScripts(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, Tcl_Command cmd, int objc,
                          Tcl_Obj *const objv[])
{
    Tcl_Obj *guard = RunningFilterGuard(rs, obj, cmd);
    if (guard == nullptr && !(CheckOptions(obj) & CHECK_PRE)) {
        return StartUnnestedBody(rs, interp, cmd, objc, objv);
    }
    /* The scripts nest, and may call the method again. */
    if (CStackExhausted(rs)) [[unlikely]] {
        rs->top->callType |= CALL_BODY_SKIPPED;
        return CallStackOverflow(interp);
    }
    Proc *proc = static_cast<Proc *>(tcl::CommandObjClientData(cmd));
    /* The scripts may redefine or delete the method, whose body then runs as
     * it was chosen: the procedure and its command (which the procedure
     * names) stay readable, and so does the namespace, whose deletion (its
     * object or class destroyed) stops the call. */
    tcl::PreserveProc(proc);
    tcl::CommandPreserve(cmd);
    tcl::NamespaceHold holdNamespace(tcl::CommandNamespace(cmd));
    ObjRef name(Tcl_NewStringObj(tcl::CommandName(cmd), -1)); /* the name goes with a deletion */
    const char *methodName = Tcl_GetString(name);
    rs->destroyedDuringCall = 0;
    int result = RunScriptsBeforeBody(rs, interp, obj, guard, methodName, objc, objv);
    if (result != TCL_CONTINUE) {
        rs->top->callType |= CALL_BODY_SKIPPED;
    } else {
        if (tcl::NamespaceIsDying(tcl::CommandNamespace(cmd))) {
            result = KindError(interp, "DESTROYED", "can't call method '", methodName,
                               "': its object or class was destroyed meanwhile", nullptr);
        } else {
            BeforeScriptedCall(rs, interp);
            result = tcl::StartScriptedProc(interp, proc, objc, objv, &rs->top->currentFramePtr);
        }
    }
    tcl::CommandRelease(cmd);
    tcl::ReleaseProc(proc);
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

namespace {

/* next of an object whose filter or mixin orders are not known to be empty. */
int NextWithOrders(EkvarRuntimeState *rs, Tcl_Interp *interp, CallStackEntry *a, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = a->self;
    const char *methodName = tcl::CommandName(a->cmdPtr);
    if (obj->mixinStack != nullptr || obj->filterStack != nullptr) {
        return NextInChain(rs, interp, a, methodName, objc, objv);
    }
    UseFrameArguments(a, objc, objv);
    NextSearchResult r;
    if (!FindNext(obj, interp, a, a->cls, methodName, r, true)) {
        return TCL_OK;
    }
    return RunNext(rs, interp, a, r.cls, r.cmd, nullptr, objc, objv);
}

} // namespace

/* `next` in Tcl's non-recursive engine.  An object without filters and
 * mixins continues with the next class's method; a scripted one or a
 * forwarder runs unnested, everything else as NextCall does. */
int NextObjCmdNR(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    EkvarRuntimeState *rs = State(interp);
    CallStackEntry *a = rs->top;
    if (a->self == nullptr || a->cmdPtr == nullptr) [[unlikely]] {
        return NextErrors(interp, a);
    }
    EkvarObject *obj = a->self;
    constexpr unsigned short kOrders = OBJ_HAS_FILTER_ORDER | OBJ_HAS_MIXIN_ORDER;
    constexpr unsigned short kCurrent = OBJ_FILTER_ORDER_CURRENT | OBJ_MIXIN_ORDER_CURRENT;
    if ((obj->flags & (kOrders | kCurrent)) != kCurrent || obj->mixinStack != nullptr ||
        obj->filterStack != nullptr) [[unlikely]] {
        return NextWithOrders(rs, interp, a, objc, objv);
    }
    UseFrameArguments(a, objc, objv);
    Tcl_Command cmd = nullptr;
    ClassList *found = NextClassMethod(obj, a->cls, OrderPosition(a), tcl::CommandKey(a->cmdPtr), &cmd);
    if (found == nullptr) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    return RunNext(rs, interp, a, found->cls, cmd, found, objc, objv);
}

} // namespace ekvar

extern "C" int EkvarNextObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    using namespace ekvar;
    CallStackEntry *a = State(interp)->top;
    if (a->self == nullptr || a->cmdPtr == nullptr) {
        return NextErrors(interp, a);
    }
    return NextCall(a->self, interp, a->cls, Tcl_GetCommandName(interp, a->cmdPtr), objc, objv, true);
}

namespace ekvar {

/* The built-in method __next: next on behalf of the receiver. */
int NextMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = Receiver(cd);
    if (obj == nullptr) {
        return EkvarObjErrType(interp, objv[0], "Object");
    }
    EkvarRuntimeState *rs = State(interp);
    for (CallStackEntry *e = rs->top; e > rs->stack; e--) {
        if (e->self == obj) {
            if (e->cmdPtr == nullptr) {
                return EkvarErrMsg(interp, "next: no executing proc", TCL_STATIC);
            }
            /* The method's own words, with its name in the first slot. */
            return NextCall(obj, interp, e->cls, Tcl_GetCommandName(interp, e->cmdPtr), objc, objv, false);
        }
    }
    return EkvarVarErrMsg(interp, "__next: can't find object ", ObjectName(obj), nullptr);
}

Tcl_Obj *DescribeMethod(Tcl_Interp *interp, const char *methodName, EkvarObject *obj, EkvarClass *cl,
                        Tcl_Command cmd)
{
    EkvarRuntimeState *rs = State(interp);
    GlobalNameIndex kind;
    if (tcl::ProcOfCommand(cmd) != nullptr) {
        kind = cl ? NAME_INSTPROC : NAME_PROC;
    } else if (IsForwarder(cmd)) {
        kind = cl ? NAME_INSTFORWARD : NAME_FORWARD;
    } else if (IsParameterAccessor(cmd)) {
        kind = cl ? NAME_INSTPARAMETERCMD : NAME_PARAMETERCMD;
    } else {
        kind = cl ? NAME_INSTCMD : NAME_CMD;
    }
    EkvarObject *ownerRecord = cl ? static_cast<EkvarObject *>(cl) : obj;
    Tcl_Obj *owner = (ownerRecord && ownerRecord->nameObj) ? ownerRecord->nameObj : GlobalName(rs, NAME_EMPTY);
    Tcl_Obj *words[3] = {owner, GlobalName(rs, kind), Tcl_NewStringObj(methodName, -1)};
    return Tcl_NewListObj(3, words);
}

/* The description of a method command, its owner found from its namespace. */
Tcl_Obj *MethodHandle(Tcl_Interp *interp, const char *methodName, Tcl_Command cmd)
{
    EkvarClass *cl = ClassOwningCommand(interp, cmd);
    EkvarObject *obj = cl ? nullptr : FindObjectByName(interp, CommandNamespaceName(cmd));
    return DescribeMethod(interp, methodName, obj, cl, cmd);
}

namespace {

/* A destroyed object or class that a frame still refers to has no name. */
Tcl_Obj *NameOrEmpty(Tcl_Interp *interp, EkvarObject *obj)
{
    return (obj && obj->nameObj) ? obj->nameObj : GlobalName(interp, NAME_EMPTY);
}

/* The class implementing the method that started the chain. */
EkvarClass *CalledClass(Tcl_Interp *interp, EkvarObject *obj)
{
    CallStackEntry *top = State(interp)->top;
    const char *name = nullptr;
    switch (top->frameType) {
    case FRAME_METHOD:
        return CurrentClass(interp);
    case FRAME_FILTER:
        name = top->filterStackEntry ? Tcl_GetString(top->filterStackEntry->calledProc) : nullptr;
        break;
    case FRAME_MIXIN:
        name = obj->mixinStack ? CurrentMethodName(interp) : nullptr;
        break;
    default:
        break;
    }
    if (name == nullptr || name[0] == '\0' || LookupMethodInNamespace(name, obj->ns) != nullptr) {
        return nullptr;
    }
    Tcl_Command cmd = nullptr;
    return SearchMethodInPrecedence(obj->cls, name, &cmd);
}

int FilterRegistration(Tcl_Interp *interp, EkvarObject *obj)
{
    Tcl_Command filter = CurrentMethodCommand(interp);
    EkvarRuntimeState *rs = State(interp);
    Tcl_Obj *owner = nullptr;
    GlobalNameIndex kind = NAME_FILTER;
    if (obj->extras != nullptr && CmdListFind(obj->extras->filters, filter) != nullptr) {
        owner = obj->nameObj;
    } else {
        for (ClassList *c = ComputePrecedence(obj->cls); c != nullptr; c = c->next) {
            if (c->cls->classExtras != nullptr && CmdListFind(c->cls->classExtras->instfilters, filter) != nullptr) {
                owner = c->cls->nameObj;
                kind = NAME_INSTFILTER;
                break;
            }
        }
    }
    if (owner != nullptr && filter != nullptr) {
        Tcl_Obj *words[3] = {owner, GlobalName(rs, kind), Tcl_NewStringObj(Tcl_GetCommandName(interp, filter), -1)};
        Tcl_SetObjResult(interp, Tcl_NewListObj(3, words));
    } else {
        Tcl_ResetResult(interp);
    }
    return TCL_OK;
}

int SelfOption(Tcl_Interp *interp, EkvarObject *obj, const char *option)
{
    EkvarRuntimeState *rs = State(interp);
    if (std::strcmp(option, "proc") == 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(CurrentMethodName(interp), -1));
    } else if (std::strcmp(option, "class") == 0) {
        Tcl_SetObjResult(interp, NameOrEmpty(interp, CurrentClass(interp)));
    } else if (std::strcmp(option, "activelevel") == 0) {
        Tcl_SetObjResult(interp, LevelValueOf(interp, 1));
    } else if (std::strcmp(option, "args") == 0) {
        Tcl_CallFrame *frame = rs->top->currentFramePtr;
        Tcl_Obj *args = (frame && tcl::FrameObjv(frame)) ? Tcl_NewListObj(tcl::FrameObjc(frame) - 1, tcl::FrameObjv(frame) + 1) : Tcl_NewObj();
        Tcl_SetObjResult(interp, args);
    } else if (std::strcmp(option, "calledproc") == 0) {
        CallStackEntry *f = FindFilterFrame(interp);
        if (f == nullptr || f->filterStackEntry == nullptr) {
            return EkvarVarErrMsg(interp, "self calledproc called from outside of a filter", nullptr);
        }
        Tcl_SetObjResult(interp, f->filterStackEntry->calledProc);
    } else if (std::strcmp(option, "calledclass") == 0) {
        Tcl_SetObjResult(interp, NameOrEmpty(interp, CalledClass(interp, obj)));
    } else if (std::strcmp(option, "callingproc") == 0) {
        CallStackEntry *e = FindCallerFrame(interp, 1);
        const char *name = (e && e->cmdPtr) ? Tcl_GetCommandName(interp, e->cmdPtr) : "";
        Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
    } else if (std::strcmp(option, "callingclass") == 0) {
        CallStackEntry *e = FindCallerFrame(interp, 1);
        Tcl_SetObjResult(interp, NameOrEmpty(interp, e ? e->cls : nullptr));
    } else if (std::strcmp(option, "callinglevel") == 0) {
        Tcl_SetObjResult(interp, LevelValueOf(interp, 0));
    } else if (std::strcmp(option, "callingobject") == 0) {
        CallStackEntry *e = FindCallerFrame(interp, 1);
        Tcl_SetObjResult(interp, NameOrEmpty(interp, e ? e->self : nullptr));
    } else if (std::strcmp(option, "filterreg") == 0) {
        if (FindFilterFrame(interp) == nullptr) {
            return EkvarVarErrMsg(interp, "self filterreg called from outside of a filter", nullptr);
        }
        return FilterRegistration(interp, obj);
    } else if (std::strcmp(option, "isnextcall") == 0) {
        CallStackEntry *below = rs->top - 1;
        Tcl_SetObjResult(interp, Tcl_NewBooleanObj(below > rs->stack && (below->callType & CALL_NEXT)));
    } else if (std::strcmp(option, "next") == 0) {
        Tcl_Command current = CurrentMethodCommand(interp);
        Tcl_ResetResult(interp);
        if (current != nullptr) {
            NextSearchResult r;
            NextSearchMethod(obj, interp, rs->top, rs->top->cls, Tcl_GetCommandName(interp, current), &r);
            if (r.cmd != nullptr) {
                Tcl_SetObjResult(interp, DescribeMethod(interp, r.methodName, obj, r.cls, r.cmd));
            }
        }
    } else {
        return EkvarVarErrMsg(interp, "unknown option '", option, "' for self", nullptr);
    }
    return TCL_OK;
}

} // namespace

int SelfObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc > 2) {
        return EkvarVarErrMsg(interp, "wrong # of args for self", nullptr);
    }
    EkvarObject *obj = CurrentSelf(interp);
    const char *option = objc == 2 ? Tcl_GetString(objv[1]) : nullptr;
    if (obj == nullptr || obj->nameObj == nullptr) {
        if (option != nullptr && std::strcmp(option, "callinglevel") == 0) {
            Tcl_SetObjResult(interp, Tcl_NewIntObj(1));
            return TCL_OK;
        }
        return EkvarVarErrMsg(interp, "self: no current object", nullptr);
    }
    if (option == nullptr) {
        Tcl_SetObjResult(interp, obj->nameObj);
        return TCL_OK;
    }
    return SelfOption(interp, obj, option);
}

EkvarObject *ReceiverOfMy(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        EkvarObjErrArgCnt(interp, objv[0], "method ?args?");
        return nullptr;
    }
    EkvarObject *obj = CurrentSelf(interp);
    if (obj == nullptr) {
        EkvarVarErrMsg(interp, "Cannot resolve 'self', probably called outside the context of an Ekvar Object",
                       nullptr);
    }
    return obj;
}

int MyObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ReceiverOfMy(interp, objc, objv);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    return InvokeMethodByName(obj, interp, objv[1], objc, objv + 2, 0);
}

int InitProcNSObjCmd(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    EkvarRuntimeState *rs = State(interp);
    if (rs->top > rs->stack && rs->top->currentFramePtr == nullptr) {
        rs->top->currentFramePtr = tcl::CurrentVarFrame(interp);
    }
    return TCL_OK;
}

int QualifyObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        return EkvarVarErrMsg(interp, "wrong # of args for __qualify", nullptr);
    }
    Tcl_SetObjResult(interp, QualifyName(interp, objv[1]));
    return TCL_OK;
}

} // namespace ekvar
