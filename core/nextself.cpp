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
#include "lookup.h"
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

/* Defined below; only this file uses them.  The search for the next method
 * is inline in next itself. */
static Tcl_Obj *DescribeMethod(Tcl_Interp *interp, const char *methodName, EkvarObject *obj,
                               EkvarClass *cl, Tcl_Command cmd);
[[gnu::always_inline]] static inline void NextSearchMethod(EkvarObject *obj, Tcl_Interp *interp,
                                                           CallStackEntry *activation, EkvarClass *cls,
                                                           const char *methodName, NextSearchResult *result);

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

inline void NextSearchMethod(EkvarObject *obj, Tcl_Interp *interp, CallStackEntry *activation,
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
    if ((obj->flags & OBJ_FILTER_ORDER_CURRENT) && FilterStackOf(obj) != nullptr &&
        obj->extras->filterStack->currentCmd != nullptr) {
        if (CmdList *filter = FilterSearch(interp, obj)) {
            r->cmd = filter->cmdPtr;
            r->filterName.reset(FilterNameValue(filter));
            r->methodName = StringOf(r->filterName);
            r->cls = ClassOwningCommand(interp, r->cmd);
            r->isFilterEntry = true;
            r->chainPosition = r->cmd;
        } else if (activation->frameType == FRAME_FILTER) {
            r->filterName.reset(obj->extras->filterStack->calledProc);
            r->methodName = StringOf(r->filterName);
            r->endOfFilterChain = true;
            chainEnded = true;
            r->cls = nullptr;
        }
    }

    if (r->cmd == nullptr && (obj->flags & OBJ_MIXIN_ORDER_CURRENT) && MixinStackOf(obj) != nullptr) {
        Tcl_Command position = nullptr;
        EkvarClass *mixin = nullptr;
        Tcl_Command found = MixinSearch(interp, obj, r->methodName, obj->extras->mixinStack->currentCmd, &mixin, &position);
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
    if (r->cmd == nullptr && chainEnded && NamespaceOf(obj) != nullptr) {
        r->cmd = LookupMethodInNamespace(hashedName, NamespaceOf(obj));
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
    if (MixinStackOf(obj) != nullptr) {
        if (a->frameType == FRAME_MIXIN) {
            a->frameType = FRAME_MIXIN | FRAME_INACTIVE;
        }
        if (r.isMixinEntry) {
            frameType = FRAME_MIXIN;
            obj->extras->mixinStack->currentCmd = r.chainPosition;
        }
    }
    if (FilterStackOf(obj) != nullptr) {
        if (a->frameType == FRAME_FILTER) {
            a->frameType = FRAME_FILTER | FRAME_INACTIVE;
        }
        if (r.isFilterEntry) {
            frameType = FRAME_FILTER;
            obj->extras->filterStack->currentCmd = r.chainPosition;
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

/* Whether the calling entry belongs to the execution context that runs now.
 * A coroutine whose own command is next (`coroutine c next` in a method)
 * continues an entry of its creator, which goes on without it when the
 * coroutine yields: such a next runs nested, so that it cannot yield. */
inline bool InContextOf(Tcl_Interp *interp, const CallStackEntry *a)
{
    return a->context == tcl::ExecutionContext(interp);
}

/* Looks for the next method; false when there is none (the result is then
 * empty).  A scripted method found sets the result itself. */
bool FindNext(EkvarRuntimeState *rs, EkvarObject *obj, Tcl_Interp *interp, CallStackEntry *a, EkvarClass *cl,
              const char *methodName, NextSearchResult &r)
{
    NextSearchMethod(obj, interp, a, cl, methodName, &r);
    if (r.proc == nullptr || r.proc != rs->objInterpProc) {
        Tcl_ResetResult(interp);
    }
    if (r.proc == nullptr) {
        if (r.endOfFilterChain) {
            rs->unknownPending = 1;
        }
        return false;
    }
    return true;
}

/* How the method that next found runs. */
enum class NextKind { scripted, forwarder, general };

/* The end of a next; data: the runtime state, the class found (held, or
 * NULL).  A scripted method's or forwarder's entry is on top; a method of
 * another kind has popped its own.  The calling entry is then the one on
 * top: a coroutine that suspended both may have put them back elsewhere. */
template <NextKind kind> int NextFinishNR(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    EkvarRuntimeState *rs = static_cast<EkvarRuntimeState *>(data[0]);
    EkvarClass *cl = static_cast<EkvarClass *>(data[1]);
    if (kind == NextKind::scripted) {
        result = FinishUnnestedMethod(rs, interp, result);
    } else if (kind == NextKind::forwarder) {
        PopMethodFrame(rs, interp);
    }
    LeaveNext(rs->top);
    if (cl != nullptr) {
        ReleaseObjectRecord(cl);
    }
    return result;
}

[[gnu::cold]] int NextErrors(Tcl_Interp *interp, CallStackEntry *a)
{
    if (a->self == nullptr) {
        return EkvarVarErrMsg(interp, "next: can't find self", nullptr);
    }
    return EkvarErrMsg(interp, "next: no executing proc", TCL_STATIC);
}

/* A method that next found, for the object obj, with the calling entry a. */
struct NextTarget {
    EkvarObject *obj;
    CallStackEntry *a;
    EkvarClass *cls;
    Tcl_Command cmd;
    ClassList *position; /* cls's node in obj's precedence order, or NULL */
    unsigned short frameType;
};

/* Runs a method found that is not a plain scripted one, after the marks on
 * the calling entry: a forwarder or a method of another kind. */
[[gnu::noinline]] int StartOtherNext(EkvarRuntimeState *rs, Tcl_Interp *interp, const NextTarget &t, int objc,
                                     Tcl_Obj *const objv[])
{
    EkvarObject *obj = t.obj;
    /* A scripted method sets the result itself. */
    Tcl_ResetResult(interp);
    if (CanForwardUnnested(rs, obj, t.cmd)) {
        tcl::AddCallback(interp, NextFinishNR<NextKind::forwarder>, rs, t.cls, nullptr, nullptr);
        PushMethodFrameUnchecked(rs, interp, obj, t.cls, t.cmd, t.frameType, t.position);
        rs->destroyedDuringCall = 0;
        return StartForwarder(interp, obj, t.cmd, objc, objv);
    }
    tcl::AddCallback(interp, NextFinishNR<NextKind::general>, rs, t.cls, nullptr, nullptr);
    return StartGeneralMethod(rs, interp, obj, t.cls, t.cmd, t.frameType, t.position, objc, objv);
}

/* Runs the method found, after the marks on the calling entry: unnested,
 * with NextFinishNR scheduled first.  Inline in every caller, so that the
 * commonest next, to a scripted method, makes no call of its own. */
[[gnu::always_inline]] inline int StartNextNow(EkvarRuntimeState *rs, Tcl_Interp *interp, const NextTarget &t,
                                               int objc, Tcl_Obj *const objv[])
{
    if (objc > 1 && std::strcmp(Tcl_GetString(objv[1]), "--noArgs") == 0) {
        objc = 1;
    }
    t.a->callType |= CALL_NEXT;
    rs->unknownPending = 0;
    if (t.cls != nullptr) {
        t.cls->refCount++;
    }
    if (CanRunUnnested(rs, t.obj, t.cmd)) [[likely]] {
        tcl::AddCallback(interp, NextFinishNR<NextKind::scripted>, rs, t.cls, nullptr, nullptr);
        return StartUnnestedMethod(rs, interp, t.obj, t.cls, t.cmd, objc, objv, t.position, t.frameType);
    }
    return StartOtherNext(rs, interp, t, objc, objv);
}

/* A next whose calling entry belongs to another execution context runs
 * nested: the engine to its end. */
int NestedNextNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    return StartNextNow(State(interp), interp, *static_cast<NextTarget *>(cd), objc, objv);
}

[[gnu::cold, gnu::noinline]] int RunNestedNext(Tcl_Interp *interp, const NextTarget &t, int objc,
                                               Tcl_Obj *const objv[])
{
    NextTarget copy = t;
    return Tcl_NRCallObjProc(interp, NestedNextNR, &copy, objc, objv);
}

/* Calls the method that follows the entry a's; objv[0] stands for the
 * method's name. */
[[gnu::always_inline]] inline int RunNext(EkvarRuntimeState *rs, Tcl_Interp *interp, const NextTarget &t, int objc,
                                          Tcl_Obj *const objv[])
{
    if (!InContextOf(interp, t.a)) [[unlikely]] {
        return RunNestedNext(interp, t, objc, objv);
    }
    return StartNextNow(rs, interp, t, objc, objv);
}

/* next for obj with the calling entry a, the class and the name of the
 * method that calls it: along the chains of filters and mixins, the
 * per-object procs and the classes. */
int NextAlongChains(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, CallStackEntry *a, EkvarClass *cl,
                    const char *methodName, int objc, Tcl_Obj *const objv[])
{
    NextSearchResult r;
    if (!FindNext(rs, obj, interp, a, cl, methodName, r)) {
        return TCL_OK;
    }
    if (CStackExhausted(rs)) [[unlikely]] {
        return CallStackOverflow(interp);
    }
    unsigned short frameType = EnterNextInChain(obj, a, r);
    return RunNext(rs, interp, {obj, a, r.cls, r.cmd, nullptr, frameType}, objc, objv);
}

} // namespace

int NextOfSkippedFilter(EkvarRuntimeState *rs, Tcl_Interp *interp, const char *methodName, int objc,
                        Tcl_Obj *const objv[])
{
    CallStackEntry *a = rs->top;
    return NextAlongChains(rs, interp, a->self, a, a->cls, methodName, objc, objv);
}

/* `next` in Tcl's non-recursive engine.  An object without filters and
 * mixins continues with the next class's method, found from the calling
 * entry's position in the precedence order. */
int NextObjCmdNR(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    EkvarRuntimeState *rs = State(interp);
    CallStackEntry *a = rs->top;
    if (a->self == nullptr || a->cmdPtr == nullptr) [[unlikely]] {
        return NextErrors(interp, a);
    }
    EkvarObject *obj = a->self;
    UseFrameArguments(a, objc, objv);
    constexpr unsigned short kOrders = OBJ_HAS_FILTER_ORDER | OBJ_HAS_MIXIN_ORDER;
    constexpr unsigned short kCurrent = OBJ_FILTER_ORDER_CURRENT | OBJ_MIXIN_ORDER_CURRENT;
    if ((obj->flags & (kOrders | kCurrent)) != kCurrent || HasActiveChains(obj)) [[unlikely]] {
        return NextAlongChains(rs, interp, obj, a, a->cls, tcl::CommandName(a->cmdPtr), objc, objv);
    }
    Tcl_Command cmd = nullptr;
    ClassList *found = NextClassMethod(obj, a->cls, OrderPosition(a), tcl::CommandKey(a->cmdPtr), &cmd);
    if (found == nullptr) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    return RunNext(rs, interp, {obj, a, found->cls, cmd, found, FRAME_METHOD}, objc, objv);
}

} // namespace ekvar

extern "C" int EkvarNextObjCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return Tcl_NRCallObjProc(interp, ekvar::NextObjCmdNR, cd, objc, objv);
}

namespace ekvar {

/* The built-in method __next: next on behalf of the receiver, from its
 * topmost method, with the method's own words. */
int NextMethodNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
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
            return NextAlongChains(rs, interp, obj, rs->top, e->cls, tcl::CommandName(e->cmdPtr), objc, objv);
        }
    }
    return EkvarVarErrMsg(interp, "__next: can't find object ", ObjectName(obj), nullptr);
}

int NextMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return Tcl_NRCallObjProc(interp, NextMethodNR, cd, objc, objv);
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
        name = MixinStackOf(obj) ? CurrentMethodName(interp) : nullptr;
        break;
    default:
        break;
    }
    if (name == nullptr || name[0] == '\0' || LookupMethodInNamespace(name, NamespaceOf(obj)) != nullptr) {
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
