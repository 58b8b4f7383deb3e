/*
 * coroutines.cpp --
 *
 *	Methods that run inside coroutines.  The call stack is one per
 *	interpreter, and a coroutine's methods may be suspended while its
 *	resumer goes on calling methods.  So a coroutine that yields takes the
 *	entries of its methods off the stack (the entries on top that its own
 *	execution context pushed), together with the filter and mixin chain
 *	entries their dispatches pushed on their objects, and puts them back on
 *	top of the stack its resumer has when it is resumed.  The wrappers of
 *	yield, yieldto and yieldm take the entries and schedule the callback
 *	that puts them back: Tcl runs it when the yield returns in the resumed
 *	coroutine, or when the coroutine is deleted and unwinds.
 */

#include "coroutines.h"
#include "errors.h"
#include "state.h"
#include "pool.h"
#include "values.h"
#include "records.h"
#include "tclinternals.h"

/* One suspended method: its call-stack entry and the chain entries its
 * dispatch pushed (NULL when none, or when the object lost its chains). */
struct SuspendedEntry {
    CallStackEntry entry;
    FilterStackEntry *filter;
    MixinStackEntry *mixin;
};

/* The methods of one suspended coroutine, bottom entry first. */
struct SuspendedMethods {
    SuspendedMethods *next;
    SuspendedMethods **link; /* the pointer that points at this record */
    void *context; /* the coroutine's execution context */
    int count;
    SuspendedEntry *entries;
    /* The entries did not fit on the resumer's stack once: the coroutine
     * yielded again, through yieldto, which hands the resumption's words
     * over as a list. */
    bool refusedOnce;
    bool byPlainYield;
    /* The unknown handling that a next at the end of a filter chain in the
     * coroutine left to its dispatch. */
    int unknownPending;
    /* An object destroyed while its method was suspended here (its name
     * held), reported when the coroutine is resumed; NULL if none. */
    EkvarObject *destroyed;
    Tcl_Obj *destroyedName;
};

namespace ekvar {

namespace {

void Link(EkvarRuntimeState *rs, SuspendedMethods *methods)
{
    methods->next = rs->suspended;
    methods->link = &rs->suspended;
    if (rs->suspended != nullptr) {
        rs->suspended->link = &methods->next;
    }
    rs->suspended = methods;
}

void Unlink(SuspendedMethods *methods)
{
    *methods->link = methods->next;
    if (methods->next != nullptr) {
        methods->next->link = methods->link;
    }
}

/* Each object counts the suspended entries of its methods, so that the
 * call stack's walks for an object look at suspended ones only when it has
 * some.  The count lives in a spare half-word of the record: an object with
 * more suspended entries than it holds is marked as having many for the
 * rest of its life, and the walks always look. */
constexpr unsigned short SUSPENDED_MANY = 0xffff;

void CountSuspended(SuspendedMethods *methods, int step)
{
    for (int i = 0; i < methods->count; i++) {
        EkvarObject *obj = methods->entries[i].entry.self;
        if (obj != nullptr && obj->suspendedEntries != SUSPENDED_MANY) {
            obj->suspendedEntries = static_cast<unsigned short>(obj->suspendedEntries + step);
        }
    }
}

void FreeSuspended(SuspendedMethods *methods)
{
    if (methods->destroyedName != nullptr) {
        Tcl_DecrRefCount(methods->destroyedName);
    }
    Free(methods->entries);
    Free(methods);
}

bool HasChains(EkvarObject *obj) { return !(obj->flags & OBJ_TORN_DOWN); }

/* Takes the chain entries of a suspended entry's dispatch off its object. */
void TakeChains(SuspendedEntry &s)
{
    EkvarObject *obj = s.entry.self;
    if (obj == nullptr || !HasChains(obj)) {
        return;
    }
    if ((s.entry.callType & CALL_PUSHED_MIXIN_CHAIN) && MixinStackOf(obj) != nullptr) {
        s.mixin = obj->extras->mixinStack;
        obj->extras->mixinStack = s.mixin->next;
    }
    if ((s.entry.callType & CALL_PUSHED_FILTER_CHAIN) && FilterStackOf(obj) != nullptr) {
        s.filter = obj->extras->filterStack;
        obj->extras->filterStack = s.filter->next;
    }
}

/* Puts them back; an object torn down meanwhile has no chains any more:
 * its chain entries go, and the entry forgets the filter chain it ran in. */
void PutBackChains(SuspendedEntry &s, CallStackEntry *e)
{
    EkvarObject *obj = e->self;
    if (obj != nullptr && HasChains(obj)) {
        if (s.filter != nullptr) {
            ObjectExtras *extras = EnsureStatePart(obj);
            s.filter->next = extras->filterStack;
            extras->filterStack = s.filter;
        }
        if (s.mixin != nullptr) {
            ObjectExtras *extras = EnsureStatePart(obj);
            s.mixin->next = extras->mixinStack;
            extras->mixinStack = s.mixin;
        }
        return;
    }
    if (s.filter != nullptr) {
        Tcl_DecrRefCount(s.filter->calledProc);
        GiveChainEntry(s.filter);
    }
    if (s.mixin != nullptr) {
        GiveChainEntry(s.mixin);
    }
    if (obj != nullptr) {
        e->filterStackEntry = nullptr;
    }
}

/* Takes the entries on top of the stack that `context` pushed; NULL when
 * there are none. */
SuspendedMethods *TakeEntriesOf(EkvarRuntimeState *rs, void *context)
{
    CallStackEntry *base = rs->top;
    while (base > rs->stack && base->context == context) {
        base--;
    }
    int count = static_cast<int>(rs->top - base);
    if (count == 0) {
        return nullptr;
    }
    SuspendedMethods *methods = AllocZeroed<SuspendedMethods>();
    methods->context = context;
    methods->count = count;
    methods->entries = static_cast<SuspendedEntry *>(Alloc(sizeof(SuspendedEntry) * count));
    /* From the top down, as the dispatches pushed their chain entries. */
    for (int i = count - 1; i >= 0; i--) {
        methods->entries[i].entry = base[1 + i];
        TakeChains(methods->entries[i]);
    }
    rs->top = base;
    methods->unknownPending = rs->unknownPending;
    rs->unknownPending = 0;
    CountSuspended(methods, 1);
    Link(rs, methods);
    return methods;
}

int PutBackEntriesNR(ClientData data[], Tcl_Interp *interp, int result);

constexpr int kYieldCommands = 3;
constexpr int kYieldTo = 1;
constexpr const char *kYieldNames[kYieldCommands] = {"::yield", "::yieldto", "::tcl::unsupported::yieldm"};

/* Tcl's own procedures of the three, the same in every interpreter. */
tcl::CommandImplementation originalYield[kYieldCommands];

bool HasOriginalYield(int index) { return originalYield[index].nreProc != nullptr || originalYield[index].objProc != nullptr; }

int CallOriginalYield(int index, ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    const tcl::CommandImplementation &yield = originalYield[index];
    if (yield.nreProc != nullptr) {
        return reinterpret_cast<Tcl_ObjCmdProc *>(yield.nreProc)(cd, interp, objc, objv);
    }
    return yield.objProc(cd, interp, objc, objv);
}

/*
 * A coroutine resumed where its methods' entries would not fit among the
 * active ones stays suspended: it yields again at once, to a command that
 * fails the resumer's call with the nesting error.  Its entries wait for the
 * next resumption.
 */
[[gnu::cold]] int RefuseResumption(EkvarRuntimeState *rs, Tcl_Interp *interp, SuspendedMethods *methods)
{
    Link(rs, methods);
    methods->refusedOnce = true;
    tcl::AddCallback(interp, PutBackEntriesNR, rs, methods, nullptr, nullptr);
    const char *words[] = {"yieldto", "::throw", "TCL LIMIT STACK",
                           "too many nested calls to Tcl_EvalObj (infinite loop?)"};
    constexpr int count = sizeof words / sizeof words[0];
    ObjRef held[count];
    Tcl_Obj *objv[count];
    for (int i = 0; i < count; i++) {
        held[i].reset(Tcl_NewStringObj(words[i], -1));
        objv[i] = held[i];
    }
    return CallOriginalYield(kYieldTo, nullptr, interp, count, objv);
}

/* After a refused resumption, the words of the one that succeeded come as
 * a list; a plain yield answers its single word. */
void UnwrapResumptionWords(Tcl_Interp *interp)
{
    Tcl_Size count = 0;
    Tcl_Obj **words = nullptr;
    if (Tcl_ListObjGetElements(nullptr, Tcl_GetObjResult(interp), &count, &words) == TCL_OK && count <= 1) {
        Tcl_SetObjResult(interp, count == 1 ? words[0] : Tcl_NewObj());
    }
}

[[gnu::cold]] int ReportDestroyedWhileSuspended(Tcl_Interp *interp, Tcl_Obj *name)
{
    return KindError(interp, "DESTROYED", "can't resume the method of ", Tcl_GetString(name),
                     ": the object was destroyed while its method was suspended", nullptr);
}

/*
 * Runs when the yield that suspended the methods returns in the resumed
 * coroutine (or the coroutine unwinds because it is deleted): the entries
 * go back on top of the stack, in their order.  The coroutine's yield then
 * fails when an object of its methods was destroyed meanwhile.
 */
int PutBackEntriesNR(ClientData data[], Tcl_Interp *interp, int result)
{
    EkvarRuntimeState *rs = static_cast<EkvarRuntimeState *>(data[0]);
    SuspendedMethods *methods = static_cast<SuspendedMethods *>(data[1]);
    Unlink(methods);
    bool canYieldAgain = !tcl::ContextIsUnwinding(methods->context) && HasOriginalYield(kYieldTo);
    if (rs->top + methods->count > &rs->stack[CALL_STACK_SIZE - 1] && canYieldAgain) [[unlikely]] {
        return RefuseResumption(rs, interp, methods);
    }
    if (rs->top + methods->count >= &rs->stack[CALL_STACK_CAPACITY]) [[unlikely]] {
        /* A deleted coroutine unwinds wherever it is deleted, so it takes
         * the room above the active entries; only a deletion from the
         * scripts that another such unwinding runs can use that up. */
        Tcl_Panic("ekvar: no room on the call stack for the methods of a deleted coroutine");
    }
    if (methods->refusedOnce && methods->byPlainYield && result == TCL_OK) {
        UnwrapResumptionWords(interp);
    }
    CountSuspended(methods, -1);
    for (int i = 0; i < methods->count; i++) {
        CallStackEntry *e = ++rs->top;
        *e = methods->entries[i].entry;
        PutBackChains(methods->entries[i], e);
    }
    if (methods->unknownPending) {
        rs->unknownPending = methods->unknownPending;
    }
    if (methods->destroyedName != nullptr) {
        result = ReportDestroyedWhileSuspended(interp, methods->destroyedName);
    }
    FreeSuspended(methods);
    return result;
}

/* ---- the wrappers of yield, yieldto and yieldm ---- */

/* After a yieldto refused because the C stack is busy: its command stays
 * no tailcall of the caller's command (the place stays free for others).  A
 * yield that suspended the coroutine comes back without that error code. */
int ForgetRefusedTailcallNR(ClientData data[], Tcl_Interp *interp, int result)
{
    tcl::TailcallWatch *watch = static_cast<tcl::TailcallWatch *>(data[0]);
    if (result == TCL_ERROR && watch->taken != nullptr) {
        ObjRef options(Tcl_GetReturnOptions(interp, result));
        ObjRef key(Tcl_NewStringObj("-errorcode", -1));
        Tcl_Obj *code = nullptr;
        if (Tcl_DictObjGet(nullptr, options, key, &code) == TCL_OK && code != nullptr &&
            std::strcmp(Tcl_GetString(code), "TCL COROUTINE CANT_YIELD") == 0) {
            tcl::ForgetRefusedTailcall(watch->taken);
        }
    }
    Free(watch);
    return result;
}

template <int index> int YieldWrapperNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    void *context = tcl::ExecutionContext(interp);
    EkvarRuntimeState *rs = tcl::CoroutineCommandOf(context) ? State(interp) : nullptr;
    if (rs != nullptr) {
        SuspendedMethods *methods = TakeEntriesOf(rs, context);
        if (methods != nullptr) {
            methods->byPlainYield = index == 0;
            tcl::AddCallback(interp, PutBackEntriesNR, rs, methods, nullptr, nullptr);
        }
    }
    if (index != kYieldTo) {
        return CallOriginalYield(index, cd, interp, objc, objv);
    }
    /* The watch's callback runs after the yield's own, which the original
     * pushes on top of it. */
    tcl::TailcallWatch *watch = static_cast<tcl::TailcallWatch *>(Alloc(sizeof(tcl::TailcallWatch)));
    tcl::WatchTailcallPlaces(interp, watch);
    tcl::AddCallback(interp, ForgetRefusedTailcallNR, watch, nullptr, nullptr, nullptr);
    int result = CallOriginalYield(index, cd, interp, objc, objv);
    watch->taken = tcl::TailcallPlaceTaken(*watch);
    return result;
}

template <int index> int YieldWrapper(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return Tcl_NRCallObjProc(interp, YieldWrapperNR<index>, cd, objc, objv);
}

constexpr Tcl_ObjCmdProc *kWrappers[kYieldCommands] = {YieldWrapper<0>, YieldWrapper<1>, YieldWrapper<2>};
constexpr Tcl_ObjCmdProc *kWrappersNR[kYieldCommands] = {YieldWrapperNR<0>, YieldWrapperNR<1>, YieldWrapperNR<2>};

Tcl_Command FindYieldCommand(Tcl_Interp *interp, int index)
{
    return Tcl_FindCommand(interp, kYieldNames[index], nullptr, TCL_GLOBAL_ONLY);
}

} // namespace

void InstallCoroutineHooks(Tcl_Interp *interp)
{
    for (int i = 0; i < kYieldCommands; i++) {
        Tcl_Command cmd = FindYieldCommand(interp, i);
        if (cmd == nullptr || tcl::CommandObjProc(cmd) == kWrappers[i]) {
            continue;
        }
        originalYield[i] = tcl::GetCommandImplementation(cmd);
        tcl::WrapCommand(interp, cmd, kWrappers[i], kWrappersNR[i]);
    }
}

void RemoveCoroutineHooks(Tcl_Interp *interp)
{
    for (int i = 0; i < kYieldCommands; i++) {
        Tcl_Command cmd = FindYieldCommand(interp, i);
        if (cmd != nullptr && tcl::CommandObjProc(cmd) == kWrappers[i]) {
            tcl::RestoreCommand(interp, cmd, originalYield[i]);
        }
    }
}

void DeleteSuspendingCoroutines(Tcl_Interp *interp)
{
    EkvarRuntimeState *rs = State(interp);
    while (SuspendedMethods *methods = rs->suspended) {
        Tcl_Command coroutine = tcl::CoroutineCommandOf(methods->context);
        if (coroutine != nullptr) {
            /* Unwinding the coroutine puts the entries back and pops them. */
            Tcl_DeleteCommandFromToken(interp, coroutine);
        }
        if (rs->suspended == methods) {
            Unlink(methods);
            CountSuspended(methods, -1);
            FreeSuspended(methods);
        }
    }
}

/* ---- the call stack's walks over suspended entries ---- */

namespace {
template <typename Fn> void ForEachSuspended(EkvarRuntimeState *rs, Fn fn)
{
    for (SuspendedMethods *m = rs->suspended; m != nullptr; m = m->next) {
        for (int i = 0; i < m->count; i++) {
            fn(m, m->entries[i].entry);
        }
    }
}
} // namespace

int MarkSuspendedEntriesDestroyed(EkvarRuntimeState *rs, EkvarObject *obj)
{
    if (obj->suspendedEntries == 0) {
        return 0;
    }
    int marked = 0;
    ForEachSuspended(rs, [&](SuspendedMethods *m, CallStackEntry &e) {
        if (e.self != obj) {
            return;
        }
        e.callType |= CALL_OBJECT_DESTROYED;
        if (e.destroyedCmd == nullptr && obj->command != nullptr) {
            e.destroyedCmd = obj->command;
            tcl::CommandPreserve(e.destroyedCmd);
        }
        if (m->destroyedName == nullptr && obj->nameObj != nullptr) {
            m->destroyed = obj;
            m->destroyedName = obj->nameObj;
            Tcl_IncrRefCount(m->destroyedName);
        }
        marked++;
    });
    return marked;
}

bool ObjectHasSuspendedEntry(EkvarRuntimeState *rs, EkvarObject *obj)
{
    if (obj->suspendedEntries != SUSPENDED_MANY) {
        return obj->suspendedEntries > 0;
    }
    bool found = false;
    ForEachSuspended(rs, [&](SuspendedMethods *, CallStackEntry &e) { found = found || e.self == obj; });
    return found;
}

bool SuspendedEntriesHoldMark(EkvarRuntimeState *rs, EkvarObject *obj)
{
    if (obj->suspendedEntries == 0) {
        return false;
    }
    bool found = false;
    ForEachSuspended(rs, [&](SuspendedMethods *, CallStackEntry &e) {
        found = found || (e.self == obj && e.destroyedCmd != nullptr);
    });
    return found;
}

void ClearSuspendedDestroyedMarks(EkvarRuntimeState *rs, EkvarObject *obj)
{
    if (obj->suspendedEntries == 0) {
        return;
    }
    ForEachSuspended(rs, [&](SuspendedMethods *m, CallStackEntry &e) {
        if (e.self == obj && e.destroyedCmd != nullptr) {
            tcl::CommandDropReference(e.destroyedCmd);
            e.destroyedCmd = nullptr;
        }
        if (m->destroyed == obj && m->destroyedName != nullptr) {
            Tcl_DecrRefCount(m->destroyedName);
            m->destroyedName = nullptr;
            m->destroyed = nullptr;
        }
    });
}

void ForgetMethodInSuspendedEntries(EkvarRuntimeState *rs, Tcl_Command cmd)
{
    ForEachSuspended(rs, [&](SuspendedMethods *, CallStackEntry &e) {
        if (e.cmdPtr == cmd) {
            tcl::CommandRelease(cmd);
            e.cmdPtr = nullptr;
        }
    });
}

} // namespace ekvar
