/*
 * dispatch.cpp --
 *
 *	Method dispatch: the command procedure of every object, the choice of
 *	the command that implements a method right now (filter, mixin,
 *	per-object proc, or a method along the precedence order), the unknown
 *	handling, the entry points that call methods from code, and the
 *	exported operations that add and remove methods written in C.
 */

#include "dispatch.h"
#include "callstack.h"
#include "errors.h"
#include "filters.h"
#include "forward.h"
#include "state.h"
#include "invoke.h"
#include "methods.h"
#include "mixins.h"
#include "nextself.h"
#include "objref.h"
#include "pool.h"
#include "procs.h"
#include "values.h"
#include "methodcache.h"
#include "boundary.h"
#include "records.h"
#include "tclinternals.h"

namespace ekvar {

Tcl_Command LookupMethodInNamespace(const tcl::HashedName &name, Tcl_Namespace *ns)
{
    return ns ? tcl::FindCommandInTable(ns, name) : nullptr;
}

Tcl_Command LookupMethodInNamespace(const char *name, Tcl_Namespace *ns)
{
    return ns ? tcl::FindCommandInTable(ns, name) : nullptr;
}

EkvarClass *SearchMethodInPrecedence(EkvarClass *cl, const tcl::HashedName &name, Tcl_Command *cmd)
{
    ClassList *found = FindMethodInPrecedence(cl, name, cmd);
    return found ? found->cls : nullptr;
}

EkvarClass *SearchMethodInPrecedence(EkvarClass *cl, const char *name, Tcl_Command *cmd)
{
    return SearchMethodInPrecedence(cl, tcl::HashName(name), cmd);
}

int ObjectCommandProc(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
try {
    EkvarObject *obj = static_cast<EkvarObject *>(cd);
    if (objc == 1) {
        Tcl_Obj *words[2] = {objv[0], GlobalName(interp, NAME_DEFAULTMETHOD)};
        return DispatchMethod(obj, interp, 2, words, 0);
    }
    return DispatchMethod(obj, interp, objc, objv, 0);
} catch (...) {
    return ReportCaughtException(interp);
}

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
    if (!rs->filtersEnabled || (flags & DISPATCH_NO_FILTERS) || rs->guardCount != 0 ||
        (obj->flags & kFilters) != kFilters) {
        return false;
    }
    /* A filter calling a method of its own object does not filter it again. */
    return !(rs->top->frameType == FRAME_FILTER && CurrentSelf(interp) == obj);
}

int UnknownMethod(EkvarObject *obj, Tcl_Obj *nameObj, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                  int flags, const char *callName)
{
    EkvarRuntimeState *rs = State(interp);
    Tcl_Obj *unknownName = GlobalName(rs, NAME_UNKNOWN);
    if (IsClass(obj) && (flags & DISPATCH_IN_UNKNOWN)) {
        Tcl_AppendResult(interp, Tcl_GetString(objv[0]), ": unable to dispatch method '", callName, "'", nullptr);
        return SetErrorKind(interp, "METHOD", callName);
    }
    if (objv[1] == unknownName) {
        Tcl_AppendResult(interp, Tcl_GetString(objv[0]), ": unable to dispatch method '",
                         objc > 2 ? Tcl_GetString(objv[2]) : "", "'", nullptr);
        return SetErrorKind(interp, "METHOD", objc > 2 ? Tcl_GetString(objv[2]) : "");
    }
    ObjVector words(objc + 1);
    words[0] = nameObj;
    words[1] = unknownName;
    for (int i = 1; i < objc; i++) {
        words[i + 1] = objv[i];
    }
    return DispatchMethod(obj, interp, objc + 1, words.data(), flags | DISPATCH_IN_UNKNOWN);
}

} // namespace

namespace {

/* Pops the chain entries the dispatch pushed, unless the object's teardown
 * took them already. */
void PopDispatchChains(EkvarObject *obj, bool filterPushed, bool mixinPushed)
{
    if (!(obj->flags & OBJ_TORN_DOWN)) {
        if (mixinPushed && obj->mixinStack != nullptr) {
            PopMixinChain(obj);
        }
        if (filterPushed && obj->filterStack != nullptr) {
            PopFilterChain(obj);
        }
    }
}

/* Runs the chosen method, then the unknown handling and the chain pops; the
 * caller holds the object's record and name. */
int CompleteDispatch(EkvarRuntimeState *rs, EkvarObject *obj, Tcl_Obj *name, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const objv[], int flags, Choice &choice)
{
    int result;
    bool runUnknown;
    if (choice.cmd == nullptr) {
        runUnknown = true;
        result = TCL_OK;
    } else {
        RecordRef holdClassRecord(choice.cls);
        ObjRef holdClass(choice.cls ? choice.cls->nameObj : nullptr);
        result = InvokeResolvedMethod(tcl::CommandObjClientData(choice.cmd), obj, interp, objc, objv,
                                      choice.cmd, choice.cls, choice.callName, choice.frameType, false);
        if (result == TCL_ERROR) {
            EkvarErrInProc(interp, name, holdClass.get(), choice.callName);
        } else {
            result = TCL_OK;
        }
        runUnknown = result == TCL_OK && rs->unknownPending;
    }
    if (runUnknown) {
        result = UnknownMethod(obj, name, interp, objc, objv, flags, choice.callName);
        rs->unknownPending = 0;
    }
    PopDispatchChains(obj, choice.filterPushed, choice.mixinPushed);
    return result;
}

void UpdateOrders(Tcl_Interp *interp, EkvarObject *obj)
{
    EnsureFilterOrder(interp, obj);
    EnsureMixinOrder(interp, obj);
}

/* The per-object proc or the method along the precedence order. */
void SearchOwnAndInherited(EkvarObject *obj, const char *name, Choice &choice)
{
    tcl::HashedName methodName = tcl::HashName(name);
    choice.cmd = LookupMethodInNamespace(methodName, obj->ns);
    if (choice.cmd == nullptr && obj->cls != nullptr) {
        choice.position = FindMethodInPrecedence(obj->cls, methodName, &choice.cmd);
        choice.cls = choice.position ? choice.position->cls : nullptr;
    }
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
    obj->filterStack->currentCmd = choice.cmd;
    choice.frameType = FRAME_FILTER;
    choice.cls = ClassOwningCommand(interp, choice.cmd);
    choice.filterName.reset(FilterNameValue(filter));
    choice.callName = Tcl_GetString(choice.filterName);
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
        obj->mixinStack->currentCmd = position;
    } else {
        PopMixinChain(obj);
        choice.mixinPushed = false;
    }
}

/* Chooses the command that implements the method now: a filter, a mixin's
 * method, the per-object proc or a method along the precedence order, with
 * the chain entries the choice needs pushed.  Guards may run scripts; the
 * caller holds the object's record. */
void ChooseMethod(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, Tcl_Obj *method, int flags,
                  Choice &choice)
{
    const char *methodName = Tcl_GetString(method);
    choice.callName = methodName;
    UpdateOrders(interp, obj);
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

int DispatchMethod(EkvarObject *obj, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int flags)
{
    EkvarRuntimeState *rs = State(interp);
    if (CStackExhausted(rs)) [[unlikely]] {
        return CallStackOverflow(interp);
    }
    if (obj->nameObj == nullptr || TearingDown(rs)) [[unlikely]] {
        /* Its command is still found while the last steps of its deletion
         * run scripts (traces of its namespace's variables, say). */
        return TearingDown(rs) ? RefuseDuringTeardown(interp) : DestroyedReceiver(interp, objv[1]);
    }
    RecordRef holdRecord(obj); /* the method may destroy the object */
    ObjRef holdName(obj->nameObj);
    Choice choice;
    ChooseMethod(rs, interp, obj, objv[1], flags, choice);
    return CompleteDispatch(rs, obj, holdName, interp, objc, objv, flags, choice);
}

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

/* After an unnested dispatch's method: the error trace, or the unknown
 * handling that the method asked for.  The called name's string is read
 * only for them. */
[[gnu::always_inline]] inline int AfterUnnestedDispatch(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj,
                                                        Tcl_Obj *name, Tcl_Obj *className, int objc,
                                                        Tcl_Obj *const objv[], Tcl_Obj *calledName, int result)
{
    if (result == TCL_ERROR) {
        EkvarErrInProc(interp, name, className, Tcl_GetString(calledName));
        return result;
    }
    result = TCL_OK;
    if (rs->unknownPending) [[unlikely]] {
        ObjVector words(objc);
        words[0] = name;
        for (int i = 1; i < objc; i++) {
            words[i] = objv[i];
        }
        result = UnknownMethod(obj, name, interp, objc, words.data(), 0, Tcl_GetString(calledName));
        rs->unknownPending = 0;
    }
    return result;
}

/* Gives back what an unnested dispatch held during its method. */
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

/*
 * The end of a dispatch whose scripted method ran without nesting.  The
 * frame on top names the object and the class; data: the object's name
 * (held), the class's name (held or NULL), objv and objc of the call.
 */
[[gnu::always_inline]] inline int EndUnnestedDispatch(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj,
                                                      EkvarClass *cl, ClientData data[], int result)
{
    Tcl_Obj *name = static_cast<Tcl_Obj *>(data[0]);
    Tcl_Obj *className = static_cast<Tcl_Obj *>(data[1]);
    Tcl_Obj *const *objv = static_cast<Tcl_Obj *const *>(data[2]);
    int objc = static_cast<int>(reinterpret_cast<intptr_t>(data[3]));
    result = AfterUnnestedDispatch(rs, interp, obj, name, className, objc, objv, objv[1], result);
    ReleaseDispatchHolds(obj, cl, name, className);
    return result;
}

int DispatchFinishNR(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    EkvarRuntimeState *rs = State(interp);
    EkvarObject *obj = rs->top->self;
    EkvarClass *cl = rs->top->cls;
    result = FinishUnnestedMethod(rs, interp, result);
    return EndUnnestedDispatch(rs, interp, obj, cl, data, result);
}

/* The same for a forwarder, which runs as a built-in method does. */
int ForwarderFinishNR(ClientData data[], Tcl_Interp *interp, int result)
{
    EkvarRuntimeState *rs = State(interp);
    EkvarObject *obj = rs->top->self;
    EkvarClass *cl = rs->top->cls;
    PopMethodFrame(rs, interp);
    return EndUnnestedDispatch(rs, interp, obj, cl, data, result);
}

/* The last word of the callback data of a dispatch through chains: objc,
 * and which chain entries the dispatch pushed. */
constexpr intptr_t kFilterPushed = 1;
constexpr intptr_t kMixinPushed = 2;
constexpr int kPushedBits = 2;

ClientData PackCallCount(int objc, const Choice &choice)
{
    intptr_t packed = (static_cast<intptr_t>(objc) << kPushedBits) | (choice.filterPushed ? kFilterPushed : 0) |
                      (choice.mixinPushed ? kMixinPushed : 0);
    return reinterpret_cast<ClientData>(packed);
}

/*
 * DispatchFinishNR for a dispatch through filter or mixin chains: the frame
 * on top also holds a chosen filter's name, and the last word of data is
 * PackCallCount's.  The chain entries are popped after the unknown handling,
 * which runs inside the chains.
 */
template <bool scripted> int ChainDispatchFinishNR(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    EkvarRuntimeState *rs = State(interp);
    EkvarObject *obj = rs->top->self;
    EkvarClass *cl = rs->top->cls;
    Tcl_Obj *filterName = rs->top->filterName;
    Tcl_Obj *name = static_cast<Tcl_Obj *>(data[0]);
    Tcl_Obj *className = static_cast<Tcl_Obj *>(data[1]);
    Tcl_Obj *const *objv = static_cast<Tcl_Obj *const *>(data[2]);
    intptr_t packed = reinterpret_cast<intptr_t>(data[3]);
    int objc = static_cast<int>(packed >> kPushedBits);
    if (scripted) {
        result = FinishUnnestedMethod(rs, interp, result);
    } else {
        PopMethodFrame(rs, interp);
    }
    result = AfterUnnestedDispatch(rs, interp, obj, name, className, objc, objv, filterName ? filterName : objv[1],
                                   result);
    PopDispatchChains(obj, packed & kFilterPushed, packed & kMixinPushed);
    if (filterName != nullptr) {
        Tcl_DecrRefCount(filterName);
    }
    ReleaseDispatchHolds(obj, cl, name, className);
    return result;
}

/* Holds the object's record and name, and the class's record and name (when
 * there are any), for a method that runs unnested; its finishing callback
 * gives them back.  Answers the class's name. */
inline Tcl_Obj *HoldUntilFinished(EkvarObject *obj, EkvarClass *cl)
{
    obj->refCount++;
    Tcl_IncrRefCount(obj->nameObj);
    if (cl == nullptr) {
        return nullptr;
    }
    cl->refCount++;
    if (cl->nameObj != nullptr) {
        Tcl_IncrRefCount(cl->nameObj);
    }
    return cl->nameObj;
}

int StartForwarderMethod(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, int objc,
                         Tcl_Obj *const objv[], const Choice &choice)
{
    Tcl_Obj *className = HoldUntilFinished(obj, choice.cls);
    tcl::AddCallback(interp, ForwarderFinishNR, obj->nameObj, className, const_cast<Tcl_Obj **>(objv),
                     reinterpret_cast<ClientData>(static_cast<intptr_t>(objc)));
    PushMethodFrameUnchecked(rs, interp, obj, choice.cls, choice.cmd, FRAME_METHOD, choice.position);
    rs->destroyedDuringCall = 0;
    return StartForwarder(interp, obj, choice.cmd, objc - 1, objv + 1);
}

/* Whether the chosen method can run unnested: a plain scripted method (a
 * filter's guard runs before its body starts) or a forwarder. */
bool ChoiceRunsUnnested(EkvarRuntimeState *rs, EkvarObject *obj, const Choice &choice)
{
    return choice.cmd != nullptr && (CanRunUnnested(rs, obj, choice.cmd) || CanForwardUnnested(rs, obj, choice.cmd));
}

/* Schedules ChainDispatchFinishNR and starts the chosen method: a scripted
 * body or a forwarder. */
int StartChosenMethod(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, int objc, Tcl_Obj *const objv[],
                      Choice &choice)
{
    bool scripted = tcl::CommandObjProc(choice.cmd) == rs->objInterpProc;
    Tcl_Obj *className = HoldUntilFinished(obj, choice.cls);
    tcl::AddCallback(interp, scripted ? ChainDispatchFinishNR<true> : ChainDispatchFinishNR<false>, obj->nameObj,
                     className, const_cast<Tcl_Obj **>(objv), PackCallCount(objc, choice));
    PushMethodFrameUnchecked(rs, interp, obj, choice.cls, choice.cmd, choice.frameType, choice.position);
    rs->top->callType = (choice.filterPushed ? CALL_PUSHED_FILTER_CHAIN : 0) |
                        (choice.mixinPushed ? CALL_PUSHED_MIXIN_CHAIN : 0);
    if (choice.filterName.get() != nullptr) {
        rs->top->filterName = choice.filterName;
        Tcl_IncrRefCount(rs->top->filterName);
    }
    if (!scripted) {
        rs->destroyedDuringCall = 0;
        return StartForwarder(interp, obj, choice.cmd, objc - 1, objv + 1);
    }
    return StartMethodBody(rs, interp, obj, choice.cmd, objc - 1, objv + 1);
}

/* The same nested, in DispatchMethod's way, with the object's name first. */
int CompleteDispatchNamed(EkvarRuntimeState *rs, EkvarObject *obj, Tcl_Obj *name, Tcl_Interp *interp, int objc,
                          Tcl_Obj *const objv[], Choice &choice)
{
    ObjVector words(objc);
    words[0] = name;
    for (int i = 1; i < objc; i++) {
        words[i] = objv[i];
    }
    return CompleteDispatch(rs, obj, name, interp, objc, words.data(), 0, choice);
}

/*
 * A dispatch to an object with filter or mixin orders inside Tcl's
 * non-recursive engine: a chosen scripted method or forwarder runs
 * unnested, any other as DispatchMethod runs it.  Choosing may run guards,
 * which nest.
 */
int DispatchThroughChainsNR(EkvarRuntimeState *rs, EkvarObject *obj, Tcl_Interp *interp, int objc,
                            Tcl_Obj *const objv[], bool named)
{
    if (CStackExhausted(rs)) [[unlikely]] {
        return CallStackOverflow(interp);
    }
    RecordRef holdRecord(obj); /* a guard may destroy the object */
    ObjRef holdName(obj->nameObj);
    Choice choice;
    ChooseMethod(rs, interp, obj, objv[1], 0, choice);
    if (ChoiceRunsUnnested(rs, obj, choice)) {
        return StartChosenMethod(rs, interp, obj, objc, objv, choice);
    }
    if (named) {
        return CompleteDispatch(rs, obj, holdName, interp, objc, objv, 0, choice);
    }
    return CompleteDispatchNamed(rs, obj, holdName, interp, objc, objv, choice);
}

/* Gives back the words of a dispatch that StartUnknownMethod made. */
int ReleaseWordsNR(ClientData data[], Tcl_Interp *, int result)
{
    Tcl_DecrRefCount(static_cast<Tcl_Obj *>(data[0]));
    return result;
}

/* A method chosen without chains that cannot run unnested runs nested, as
 * DispatchMethod runs it, without being chosen again. */
[[gnu::noinline]] int CompleteChoiceNested(EkvarRuntimeState *rs, EkvarObject *obj, Tcl_Interp *interp, int objc,
                                           Tcl_Obj *const objv[], bool named, Choice &choice)
{
    RecordRef holdRecord(obj);
    ObjRef holdName(obj->nameObj);
    if (named) {
        return CompleteDispatch(rs, obj, holdName, interp, objc, objv, 0, choice);
    }
    return CompleteDispatchNamed(rs, obj, holdName, interp, objc, objv, choice);
}

/*
 * The unknown handling of a method that the object (without filter and
 * mixin orders) does not have, when its `unknown` is a scripted method:
 * that method runs unnested with the words {object unknown method args},
 * kept in a list until it has finished.  False when it would not run
 * unnested; the dispatch then nests as before.
 */
bool StartUnknownMethod(EkvarRuntimeState *rs, Tcl_Interp *interp, EkvarObject *obj, int objc, Tcl_Obj *const objv[],
                        int *result)
{
    Choice choice;
    SearchOwnAndInherited(obj, Tcl_GetString(GlobalName(rs, NAME_UNKNOWN)), choice);
    if (choice.cmd == nullptr || !CanRunUnnested(rs, obj, choice.cmd)) {
        return false;
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, list, obj->nameObj);
    Tcl_ListObjAppendElement(nullptr, list, GlobalName(rs, NAME_UNKNOWN));
    for (int i = 1; i < objc; i++) {
        Tcl_ListObjAppendElement(nullptr, list, objv[i]);
    }
    Tcl_IncrRefCount(list);
    tcl::AddCallback(interp, ReleaseWordsNR, list, nullptr, nullptr, nullptr);
    Tcl_Size count = 0;
    Tcl_Obj **words = nullptr;
    Tcl_ListObjGetElements(nullptr, list, &count, &words);
    Tcl_Obj *className = HoldUntilFinished(obj, choice.cls);
    tcl::AddCallback(interp, DispatchFinishNR, obj->nameObj, className, words,
                     reinterpret_cast<ClientData>(static_cast<intptr_t>(count)));
    *result = StartUnnestedMethod(rs, interp, obj, choice.cls, choice.cmd, count - 1, words + 1, choice.position);
    return true;
}

/*
 * A dispatch that runs a scripted method or a forwarder inside Tcl's
 * non-recursive engine, so that method calls do not nest C calls (and can
 * yield inside coroutines); everything else takes DispatchMethod.  With `named`, objv[0] names the
 * object; otherwise (a call through `my`) it is replaced.
 */
int DispatchMethodNR(EkvarObject *obj, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], bool named) noexcept
{
    EkvarRuntimeState *rs = State(interp);
    if (TearingDown(rs)) [[unlikely]] {
        return RefuseDuringTeardown(interp);
    }
    UpdateOrders(interp, obj);
    if (!(obj->flags & (OBJ_HAS_FILTER_ORDER | OBJ_HAS_MIXIN_ORDER))) {
        Choice choice;
        const char *methodName = Tcl_GetString(objv[1]);
        SearchOwnAndInherited(obj, methodName, choice);
        if (choice.cmd != nullptr && CanRunUnnested(rs, obj, choice.cmd)) {
            Tcl_Obj *className = HoldUntilFinished(obj, choice.cls);
            tcl::AddCallback(interp, DispatchFinishNR, obj->nameObj, className, const_cast<Tcl_Obj **>(objv),
                             reinterpret_cast<ClientData>(static_cast<intptr_t>(objc)));
            return StartUnnestedMethod(rs, interp, obj, choice.cls, choice.cmd, objc - 1, objv + 1, choice.position);
        }
        if (choice.cmd != nullptr && CanForwardUnnested(rs, obj, choice.cmd)) {
            return StartForwarderMethod(rs, interp, obj, objc, objv, choice);
        }
        if (choice.cmd == nullptr && obj->nameObj != nullptr && objv[1] != GlobalName(rs, NAME_UNKNOWN)) {
            int result;
            if (StartUnknownMethod(rs, interp, obj, objc, objv, &result)) {
                return result;
            }
        }
        if (obj->nameObj != nullptr && !CStackExhausted(rs)) {
            choice.callName = methodName;
            return CompleteChoiceNested(rs, obj, interp, objc, objv, named, choice);
        }
    } else if (obj->nameObj != nullptr) {
        return DispatchThroughChainsNR(rs, obj, interp, objc, objv, named);
    }
    ObjVector words(objc);
    for (int i = 0; i < objc; i++) {
        words[i] = objv[i];
    }
    if (!named) {
        words[0] = obj->nameObj;
    }
    return DispatchMethod(obj, interp, objc, words.data(), 0);
}

} // namespace

/* The entry of object commands in Tcl's non-recursive engine. */
int ObjectCommandNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    if (objc == 1) {
        return ObjectCommandProc(cd, interp, objc, objv);
    }
    return DispatchMethodNR(static_cast<EkvarObject *>(cd), interp, objc, objv, true);
}

/* `my` in Tcl's non-recursive engine. */
int MyObjCmdNR(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    EkvarObject *obj = ReceiverOfMy(interp, objc, objv);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    return DispatchMethodNR(obj, interp, objc, objv, false);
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

/* The built-in `unknown` of classes: `C foo args` creates the object foo. */
int ClassUnknownMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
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
    return InvokeMethodByName(cl, interp, GlobalName(interp, NAME_CREATE), objc + 1, objv + 1, 0);
}

namespace {
/* A method written in C is a command in the namespace that holds the methods;
 * its full name is put together on the stack (start-up makes a hundred). */
void AddMethodCommand(Tcl_Interp *interp, Tcl_Namespace *ns, const char *name, Tcl_ObjCmdProc *proc,
                      ClientData cd, Tcl_CmdDeleteProc *dp)
{
    if (ns == nullptr || tcl::NamespaceIsDying(ns)) {
        return;
    }
    Tcl_DString full;
    Tcl_DStringInit(&full);
    Tcl_DStringAppend(&full, ns->fullName, -1);
    Tcl_DStringAppend(&full, "::", 2);
    Tcl_DStringAppend(&full, name, -1);
    Tcl_CreateObjCommand(interp, Tcl_DStringValue(&full), proc, cd, dp);
    Tcl_DStringFree(&full);
}
} // namespace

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
    if (obj->ns == nullptr) {
        return 0;
    }
    return DeleteNamespaceCommand(interp, obj->ns, name);
}

int EkvarRemoveIMethod(Tcl_Interp *interp, EkvarClass *cl, const char *name)
{
    if (cl->methodNs == nullptr) {
        return -1;
    }
    return DeleteNamespaceCommand(interp, cl->methodNs, name);
}

} // extern "C"
