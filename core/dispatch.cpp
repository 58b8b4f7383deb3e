/*
 * dispatch.cpp --
 *
 *	Method dispatch: the command procedure of every object, the choice of
 *	the command that implements a method right now (filter, mixin,
 *	per-object proc, or a method along the precedence order), the unknown
 *	handling, the entry points that call methods from code, and the
 *	exported operations that add and remove methods written in C.  There is
 *	one engine, inside Tcl's non-recursive evaluation: the entries that C
 *	code calls nested run it to its end.
 */

#include <algorithm>

#include "dispatch.h"
#include "assertions.h"
#include "callstack.h"
#include "errors.h"
#include "filters.h"
#include "forward.h"
#include "state.h"
#include "instvars.h"
#include "invoke.h"
#include "methods.h"
#include "mixins.h"
#include "nextself.h"
#include "objref.h"
#include "pool.h"
#include "procs.h"
#include "values.h"
#include "lookup.h"
#include "methodcache.h"
#include "boundary.h"
#include "records.h"
#include "tclinternals.h"

namespace ekvar {

namespace {

/* The method chosen for one dispatch. */
struct Choice {
    Tcl_Command cmd = nullptr;
    EkvarClass *cls = nullptr;
    ClassList *position = nullptr; /* cls's node in the object's precedence order */
    unsigned short frameType = FRAME_METHOD;
    const char *callName = nullptr; /* the method's name; a chosen filter's own */
    ObjRef filterName;              /* name of a chosen filter, held across the call */
    bool filterPushed = false;      /* the dispatch pushed a filter chain entry */
    bool mixinPushed = false;       /* ... and a mixin chain entry */
};

bool FiltersApply(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, int flags)
{
    constexpr unsigned short kFilters = OBJ_FILTER_ORDER_CURRENT | OBJ_HAS_FILTER_ORDER;
    if ((obj->flags & kFilters) != kFilters || !rs->filtersEnabled || (flags & DISPATCH_NO_FILTERS) ||
        rs->guardCount != 0) {
        return false;
    }
    /* A filter calling a method of its own object does not filter it again. */
    return !(rs->top->frameType == FRAME_FILTER && CurrentSelf(interp) == obj);
}

} // namespace

namespace {

/* Pops the chain entries the dispatch pushed, unless the object's teardown
 * took them already. */
inline void PopDispatchChains(EkvarObject *obj, bool filterPushed, bool mixinPushed)
{
    if (!(obj->flags & OBJ_TORN_DOWN)) {
        if (mixinPushed) {
            PopMixinChain(obj);
        }
        if (filterPushed) {
            PopFilterChain(obj);
        }
    }
}

void UpdateOrders(Tcl_Interp *interp, EkvarObject *obj)
{
    EnsureFilterOrder(interp, obj);
    EnsureMixinOrder(interp, obj);
}

/* The per-object proc or the method along the precedence order; *position
 * is its class's node in the order (NULL for a per-object proc).  Inline:
 * the plain call's way keeps what it finds in registers. */
[[gnu::always_inline]] inline Tcl_Command FindOwnOrInherited(EkvarObject *obj, const char *name,
                                                            ClassList **position)
{
    tcl::HashedName methodName = tcl::HashName(name);
    Tcl_Command cmd = LookupMethodInNamespace(methodName, NamespaceOf(obj));
    *position = nullptr;
    if (cmd == nullptr && obj->cls != nullptr) {
        *position = FindMethodInPrecedence(obj->cls, methodName, &cmd);
    }
    return cmd;
}

/* The same, into a choice. */
void SearchOwnAndInherited(EkvarObject *obj, const char *name, Choice &choice)
{
    choice.cmd = FindOwnOrInherited(obj, name, &choice.position);
    choice.cls = choice.position ? choice.position->cls : nullptr;
}

/* The first filter of the object's chain, with a chain entry pushed for it. */
void ChooseFilter(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *method, Choice &choice)
{
    PushFilterChain(obj, method);
    CmdList *filter = FilterSearch(interp, obj);
    if (filter == nullptr) {
        PopFilterChain(obj);
        return;
    }
    choice.cmd = filter->cmdPtr;
    choice.filterPushed = true;
    obj->extras->filterStack->currentCmd = choice.cmd;
    choice.frameType = FRAME_FILTER;
    choice.cls = ClassOwningCommand(interp, choice.cmd);
    choice.filterName.reset(FilterNameValue(filter));
    choice.callName = StringOf(choice.filterName);
}

/* With a mixin order, a chain entry; the first mixin that has the method,
 * unless a filter was chosen. */
void ChooseMixin(Tcl_Interp *interp, EkvarObject *obj, const char *methodName, Choice &choice)
{
    PushMixinChain(obj);
    choice.mixinPushed = true;
    if (choice.cmd != nullptr) {
        return;
    }
    Tcl_Command position = nullptr;
    EkvarClass *mixin = nullptr;
    choice.cmd = MixinSearch(interp, obj, methodName, nullptr, &mixin, &position);
    if (choice.cmd != nullptr) {
        choice.cls = mixin;
        choice.frameType = FRAME_MIXIN;
        obj->extras->mixinStack->currentCmd = position;
    } else {
        PopMixinChain(obj);
        choice.mixinPushed = false;
    }
}

/* Chooses the command that implements the method now: a filter, a mixin's
 * method, the per-object proc or a method along the precedence order, with
 * the chain entries the choice needs pushed.  The caller brought the
 * object's orders up to date.  Guards may run scripts; the caller holds the
 * object's record. */
void ChooseMethod(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *method, int flags,
                  Choice &choice)
{
    const char *methodName = StringOf(method);
    choice.callName = methodName;
    if (FiltersApply(rs, interp, obj, flags)) {
        ChooseFilter(interp, obj, method, choice);
    }
    constexpr unsigned short kMixins = OBJ_MIXIN_ORDER_CURRENT | OBJ_HAS_MIXIN_ORDER;
    if ((obj->flags & kMixins) == kMixins) {
        ChooseMixin(interp, obj, methodName, choice);
    }
    if (choice.cmd == nullptr) {
        SearchOwnAndInherited(obj, methodName, choice);
    }
}

} // namespace

/*
 * Whether dispatching the method to the object now would run a scripted
 * method with no effect at all: a proc of the formal arguments "args" alone
 * and an empty body, without non-positional arguments, reached without
 * filters or mixins, with no checks, traces or limits to see the call and
 * room on both call stacks.  The creation protocol skips such calls (every
 * class that defines no init of its own reaches the empty default).
 */
bool DispatchWouldDoNothing(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *method)
{
    EkvarRuntimeState *rs = State(interp);
    UpdateOrders(interp, obj);
    if (obj->interp == nullptr || (obj->flags & (OBJ_HAS_MIXIN_ORDER | OBJ_DESTROY_STARTED)) ||
        FiltersApply(rs, interp, obj, 0) || CheckOptions(obj) != 0 || rs->unknownPending ||
        rs->top >= &rs->stack[CALL_STACK_SIZE - 1]) {
        return false;
    }
    const char *methodName = Tcl_GetString(method);
    Choice choice;
    SearchOwnAndInherited(obj, methodName, choice);
    if (choice.cmd == nullptr || tcl::CommandObjProc(choice.cmd) != rs->objInterpProc ||
        tcl::CallWouldBeObserved(interp, choice.cmd)) {
        return false;
    }
    /* A method with non-positional arguments has their parsing line in its
     * stored body, so an empty body also means there are none: no need to
     * look the method up in the table of its class, which Object has. */
    Proc *proc = static_cast<Proc *>(tcl::CommandObjClientData(choice.cmd));
    return tcl::ProcTakesOnlyArgs(proc) && IsEmptyMethodBody(tcl::ProcBody(proc));
}

namespace {

/* A flag of the engine's own, beside the exported ones: objv[0] of the call
 * is not the object's name (a call through my). */
constexpr int DISPATCH_UNNAMED = 0x100;

/* What a dispatch holds during its method: the object's record and name,
 * and the class's (when there is one).  Answers the class's name.  A
 * dispatch that took the object's holds already (objectHeld) hands them
 * on. */
inline Tcl_Obj *HoldUntilFinished(EkvarObject *obj, EkvarClass *cl, bool objectHeld = false)
{
    if (!objectHeld) {
        obj->refCount++;
        Tcl_IncrRefCount(obj->nameObj);
    }
    if (cl == nullptr) {
        return nullptr;
    }
    cl->refCount++;
    if (cl->nameObj != nullptr) {
        Tcl_IncrRefCount(cl->nameObj);
    }
    return cl->nameObj;
}

/* Gives back what HoldUntilFinished took. */
[[gnu::always_inline]] inline void ReleaseDispatchHolds(EkvarObject *obj, EkvarClass *cl, Tcl_Obj *name,
                                                        Tcl_Obj *className)
{
    if (className != nullptr) {
        Tcl_DecrRefCount(className);
    }
    if (cl != nullptr) {
        ReleaseObjectRecord(cl);
    }
    Tcl_DecrRefCount(name);
    ReleaseObjectRecord(obj);
}

/* ReleaseDispatchHolds once what ran after the method has finished.  data:
 * the object, the class, their names. */
int ReleaseHoldsNR(ClientData data[], Tcl_Interp *, int result) noexcept
{
    ReleaseDispatchHolds(static_cast<EkvarObject *>(data[0]), static_cast<EkvarClass *>(data[1]),
                         static_cast<Tcl_Obj *>(data[2]), static_cast<Tcl_Obj *>(data[3]));
    return result;
}

/* Pops the chain entries a dispatch pushed, after its unknown handling.
 * data: the object, whether a filter and a mixin chain entry were pushed. */
int PopChainsNR(ClientData data[], Tcl_Interp *, int result) noexcept
{
    PopDispatchChains(static_cast<EkvarObject *>(data[0]), data[1] != nullptr, data[2] != nullptr);
    return result;
}

int DispatchNR(EkvarRuntimeState *rs, EkvarObject *obj, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
               int flags) noexcept;

/*
 * The unknown handling: the method `unknown` of the object with the words
 * {object unknown method args}, kept until it has finished, or
 * the error that no method can take the call.  `head` names the receiver
 * in the error.
 */
int UnknownNR(EkvarRuntimeState *rs, EkvarObject *obj, Tcl_Obj *name, Tcl_Obj *head, Tcl_Interp *interp, int objc,
              Tcl_Obj *const objv[], int flags, const char *callName)
{
    rs->unknownPending = 0;
    Tcl_Obj *unknownName = GlobalName(rs, NAME_UNKNOWN);
    if (IsClass(obj) && (flags & DISPATCH_IN_UNKNOWN)) {
        Tcl_AppendResult(interp, Tcl_GetString(head), ": unable to dispatch method '", callName, "'", nullptr);
        return SetErrorKind(interp, "METHOD", callName);
    }
    if (objv[1] == unknownName) {
        const char *original = objc > 2 ? Tcl_GetString(objv[2]) : "";
        Tcl_AppendResult(interp, Tcl_GetString(head), ": unable to dispatch method '", original, "'", nullptr);
        return SetErrorKind(interp, "METHOD", original);
    }
    if (obj->nameObj == nullptr) {
        return DestroyedReceiver(interp, objv[1]);
    }
    ObjVector given(objc + 1);
    given[0] = name;
    given[1] = unknownName;
    std::copy(objv + 1, objv + objc, given.data() + 2);
    Tcl_Obj **words = KeepWordsNR(interp, objc + 1, given.data());
    return DispatchNR(rs, obj, interp, objc + 1, words, (flags & ~DISPATCH_UNNAMED) | DISPATCH_IN_UNKNOWN);
}

/*
 * After a dispatch's method: the error trace, or the unknown handling that
 * the method asked for (a next at the end of a filter chain), which runs
 * inside the dispatch's chains; then the chain entries and the holds go.
 * The called name's string is read only for them.
 */
[[gnu::always_inline]] inline int EndDispatch(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj,
                                              EkvarClass *cl, Tcl_Obj *name, Tcl_Obj *className, int objc,
                                              Tcl_Obj *const objv[], int flags, Tcl_Obj *calledName, bool filterPushed,
                                              bool mixinPushed, int result)
{
    if (result == TCL_ERROR) {
        EkvarErrInProc(interp, name, className, Tcl_GetString(calledName));
    } else {
        result = TCL_OK;
        if (rs->unknownPending) [[unlikely]] {
            tcl::AddCallback(interp, ReleaseHoldsNR, obj, cl, name, className);
            if (filterPushed || mixinPushed) {
                tcl::AddCallback(interp, PopChainsNR, obj, reinterpret_cast<ClientData>(filterPushed),
                                 reinterpret_cast<ClientData>(mixinPushed), nullptr);
            }
            return UnknownNR(rs, obj, name, (flags & DISPATCH_UNNAMED) ? name : objv[0], interp, objc, objv, flags,
                             Tcl_GetString(calledName));
        }
    }
    if (filterPushed || mixinPushed) {
        PopDispatchChains(obj, filterPushed, mixinPushed);
    }
    ReleaseDispatchHolds(obj, cl, name, className);
    return result;
}

/* The last word of the callback data of a dispatch: objc, the dispatch
 * flags, and which chain entries the dispatch pushed. */
constexpr intptr_t kFilterPushed = 1;
constexpr intptr_t kMixinPushed = 2;
constexpr int kPushedBits = 2;
constexpr int kFlagBits = 9;

ClientData PackCall(int objc, int flags, bool filterPushed, bool mixinPushed)
{
    intptr_t packed = (static_cast<intptr_t>(objc) << (kPushedBits + kFlagBits)) |
                      (static_cast<intptr_t>(flags) << kPushedBits) | (filterPushed ? kFilterPushed : 0) |
                      (mixinPushed ? kMixinPushed : 0);
    return reinterpret_cast<ClientData>(packed);
}

struct UnpackedCall {
    int objc;
    int flags;
    bool filterPushed;
    bool mixinPushed;
};

inline UnpackedCall UnpackCall(ClientData word)
{
    intptr_t packed = reinterpret_cast<intptr_t>(word);
    return {static_cast<int>(packed >> (kPushedBits + kFlagBits)),
            static_cast<int>((packed >> kPushedBits) & ((1 << kFlagBits) - 1)), (packed & kFilterPushed) != 0,
            (packed & kMixinPushed) != 0};
}

/*
 * The end of a dispatch whose method (a scripted one, or a forwarder) has
 * its entry on top, which names the object and the class, and a chosen
 * filter's name.  data: the object's name (held), the class's name (held
 * or NULL), objv, PackCall's word.
 */
template <bool scripted, bool chains> int DispatchFinishNR(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    EkvarRuntimeState *rs = State(interp);
    EkvarObject *obj = rs->top->self;
    EkvarClass *cl = rs->top->cls;
    Tcl_Obj *filterName = chains ? rs->top->filterName : nullptr;
    if (scripted) {
        result = FinishUnnestedMethod(rs, interp, result);
    } else {
        PopMethodFrame(rs, interp);
    }
    Tcl_Obj *const *objv = static_cast<Tcl_Obj *const *>(data[2]);
    UnpackedCall call = UnpackCall(data[3]);
    if (!chains) {
        return EndDispatch(rs, interp, obj, cl, static_cast<Tcl_Obj *>(data[0]), static_cast<Tcl_Obj *>(data[1]),
                           call.objc, objv, call.flags, objv[1], false, false, result);
    }
    result = EndDispatch(rs, interp, obj, cl, static_cast<Tcl_Obj *>(data[0]), static_cast<Tcl_Obj *>(data[1]),
                         call.objc, objv, call.flags, filterName ? filterName : objv[1], call.filterPushed,
                         call.mixinPushed, result);
    if (filterName != nullptr) {
        Tcl_DecrRefCount(filterName);
    }
    return result;
}

/* The finishing callback of a method with an entry of its own. */
Tcl_NRPostProc *DispatchFinisher(bool scripted, bool chains)
{
    if (chains) {
        return scripted ? DispatchFinishNR<true, true> : DispatchFinishNR<false, true>;
    }
    return scripted ? DispatchFinishNR<true, false> : DispatchFinishNR<false, false>;
}

/* A dispatch in flight whose method has no entry of its own to name the
 * object and the class (a built-in method), or may have none. */
struct GeneralDispatch {
    EkvarObject *obj;
    EkvarClass *cls;
    Tcl_Obj *name;
    Tcl_Obj *className;
    Tcl_Obj *calledName; /* a chosen filter's name (held), or objv[1] */
    bool checkAfter;     /* a built-in method run with invariants checked */
    bool holdsName;      /* calledName is a filter's */
    GeneralDispatch *nextSpare;
};

/* Whether the invariants of the object, checked after a built-in method
 * that left it alive, fail. */
inline bool InvariantsFailAfter(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *method)
{
    return !rs->destroyedDuringCall && (CheckOptions(obj) & (CHECK_INSTINVAR | CHECK_INVAR)) &&
           AssertionCheckInvariants(interp, obj, Tcl_GetString(method), CheckOptions(obj)) != TCL_OK;
}

/* The end of such a dispatch. */
int FinishGeneralDispatch(EkvarRuntimeState *rs, Tcl_Interp *interp, const GeneralDispatch &d,
                          Tcl_Obj *const objv[], ClientData packed, int result)
{
    UnpackedCall call = UnpackCall(packed);
    if (d.checkAfter && InvariantsFailAfter(rs, interp, d.obj, objv[1])) {
        result = TCL_ERROR;
    }
    result = EndDispatch(rs, interp, d.obj, d.cls, d.name, d.className, call.objc, objv, call.flags, d.calledName,
                         call.filterPushed, call.mixinPushed, result);
    if (d.holdsName) {
        Tcl_DecrRefCount(d.calledName);
    }
    return result;
}

/* The same as a callback.  data: the record, objv, PackCall's word. */
int GeneralDispatchFinishNR(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    GeneralDispatch *d = static_cast<GeneralDispatch *>(data[0]);
    GeneralDispatch held = *d;
    SpareRecords<GeneralDispatch>::Give(d);
    return FinishGeneralDispatch(State(interp), interp, held, static_cast<Tcl_Obj *const *>(data[1]), data[2],
                                 result);
}

/* A method that cannot start: its error with the trace line, and what the
 * dispatch took given back. */
[[gnu::cold]] int RefuseStart(Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *className, const Choice &choice)
{
    EkvarErrInProc(interp, obj->nameObj, className, choice.callName);
    PopDispatchChains(obj, choice.filterPushed, choice.mixinPushed);
    ReleaseDispatchHolds(obj, choice.cls, obj->nameObj, className);
    return TCL_ERROR;
}

/* A built-in method (without an entry of its own) that ends when its
 * procedure returns, with the invariants checked around it. */
inline int RunBuiltinAtOnce(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, Tcl_Command cmd, int objc,
                            Tcl_Obj *const objv[])
{
    bool checked = CheckOptions(obj) & (CHECK_INSTINVAR | CHECK_INVAR);
    if (checked && AssertionCheckInvariants(interp, obj, Tcl_GetString(objv[0]), CheckOptions(obj)) != TCL_OK) {
        return TCL_ERROR;
    }
    rs->destroyedDuringCall = 0;
    int result = tcl::CommandObjProc(cmd)(obj, interp, objc, objv);
    return InvariantsFailAfter(rs, interp, obj, objv[0]) ? TCL_ERROR : result;
}

/* Starts a method of any kind but a scripted one or a forwarder, with
 * GeneralDispatchFinishNR scheduled.  A built-in method (which has no
 * entry) runs at once, its checks done here and by the finisher. */
int StartGeneralChoice(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, int objc, Tcl_Obj *const objv[],
                       ClientData packed, Tcl_Obj *className, Choice &choice)
{
    ClientData cd = tcl::CommandObjClientData(choice.cmd);
    bool builtin = cd == nullptr && obj->interp != nullptr;
    if (builtin ? tcl::CommandNreProc(choice.cmd) == nullptr : RunsAtOnce(choice.cmd, obj)) [[likely]] {
        /* A method that calls no method in Tcl's non-recursive engine ends
         * when its procedure returns: the dispatch ends here. */
        Tcl_Obj *name = obj->nameObj; /* held: the method may destroy the object */
        int result = builtin ? RunBuiltinAtOnce(rs, interp, obj, choice.cmd, objc - 1, objv + 1)
                             : RunMethodAtOnce(rs, interp, obj, choice.cls, choice.cmd, choice.frameType,
                                               choice.position, objc - 1, objv + 1);
        UnpackedCall call = UnpackCall(packed);
        return EndDispatch(rs, interp, obj, choice.cls, name, className, objc, objv, call.flags,
                           choice.filterName.get() ? choice.filterName.get() : objv[1], choice.filterPushed,
                           choice.mixinPushed, result);
    }
    if (builtin && (CheckOptions(obj) & (CHECK_INSTINVAR | CHECK_INVAR)) &&
        AssertionCheckInvariants(interp, obj, Tcl_GetString(objv[1]), CheckOptions(obj)) != TCL_OK) {
        return RefuseStart(interp, obj, className, choice);
    }
    /* The method may end at once (a built-in method whose calls ended at
     * once): the dispatch then ends here, else a callback below those the
     * method scheduled ends it. */
    Tcl_Obj *name = obj->nameObj;
    tcl::CallbackMark mark = tcl::MarkCallbacks(interp);
    int result;
    if (builtin) {
        rs->destroyedDuringCall = 0;
        result = CallCommandNR(choice.cmd, obj, interp, objc - 1, objv + 1);
    } else {
        result = StartGeneralMethod(rs, interp, obj, choice.cls, choice.cmd, choice.frameType, choice.position,
                                    objc - 1, objv + 1);
    }
    Tcl_Obj *filterName = choice.filterName.get();
    if (!tcl::CallbacksAddedSince(interp, mark)) {
        /* The method ended at once: so does the dispatch, without a record. */
        if (builtin && InvariantsFailAfter(rs, interp, obj, objv[1])) {
            result = TCL_ERROR;
        }
        UnpackedCall call = UnpackCall(packed);
        return EndDispatch(rs, interp, obj, choice.cls, name, className, objc, objv, call.flags,
                           filterName ? filterName : objv[1], choice.filterPushed, choice.mixinPushed, result);
    }
    GeneralDispatch held = {obj,     choice.cls, name, className, filterName ? filterName : objv[1],
                            builtin, false,      nullptr};
    if (filterName != nullptr) {
        held.holdsName = true;
        Tcl_IncrRefCount(filterName);
    }
    GeneralDispatch *d = SpareRecords<GeneralDispatch>::Take();
    *d = held;
    tcl::AddCallbackAt(interp, mark, GeneralDispatchFinishNR, d, const_cast<Tcl_Obj **>(objv), packed, nullptr);
    return result;
}

/* Schedules the end of the dispatch and starts the chosen method, of any
 * kind; objv begins with the object's name (or my).  Inline in the dispatch
 * through chains, which makes one call fewer so. */
template <bool objectHeld = false>
[[gnu::always_inline]] inline int StartChosenMethod(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj,
                                                    int objc, Tcl_Obj *const objv[], int flags, Choice &choice)
{
    Tcl_ObjCmdProc *proc = tcl::CommandObjProc(choice.cmd);
    bool scripted = proc == rs->objInterpProc && obj->interp != nullptr;
    bool forwarder = !scripted && CanForwardUnnested(rs, obj, choice.cmd);
    Tcl_Obj *className = HoldUntilFinished(obj, choice.cls, objectHeld);
    ClientData packed = PackCall(objc, flags, choice.filterPushed, choice.mixinPushed);
    if (!scripted && !forwarder) {
        return StartGeneralChoice(rs, interp, obj, objc, objv, packed, className, choice);
    }
    if (!CallStackHasRoom(rs)) [[unlikely]] {
        CallStackOverflow(interp);
        return RefuseStart(interp, obj, className, choice);
    }
    bool chains = choice.filterPushed || choice.mixinPushed;
    tcl::AddCallback(interp, DispatchFinisher(scripted, chains), obj->nameObj, className,
                     const_cast<Tcl_Obj **>(objv), packed);
    PushMethodFrameUnchecked(rs, interp, obj, choice.cls, choice.cmd, choice.frameType, choice.position);
    rs->top->callType = (choice.filterPushed ? CALL_PUSHED_FILTER_CHAIN : 0) |
                        (choice.mixinPushed ? CALL_PUSHED_MIXIN_CHAIN : 0);
    if (choice.filterName.get() != nullptr) {
        rs->top->filterName = choice.filterName;
        Tcl_IncrRefCount(rs->top->filterName);
    }
    if (forwarder) {
        rs->destroyedDuringCall = 0;
        return StartForwarder(interp, obj, choice.cmd, objc - 1, objv + 1);
    }
    return StartMethodBody(rs, interp, obj, choice.cmd, objc - 1, objv + 1);
}

/* The same, out of line, for the plain dispatch's choices that are not
 * plain scripted methods; a parameter accessor runs straight. */
[[gnu::noinline]] int StartOtherChoice(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, int objc,
                                       Tcl_Obj *const objv[], int flags, Choice &choice)
{
    int result;
    if (IsParameterAccessor(choice.cmd) &&
        CallAccessorStraight(rs, interp, obj, choice.cmd, choice.cls, objc, objv, &result)) {
        return result;
    }
    return StartChosenMethod(rs, interp, obj, objc, objv, flags, choice);
}

/* The unknown handling of a method that the object does not have. */
[[gnu::noinline]] int DispatchUnknown(EkvarRuntimeState *rs, EkvarObject *obj, Tcl_Interp *interp, int objc,
                                      Tcl_Obj *const objv[], int flags, Choice &choice)
{
    Tcl_Obj *name = obj->nameObj;
    Tcl_Obj *head = (flags & DISPATCH_UNNAMED) ? name : objv[0];
    if (!choice.filterPushed && !choice.mixinPushed) {
        ObjRef holdName(name);
        return UnknownNR(rs, obj, name, head, interp, objc, objv, flags, choice.callName);
    }
    Tcl_Obj *className = HoldUntilFinished(obj, nullptr);
    tcl::AddCallback(interp, ReleaseHoldsNR, obj, nullptr, name, className);
    tcl::AddCallback(interp, PopChainsNR, obj, reinterpret_cast<ClientData>(choice.filterPushed),
                     reinterpret_cast<ClientData>(choice.mixinPushed), nullptr);
    return UnknownNR(rs, obj, name, head, interp, objc, objv, flags, choice.callName);
}

/* A dispatch that may go through filters and mixins, or run something other
 * than a scripted method or forwarder.  Choosing may run guards, which nest. */
[[gnu::noinline]] int DispatchThroughChoice(EkvarRuntimeState *rs, EkvarObject *obj, Tcl_Interp *interp, int objc,
                                            Tcl_Obj *const objv[], int flags)
{
    if (CStackExhausted(rs)) [[unlikely]] {
        return CallStackOverflow(interp);
    }
    /* A guard may destroy or rename the object: its record and name are
     * held, and handed on to the method's dispatch when it still has that
     * name. */
    Tcl_Obj *heldName = obj->nameObj;
    obj->refCount++;
    Tcl_IncrRefCount(heldName);
    Choice choice;
    ChooseMethod(rs, interp, obj, objv[1], flags, choice);
    if (choice.cmd != nullptr && obj->nameObj == heldName) [[likely]] {
        return StartChosenMethod<true>(rs, interp, obj, objc, objv, flags, choice);
    }
    int result;
    if (obj->nameObj == nullptr) {
        /* destroyed by a guard */
        PopDispatchChains(obj, choice.filterPushed, choice.mixinPushed);
        result = DestroyedReceiver(interp, objv[1]);
    } else if (choice.cmd == nullptr) {
        result = DispatchUnknown(rs, obj, interp, objc, objv, flags, choice);
    } else {
        result = StartChosenMethod(rs, interp, obj, objc, objv, flags, choice);
    }
    Tcl_DecrRefCount(heldName);
    ReleaseObjectRecord(obj);
    return result;
}

/*
 * The one way a method is called: inside Tcl's non-recursive engine, so
 * that method calls do not nest C calls (and can yield inside coroutines).
 * objv[0] names the object (with DISPATCH_UNNAMED it is `my`), objv[1] the
 * method.  A plain scripted method of an object without filter and mixin
 * orders takes the shortest way.
 */
[[gnu::always_inline]] inline int DispatchInline(EkvarRuntimeState *rs, EkvarObject *obj, Tcl_Interp *interp,
                                                 int objc, Tcl_Obj *const objv[], int flags)
{
    if (obj->nameObj == nullptr || TearingDown(rs)) [[unlikely]] {
        /* Its command is still found while the last steps of its deletion
         * run scripts (traces of its namespace's variables, say). */
        return TearingDown(rs) ? RefuseDuringTeardown(interp) : DestroyedReceiver(interp, objv[1]);
    }
    UpdateOrders(interp, obj);
    if (!(obj->flags & (OBJ_HAS_FILTER_ORDER | OBJ_HAS_MIXIN_ORDER))) [[likely]] {
        const char *name = StringOf(objv[1]);
        ClassList *position;
        Tcl_Command cmd = FindOwnOrInherited(obj, name, &position);
        EkvarClass *cls = position ? position->cls : nullptr;
        if (cmd != nullptr && CanRunUnnested(rs, obj, cmd)) [[likely]] {
            Tcl_Obj *className = HoldUntilFinished(obj, cls);
            tcl::AddCallback(interp, DispatchFinishNR<true, false>, obj->nameObj, className,
                             const_cast<Tcl_Obj **>(objv), PackCall(objc, flags, false, false));
            PushMethodFrameUnchecked(rs, interp, obj, cls, cmd, FRAME_METHOD, position);
            /* No filter runs it: only preconditions come before the body. */
            if (CheckOptions(obj) & CHECK_PRE) [[unlikely]] {
                return StartBody(rs, interp, obj, cmd, tcl::CommandObjClientData(cmd), objc - 1, objv + 1);
            }
            return StartUnnestedBody(rs, interp, cmd, objc - 1, objv + 1);
        }
        if (cmd != nullptr) {
            if (CStackExhausted(rs)) [[unlikely]] {
                return CallStackOverflow(interp);
            }
            Choice choice;
            choice.cmd = cmd;
            choice.cls = cls;
            choice.position = position;
            choice.callName = name;
            return StartOtherChoice(rs, interp, obj, objc, objv, flags, choice);
        }
    }
    return DispatchThroughChoice(rs, obj, interp, objc, objv, flags);
}

int DispatchNR(EkvarRuntimeState *rs, EkvarObject *obj, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
               int flags) noexcept
{
    return DispatchInline(rs, obj, interp, objc, objv, flags);
}

/* A call of a built-in variable method (set, exists, incr, instvar) that
 * nothing else can take runs straight, without a dispatch; every other
 * call is dispatched. */
[[gnu::always_inline]] inline int DispatchOrCallStraight(EkvarRuntimeState *rs, EkvarObject *obj, Tcl_Interp *interp,
                                                         int objc, Tcl_Obj *const objv[], int flags)
{
    int result;
    if (MayNameVarBuiltin(objv[1]) && CallVarBuiltinStraight(rs, interp, obj, objc, objv, &result)) {
        return result;
    }
    return DispatchInline(rs, obj, interp, objc, objv, flags);
}

} // namespace

int DispatchMethod(EkvarObject *obj, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int flags)
{
    EkvarRuntimeState *rs = State(interp);
    if (CStackExhausted(rs)) [[unlikely]] {
        return CallStackOverflow(interp);
    }
    /* Tcl_NRCallObjProc without its marking callback: a method that ended at
     * once (a built-in one) has nothing left to run. */
    tcl::CallbackMark mark = tcl::MarkCallbacks(interp);
    int result = DispatchNR(rs, obj, interp, objc, objv, flags);
    if (tcl::CallbacksAddedSince(interp, mark)) {
        result = tcl::RunCallbacksToMark(interp, result, mark);
    }
    return result;
}

namespace {
/* An object command called without a method calls defaultmethod. */
[[gnu::cold]] int DispatchDefaultMethod(EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *const objv[])
{
    Tcl_Obj *given[2] = {objv[0], GlobalName(interp, NAME_DEFAULTMETHOD)};
    return DispatchNR(State(interp), obj, interp, 2, KeepWordsNR(interp, 2, given), 0);
}
} // namespace

int ObjectCommandNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    EkvarObject *obj = static_cast<EkvarObject *>(cd);
    if (objc == 1) [[unlikely]] {
        return DispatchDefaultMethod(obj, interp, objv);
    }
    return DispatchOrCallStraight(State(interp), obj, interp, objc, objv, 0);
}

int ObjectCommandProc(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    return Tcl_NRCallObjProc(interp, ObjectCommandNR, cd, objc, objv);
}

/* `my` in Tcl's non-recursive engine. */
int MyObjCmdNR(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    EkvarObject *obj = ReceiverOfMy(interp, objc, objv);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    return DispatchOrCallStraight(State(interp), obj, interp, objc, objv, DISPATCH_UNNAMED);
}

int MyObjCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return Tcl_NRCallObjProc(interp, MyObjCmdNR, cd, objc, objv);
}

[[gnu::cold]] int DestroyedReceiver(Tcl_Interp *interp, Tcl_Obj *method)
{
    return KindError(interp, "DESTROYED", "can't call method '", Tcl_GetString(method), "': the object was destroyed",
                     nullptr);
}

int InvokeMethodByName(EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *method, int objc,
                       Tcl_Obj *const args[], int flags)
{
    if (obj->nameObj == nullptr) [[unlikely]] {
        return DestroyedReceiver(interp, method);
    }
    ObjVector words(objc);
    words[0] = obj->nameObj;
    words[1] = method;
    for (int i = 2; i < objc; i++) {
        words[i] = args[i - 2];
    }
    return DispatchMethod(obj, interp, objc, words.data(), flags);
}

namespace {

/* Words that a call in flight keeps: held from `held` on (the ones before
 * are the caller's to keep), in the record or, when there are many, in an
 * allocation of their own. */
struct KeptWords {
    static constexpr int kInline = 8;
    int count;
    int held;
    Tcl_Obj **words; /* `inlineWords`, or the allocation */
    Tcl_Obj *inlineWords[kInline];

    /* Room for n words, the first `from` of which the caller keeps. */
    Tcl_Obj **Make(int n, int from)
    {
        count = n;
        held = from;
        words = n <= kInline ? inlineWords : static_cast<Tcl_Obj **>(Alloc(n * sizeof(Tcl_Obj *)));
        return words;
    }
    /* Holds the words from `from` on, copied from objv. */
    void Hold(Tcl_Obj *const objv[])
    {
        for (int i = held; i < count; i++) {
            words[i] = objv[i - held];
            Tcl_IncrRefCount(words[i]);
        }
    }
    void Release()
    {
        for (int i = held; i < count; i++) {
            Tcl_DecrRefCount(words[i]);
        }
        if (words != inlineWords) {
            Free(words);
        }
    }
};

/* The words of a method that CallMethodNR called and what runs after it. */
struct CallWords {
    KeptWords kept;
    EkvarRuntimeState *rs;
    Tcl_NRPostProc *then;
    ClientData thenData;
    CallWords *nextSpare;
};

/* The end of a method that CallMethodNR called: its words go, then what
 * runs after it, which reads its data in data[0] alone. */
[[gnu::always_inline]] inline int EndCallFromC(CallWords *call, Tcl_Interp *interp, int result)
{
    call->kept.Release();
    call->rs->callsFromC--;
    ClientData thenData = call->thenData;
    Tcl_NRPostProc *then = call->then;
    SpareRecords<CallWords>::Give(call);
    return then != nullptr ? then(&thenData, interp, result) : result;
}

/* The same as a callback.  data: the call's record. */
int EndCallFromCNR(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    return EndCallFromC(static_cast<CallWords *>(data[0]), interp, result);
}

/* Words kept by KeepWordsNR. */
struct WordsUntilDone {
    KeptWords kept;
    WordsUntilDone *nextSpare;
};

int ReleaseKeptWordsNR(ClientData data[], Tcl_Interp *, int result) noexcept
{
    WordsUntilDone *record = static_cast<WordsUntilDone *>(data[0]);
    record->kept.Release();
    SpareRecords<WordsUntilDone>::Give(record);
    return result;
}

} // namespace

int CallMethodNR(EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *method, int argc, Tcl_Obj *const args[], int flags,
                 Tcl_NRPostProc *then, ClientData thenData)
{
    EkvarRuntimeState *rs = State(interp);
    if (obj->nameObj == nullptr || rs->callsFromC >= CALL_STACK_SIZE) [[unlikely]] {
        int result = obj->nameObj == nullptr ? DestroyedReceiver(interp, method) : CallStackOverflow(interp);
        return then != nullptr ? then(&thenData, interp, result) : result;
    }
    CallWords *call = SpareRecords<CallWords>::Take();
    call->rs = rs;
    call->then = then;
    call->thenData = thenData;
    /* The dispatch holds the object's name; the method's name is one of the
     * prebuilt ones or held by the caller. */
    Tcl_Obj **words = call->kept.Make(argc + 2, 2);
    words[0] = obj->nameObj;
    words[1] = method;
    call->kept.Hold(args);
    rs->callsFromC++;
    tcl::CallbackMark mark = tcl::MarkCallbacks(interp);
    int result = DispatchNR(rs, obj, interp, call->kept.count, call->kept.words, flags);
    if (tcl::CallbacksAddedSince(interp, mark)) {
        tcl::AddCallbackAt(interp, mark, EndCallFromCNR, call, nullptr, nullptr, nullptr);
        return result;
    }
    /* The method ended already (a built-in one): so does the call. */
    return EndCallFromC(call, interp, result);
}

Tcl_Obj **KeepWordsNR(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    WordsUntilDone *record = SpareRecords<WordsUntilDone>::Take();
    record->kept.Make(objc, 0);
    record->kept.Hold(objv);
    tcl::AddCallback(interp, ReleaseKeptWordsNR, record, nullptr, nullptr, nullptr);
    return record->kept.words;
}

/* The built-in `unknown` of classes: `C foo args` creates the object foo. */
int ClassUnknownNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarClass *cl = AsClass(Receiver(cd));
    if (cl == nullptr) {
        return EkvarObjErrType(interp, objv[0], "Class");
    }
    if (objc < 2) {
        return EkvarObjErrArgCnt(interp, objv[0], "message ?args .. args?");
    }
    if (std::strcmp(Tcl_GetString(objv[1]), "create") == 0) {
        return KindError(interp, "METHOD", "error ", ObjectName(cl), ": unable to dispatch '", "create", "'", nullptr);
    }
    return CallMethodNR(cl, interp, GlobalName(interp, NAME_CREATE), objc - 1, objv + 1, 0);
}

int ClassUnknownMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return Tcl_NRCallObjProc(interp, ClassUnknownNR, cd, objc, objv);
}

namespace {
/* A method written in C is a command in the namespace that holds the methods;
 * its full name is put together on the stack (start-up makes a hundred). */
void AddMethodCommand(Tcl_Interp *interp, Tcl_Namespace *ns, const char *name, Tcl_ObjCmdProc *proc,
                      ClientData cd, Tcl_CmdDeleteProc *dp, Tcl_ObjCmdProc *nreProc = nullptr)
{
    if (ns == nullptr || tcl::NamespaceIsDying(ns)) {
        return;
    }
    Tcl_DString full;
    Tcl_DStringInit(&full);
    Tcl_DStringAppend(&full, ns->fullName, -1);
    Tcl_DStringAppend(&full, "::", 2);
    Tcl_DStringAppend(&full, name, -1);
    if (nreProc != nullptr) {
        Tcl_NRCreateCommand(interp, Tcl_DStringValue(&full), proc, nreProc, cd, dp);
    } else {
        Tcl_CreateObjCommand(interp, Tcl_DStringValue(&full), proc, cd, dp);
    }
    Tcl_DStringFree(&full);
}
} // namespace

void AddMethod(Tcl_Interp *interp, EkvarClass *cl, EkvarObject *obj, const char *name, Tcl_ObjCmdProc *proc,
               Tcl_ObjCmdProc *nreProc, ClientData cd, Tcl_CmdDeleteProc *dp)
{
    Tcl_Namespace *ns = cl ? EnsureMethodNamespace(interp, cl) : EnsureObjectNamespace(interp, obj);
    AddMethodCommand(interp, ns, name, proc, cd, dp, nreProc);
}

} // namespace ekvar

using namespace ekvar;

extern "C" {

int EkvarCallMethodWithArgs(ClientData cd, Tcl_Interp *interp, Tcl_Obj *method, Tcl_Obj *arg, int objc,
                            Tcl_Obj *const objv[], int flags)
{
    EkvarObject *obj = static_cast<EkvarObject *>(cd);
    if (obj->nameObj == nullptr) [[unlikely]] {
        return DestroyedReceiver(interp, method);
    }
    ObjVector words(objc + 2);
    words[0] = obj->nameObj;
    words[1] = method;
    if (objc >= 1) {
        words[2] = arg;
    }
    for (int i = 0; i < objc - 1; i++) {
        words[i + 3] = objv[i];
    }
    return DispatchMethod(obj, interp, objc + 2, words.data(), flags);
}

void EkvarAddPMethod(Tcl_Interp *interp, EkvarObject *obj, const char *name, Tcl_ObjCmdProc *proc,
                     ClientData cd, Tcl_CmdDeleteProc *dp)
{
    AddMethodCommand(interp, EnsureObjectNamespace(interp, obj), name, proc, cd, dp);
}

void EkvarAddIMethod(Tcl_Interp *interp, EkvarClass *cl, const char *name, Tcl_ObjCmdProc *proc,
                     ClientData cd, Tcl_CmdDeleteProc *dp)
{
    AddMethodCommand(interp, EnsureMethodNamespace(interp, cl), name, proc, cd, dp);
}

int EkvarRemovePMethod(Tcl_Interp *interp, EkvarObject *obj, const char *name)
{
    if (NamespaceOf(obj) == nullptr) {
        return 0;
    }
    return DeleteNamespaceCommand(interp, NamespaceOf(obj), name);
}

int EkvarRemoveIMethod(Tcl_Interp *interp, EkvarClass *cl, const char *name)
{
    if (cl->methodNs == nullptr) {
        return -1;
    }
    return DeleteNamespaceCommand(interp, cl->methodNs, name);
}

} // extern "C"
