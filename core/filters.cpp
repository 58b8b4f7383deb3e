/*
 * filters.cpp --
 *
 *	Filters and guards: evaluating guard expressions (and assertions) with
 *	Tcl's own expression engine, registering and resolving filter methods,
 *	computing, invalidating and revalidating an object's filter order, the
 *	filter chain stack and the search for the next filter of a chain.
 */

#include <unordered_set>

#include "filters.h"
#include "callstack.h"
#include "cmdlist.h"
#include "lookup.h"
#include "errors.h"
#include "hierarchy.h"
#include "state.h"
#include "mixins.h"
#include "objref.h"
#include "pool.h"
#include "shadow.h"
#include "values.h"
#include "records.h"
#include "tclinternals.h"

namespace ekvar {

/* Defined below; only this file uses them. */
static bool FilterIsActive(Tcl_Interp *interp, EkvarObject *obj, Tcl_Command cmd);
static Tcl_Command FilterResolve(Tcl_Interp *interp, const char *name, EkvarObject *obj, EkvarClass *cl);

/* ---- guards ---- */

namespace {

/*
 * The scripts `::expr {TEXT}` of an expression, kept in the internal
 * representation of the expression's value.  Run as a script it is
 * compiled with the expression in line and leaves its value as the
 * result, where Tcl_ExprObj saves and restores the interpreter's state and
 * copies the value.  Tcl compiles a script anew for each namespace and
 * procedure frame it runs in, and a filter's guard runs in its caller's
 * frame: a few copies of the script, each compiled for another frame, serve
 * calls from a few places by turns.  A copy of the value does not take the
 * scripts along.
 */
constexpr int kScriptsPerExpression = 8;

struct ExprScripts {
    Tcl_Obj *scripts[kScriptsPerExpression];
    int replaceNext; /* the slot the next new script goes to once all are used */
};

ExprScripts *ScriptsOf(Tcl_Obj *value) { return static_cast<ExprScripts *>(value->internalRep.twoPtrValue.ptr1); }

void FreeExprScripts(Tcl_Obj *value)
{
    ExprScripts *record = ScriptsOf(value);
    for (Tcl_Obj *script : record->scripts) {
        if (script != nullptr) {
            Tcl_DecrRefCount(script);
        }
    }
    Free(record);
}

void DupExprScripts(Tcl_Obj *, Tcl_Obj *) {}

constexpr Tcl_ObjType ExprScriptsType()
{
    Tcl_ObjType type{};
    type.name = "EkvarExprScripts";
    type.freeIntRepProc = FreeExprScripts;
    type.dupIntRepProc = DupExprScripts;
    return type;
}

const Tcl_ObjType exprScriptsType = ExprScriptsType();

Tcl_Obj *NewExprScript(Tcl_Obj *expr)
{
    /* As a list the two words quote the text so that the second word's
     * value is the text whatever it holds. */
    Tcl_Obj *words[2] = {Tcl_NewStringObj("::expr", -1), expr};
    ObjRef command(Tcl_NewListObj(2, words));
    Tcl_Size length;
    const char *text = Tcl_GetStringFromObj(command, &length);
    Tcl_Obj *script = Tcl_NewStringObj(text, length);
    Tcl_IncrRefCount(script);
    return script;
}

ExprScripts *EnsureScripts(Tcl_Obj *expr)
{
    if (expr->typePtr == &exprScriptsType) {
        return ScriptsOf(expr);
    }
    ExprScripts *record = AllocZeroed<ExprScripts>();
    Tcl_GetString(expr); /* the type has no string procedure */
    if (expr->typePtr != nullptr && expr->typePtr->freeIntRepProc != nullptr) {
        expr->typePtr->freeIntRepProc(expr);
    }
    expr->internalRep.twoPtrValue.ptr1 = record;
    expr->internalRep.twoPtrValue.ptr2 = nullptr;
    expr->typePtr = &exprScriptsType;
    return record;
}

/* The script of the expression that serves in the current frame. */
Tcl_Obj *ExprScriptFor(Tcl_Interp *interp, Tcl_Obj *expr)
{
    ExprScripts *record = EnsureScripts(expr);
    for (Tcl_Obj *&script : record->scripts) {
        if (script == nullptr) {
            script = NewExprScript(expr);
            return script;
        }
        if (tcl::CompiledScriptFits(interp, script)) {
            return script;
        }
    }
    Tcl_Obj *&slot = record->scripts[record->replaceNext];
    record->replaceNext = (record->replaceNext + 1) % kScriptsPerExpression;
    Tcl_DecrRefCount(slot);
    slot = NewExprScript(expr);
    return slot;
}

} // namespace

/*
 * Tcl's own expression engine, not whatever `expr` a script defined (then
 * through Tcl_ExprObj, as also when the state of an error is to be kept:
 * a check after a method that failed).  When the test succeeds the
 * interpreter's state is the one from before it.
 */
int EvaluateTruth(Tcl_Interp *interp, Tcl_Obj *expr, int *value)
{
    if (!ExprIsTclsOwn(interp) || tcl::HoldsErrorState(interp)) [[unlikely]] {
        Tcl_Obj *result;
        if (Tcl_ExprObj(interp, expr, &result) != TCL_OK) {
            return TCL_ERROR;
        }
        int code = Tcl_GetIntFromObj(interp, result, value);
        Tcl_DecrRefCount(result);
        return code;
    }
    /* Held: the script may change the expression's representation. */
    ObjRef script(ExprScriptFor(interp, expr));
    SavedResult saved(interp);
    if (Tcl_EvalObjEx(interp, script, 0) != TCL_OK ||
        Tcl_GetIntFromObj(interp, Tcl_GetObjResult(interp), value) != TCL_OK) {
        return TCL_ERROR;
    }
    saved.restore();
    return TCL_OK;
}

/*
 * A guard whose frame is on the call stack.  A guard that fails with an
 * error leaves its message as the result; otherwise the result is the one
 * from before the guard.
 */
int TestGuard(Tcl_Interp *interp, Tcl_Obj *guard)
{
    /* Held: the guard may replace the registration it belongs to. */
    ObjRef held(guard);
    EkvarRuntimeState *rs = State(interp);
    int value = 0;
    rs->guardCount++;
    int code = EvaluateTruth(interp, guard, &value);
    rs->guardCount--;
    if (code != TCL_OK) {
        ObjRef message(Tcl_GetObjResult(interp));
        return KindError(interp, "GUARD", "Guard Error: '", Tcl_GetString(guard), "'\n\n", Tcl_GetString(message),
                         nullptr);
    }
    return value == 0 ? GUARD_FAILED : TCL_OK;
}

/* A guard that fails with an error leaves the result from before it, with
 * the guard's error code. */
int EvaluateGuard(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl, Tcl_Command cmd,
                  Tcl_Obj *guard, bool push)
{
    if (guard == nullptr) {
        return TCL_OK;
    }
    SavedResult saved(interp);
    int code;
    if (push) {
        if (PushMethodFrame(interp, obj, cl, cmd, 0, nullptr, FRAME_GUARD) != TCL_OK) {
            saved.restore();
            return TCL_ERROR;
        }
        code = TestGuard(interp, guard);
        PopMethodFrame(interp);
    } else {
        code = TestGuard(interp, guard);
    }
    if (code == TCL_ERROR) {
        saved.restore();
    }
    return code;
}

/* ---- registration and resolution ---- */

namespace {
// List order decides between mixins: the first class that has the method, itself or through its
// precedence, supplies the command. Entries whose command does not belong to a class are passed
// over.
Tcl_Command SearchMixinClasses(CmdList *mixins, const char *name)
{
    for (CmdList *e = mixins; e != nullptr; e = e->next) {
        EkvarClass *m = ClassOfCommand(e->cmdPtr);
        Tcl_Command cmd = nullptr;
        if (m != nullptr && SearchMethodInPrecedence(m, name, &cmd) != nullptr) {
            return cmd;
        }
    }
    return nullptr;
}
} // namespace

// Resolves the name part of a registration at once and appends the command found, with its guard,
// to the list. Pass obj for a filter of one object, or a null obj with cl for a filter that a
// class gives its instances; the choice also selects the wording of the error. A name that
// resolves to nothing leaves the list unchanged.
int FilterRegister(Tcl_Interp *interp, CmdList **list, Tcl_Obj *registration, EkvarObject *obj, EkvarClass *cl)
{
    ObjRef held(registration);
    Tcl_Obj *guard;
    Tcl_Obj *name = SplitGuardedRegistration(registration, &guard);
    ObjRef nameRef(name), guardRef(guard);
    Tcl_Command cmd = FilterResolve(interp, Tcl_GetString(name), obj, cl);
    if (cmd == nullptr) {
        if (obj != nullptr) {
            return EkvarVarErrMsg(interp, "filter: can't find filterproc on: ", ObjectName(obj),
                                  " - proc: ", Tcl_GetString(name), nullptr);
        }
        return EkvarVarErrMsg(interp, "instfilter: can't find filterproc on: ", ObjectName(cl),
                              " - proc: ", Tcl_GetString(name), nullptr);
    }
    SetGuard(CmdListAppend(list, cmd, true), guard);
    return TCL_OK;
}

Tcl_Command FilterResolve(Tcl_Interp *, const char *name, EkvarObject *obj, EkvarClass *cl)
{
    if (obj != nullptr) {
        cl = obj->cls;
        if (obj->extras != nullptr && obj->extras->mixins != nullptr) {
            if (Tcl_Command cmd = SearchMixinClasses(obj->extras->mixins, name)) {
                return cmd;
            }
        }
    }
    if (cl != nullptr && cl->classExtras != nullptr && cl->classExtras->instmixins != nullptr) {
        if (Tcl_Command cmd = SearchMixinClasses(cl->classExtras->instmixins, name)) {
            return cmd;
        }
    }
    if (obj != nullptr && NamespaceOf(obj) != nullptr) {
        if (Tcl_Command cmd = LookupMethodInNamespace(name, NamespaceOf(obj))) {
            return cmd;
        }
    }
    if (cl == nullptr) {
        return nullptr;
    }
    Tcl_Command cmd = nullptr;
    if (SearchMethodInPrecedence(cl, name, &cmd) == nullptr && cl->cls != nullptr) {
        SearchMethodInPrecedence(cl->cls, name, &cmd);
    }
    return cmd;
}

/* ---- filter orders ---- */

namespace {
// Appends the registered filters and, after each, the methods of the same name in classes further
// along the precedence, so that a filter can pass on to one it overrides. For example, f
// registered from class B, whose superclass A also defines f, adds B's f and then A's f.
// Duplicates stay in the list for BuildFilterOrder to sort out.
void FilterCollect(Tcl_Interp *interp, CmdList **registered, CmdList **collected)
{
    // Deleted commands go first, because the name and namespace of each remaining command are read
    // below.
    CmdListPurgeDeleted(registered, true);
    for (CmdList *e = *registered; e != nullptr; e = e->next) {
        CmdListAppend(collected, e->cmdPtr, false);
        const char *nsName = CommandNamespaceName(e->cmdPtr);
        EkvarClass *owner = ClassOfMethodNamespace(interp, nsName);
        // A command outside the method namespaces of classes may be a method of a single object;
        // the search for further methods then uses the precedence of that object's class.
        if (owner == nullptr) {
            EkvarObject *obj = FindObjectByName(interp, nsName);
            owner = obj ? obj->cls : nullptr;
        }
        if (owner == nullptr) {
            continue;
        }
        const char *simpleName = Tcl_GetCommandName(interp, e->cmdPtr);
        ClassList *precedence = ComputePrecedence(owner);
        for (ClassList *c = precedence ? precedence->next : nullptr; c != nullptr; c = c->next) {
            if (Tcl_Command cmd = LookupMethodInNamespace(simpleName, c->cls->methodNs)) {
                CmdListAppend(collected, cmd, false);
            }
        }
    }
}

// True means that a registration of cmd was found, not that it has a guard: an unguarded
// registration also ends the caller's search.
bool TakeGuardFrom(CmdList *registered, CmdList *entry, Tcl_Command cmd)
{
    CmdList *found = CmdListFind(registered, cmd);
    if (found == nullptr) {
        return false;
    }
    AttachGuard(entry, static_cast<Tcl_Obj *>(found->clientData));
    return true;
}

void FilterAssignGuard(Tcl_Interp *interp, CmdList *entry, EkvarObject *obj, Tcl_Command cmd)
{
    EnsureMixinOrder(interp, obj);
    for (CmdList *m = MixinOrderOf(obj); m != nullptr; m = m->next) {
        EkvarClass *mixin = ClassOfCommand(m->cmdPtr);
        if (mixin != nullptr && mixin->classExtras != nullptr &&
            TakeGuardFrom(mixin->classExtras->instfilters, entry, cmd)) {
            return;
        }
    }
    if (obj->extras != nullptr && TakeGuardFrom(obj->extras->filters, entry, cmd)) {
        return;
    }
    for (ClassList *c = ComputePrecedence(obj->cls); c != nullptr; c = c->next) {
        if (c->cls->classExtras != nullptr && TakeGuardFrom(c->cls->classExtras->instfilters, entry, cmd)) {
            return;
        }
    }
    const char *name = Tcl_GetCommandName(interp, cmd);
    for (CmdList *f = FilterOrderOf(obj); f != nullptr && f != entry; f = f->next) {
        if (std::strcmp(Tcl_GetCommandName(interp, f->cmdPtr), name) == 0) {
            AttachGuard(entry, static_cast<Tcl_Obj *>(f->clientData));
            return;
        }
    }
}

// Resolves each registration again by name after methods or classes changed. A name that no longer
// resolves loses its entry; one that now resolves to another command keeps its entry, and so its
// guard, and only the command is exchanged.
void FilterRevalidate(Tcl_Interp *interp, CmdList **registered, EkvarObject *obj, EkvarClass *cl)
{
    CmdListPurgeDeleted(registered, true);
    CmdList **link = registered;
    while (*link != nullptr) {
        CmdList *entry = *link;
        Tcl_Command cmd = FilterResolve(interp, Tcl_GetCommandName(interp, entry->cmdPtr), obj, cl);
        if (cmd == nullptr) {
            *link = entry->next;
            CmdListFreeEntry(entry, true);
            continue;
        }
        if (cmd != entry->cmdPtr) {
            // The new command is preserved before the old one is released, so the entry holds a
            // reference throughout.
            tcl::CommandPreserve(cmd);
            tcl::CommandRelease(entry->cmdPtr);
            entry->cmdPtr = cmd;
        }
        link = &entry->next;
    }
}
} // namespace

void FilterResetOrder(EkvarObject *obj)
{
    if (obj->extras != nullptr) {
        CmdListFree(&obj->extras->filterOrder, true);
    }
}

void BuildFilterOrder(Tcl_Interp *interp, EkvarObject *obj)
{
    if (FilterOrderOf(obj) != nullptr) {
        FilterResetOrder(obj);
    }
    EnsureMixinOrder(interp, obj);
    CmdList *collected = nullptr;
    for (CmdList *m = MixinOrderOf(obj); m != nullptr; m = m->next) {
        EkvarClass *mixin = ClassOfCommand(m->cmdPtr);
        if (mixin != nullptr && mixin->classExtras != nullptr && mixin->classExtras->instfilters != nullptr) {
            FilterCollect(interp, &mixin->classExtras->instfilters, &collected);
        }
    }
    if (obj->extras != nullptr && obj->extras->filters != nullptr) {
        FilterCollect(interp, &obj->extras->filters, &collected);
    }
    for (ClassList *c = obj->cls ? ComputePrecedence(obj->cls) : nullptr; c != nullptr; c = c->next) {
        if (c->cls->classExtras != nullptr && c->cls->classExtras->instfilters != nullptr) {
            FilterCollect(interp, &c->cls->classExtras->instfilters, &collected);
        }
    }
    obj->flags &= ~OBJ_FILTER_GUARDS;
    for (CmdList *n = collected; n != nullptr; n = n->next) {
        if (CmdListFind(n->next, n->cmdPtr) != nullptr) {
            continue; /* the last occurrence wins */
        }
        CmdList *entry = CmdListAppend(&EnsureObjectExtras(obj)->filterOrder, n->cmdPtr, false);
        FilterAssignGuard(interp, entry, obj, n->cmdPtr);
        if (entry->clientData != nullptr) {
            obj->flags |= OBJ_FILTER_GUARDS;
        }
    }
    CmdListFree(&collected, false);
    obj->flags |= OBJ_FILTER_ORDER_CURRENT;
    if (FilterOrderOf(obj) != nullptr) {
        obj->flags |= OBJ_HAS_FILTER_ORDER;
    } else {
        obj->flags &= ~OBJ_HAS_FILTER_ORDER;
    }
}

void ResetFilterOrders(Tcl_Interp *interp, EkvarClass *cl)
{
    ClassList *closure = ComputeSubclassClosure(cl);
    for (ClassList *c = closure; c != nullptr; c = c->next) {
        if (c->cls->classExtras != nullptr) {
            FilterRevalidate(interp, &c->cls->classExtras->instfilters, nullptr, c->cls);
        }
        for (EkvarObject *obj = c->cls->instances.first; obj != nullptr; obj = obj->nextInstance) {
            FilterResetOrder(obj);
            obj->flags &= ~OBJ_FILTER_ORDER_CURRENT;
            if (obj->extras != nullptr) {
                FilterRevalidate(interp, &obj->extras->filters, obj, nullptr);
            }
        }
    }
    ClassListFree(closure);
}

namespace {
// The link pointer addresses the field that leads to the current entry, so the head of the list
// and later entries are unlinked in the same way.
void RemoveFiltersDefinedIn(CmdList **list, Tcl_Namespace *ns)
{
    while (*list != nullptr) {
        CmdList *entry = *list;
        if (tcl::CommandNamespace(entry->cmdPtr) == ns) {
            *list = entry->next;
            CmdListFreeEntry(entry, true);
        } else {
            list = &entry->next;
        }
    }
}
} // namespace

void FilterRemoveDefinedIn(EkvarClass *cl, EkvarClass *s)
{
    if (s->methodNs == nullptr) {
        return;
    }
    ClassList *closure = ComputeSubclassClosure(cl);
    for (ClassList *c = closure; c != nullptr; c = c->next) {
        if (c->cls->classExtras != nullptr) {
            RemoveFiltersDefinedIn(&c->cls->classExtras->instfilters, s->methodNs);
        }
        for (EkvarObject *obj = c->cls->instances.first; obj != nullptr; obj = obj->nextInstance) {
            if (obj->extras != nullptr) {
                RemoveFiltersDefinedIn(&obj->extras->filters, s->methodNs);
            }
        }
    }
    ClassListFree(closure);
}

namespace {
// Each matching entry exchanges its own reference: one preserve of the new command for one release
// of the old.
void ReplaceCommand(CmdList *list, Tcl_Command old, Tcl_Command redefined)
{
    for (CmdList *e = list; e != nullptr; e = e->next) {
        if (e->cmdPtr == old) {
            tcl::CommandPreserve(redefined);
            tcl::CommandRelease(old);
            e->cmdPtr = redefined;
        }
    }
}

void FollowRedefinitionInInstances(EkvarClass *cl, Tcl_Command old, Tcl_Command redefined,
                                   std::unordered_set<EkvarClass *> &visited)
{
    for (EkvarObject *obj = cl->instances.first; obj != nullptr; obj = obj->nextInstance) {
        if (obj->extras != nullptr) {
            ReplaceCommand(obj->extras->filters, old, redefined);
        }
        ReplaceCommand(FilterOrderOf(obj), old, redefined);
        EkvarClass *instance = AsClass(obj);
        if (instance != nullptr && visited.insert(instance).second) {
            if (instance->classExtras != nullptr) {
                ReplaceCommand(instance->classExtras->instfilters, old, redefined);
            }
            FollowRedefinitionInInstances(instance, old, redefined, visited);
        }
    }
}
} // namespace

/*
 * Defining a method over an existing one makes a new Tcl command of the
 * same name.  Filter registrations and orders that held the old command
 * take the new one, so a redefined filter stays registered with its guard
 * instead of being purged as deleted.  Nothing here runs a script.
 */
void FilterFollowRedefinition(Tcl_Interp *interp, Tcl_Command old, Tcl_Command redefined)
{
    EkvarRuntimeState *rs = State(interp);
    // Without theClass there is no starting point for the walk, and an unchanged command needs no
    // exchange.
    if (rs->theClass == nullptr || old == redefined) {
        return;
    }
    std::unordered_set<EkvarClass *> visited;
    FollowRedefinitionInInstances(rs->theClass, old, redefined, visited);
}

/* ---- filter chains ---- */

void PushFilterChain(EkvarObject *obj, Tcl_Obj *calledProc)
{
    FilterStackEntry *entry = static_cast<FilterStackEntry *>(TakeChainEntry());
    entry->calledProc = calledProc;
    Tcl_IncrRefCount(calledProc);
    ObjectExtras *extras = EnsureStatePart(obj);
    entry->next = extras->filterStack;
    extras->filterStack = entry;
}

void PopFilterChain(EkvarObject *obj)
{
    FilterStackEntry *entry = FilterStackOf(obj);
    if (entry != nullptr) {
        obj->extras->filterStack = entry->next;
        Tcl_DecrRefCount(entry->calledProc);
        GiveChainEntry(entry);
    }
}

// Looks for a running filter frame of this very object and command. The same filter running for
// another object does not count, nor does a frame of another type.
bool FilterIsActive(Tcl_Interp *interp, EkvarObject *obj, Tcl_Command cmd)
{
    EkvarRuntimeState *rs = State(interp);
    // The walk goes from the newest entry down and stops before the slot at rs->stack, so an empty
    // stack, with top equal to stack, gives false.
    for (CallStackEntry *e = rs->top; e > rs->stack; e--) {
        if (e->self == obj && e->cmdPtr == cmd && e->frameType == FRAME_FILTER) {
            return true;
        }
    }
    return false;
}

Tcl_Obj *FilterGuardOf(EkvarObject *obj, Tcl_Command cmd)
{
    if (!(obj->flags & OBJ_FILTER_GUARDS)) {
        return nullptr;
    }
    CmdList *entry = CmdListFind(FilterOrderOf(obj), cmd);
    return entry ? static_cast<Tcl_Obj *>(entry->clientData) : nullptr;
}

/*
 * The name of the filter of an entry of the object's filter order, as a
 * value.  The entry keeps it while the command has that name (a rename
 * makes a new one), so that a call through the filter makes no new string.
 */
Tcl_Obj *FilterNameValue(CmdList *entry)
{
    const char *name = tcl::CommandName(entry->cmdPtr);
    /* Only a rename changes a command's name, and it changes its epoch: a
     * command of epoch 0 still has the name its value was made of. */
    if (entry->nameValue == nullptr ||
        (tcl::CommandEpoch(entry->cmdPtr) != 0 && std::strcmp(Tcl_GetString(entry->nameValue), name) != 0)) {
        Tcl_Obj *value = Tcl_NewStringObj(name, -1);
        // The new value is held before the previous one is dropped, and the entry keeps this
        // reference; callers get a borrowed value.
        Tcl_IncrRefCount(value);
        if (entry->nameValue != nullptr) {
            Tcl_DecrRefCount(entry->nameValue);
        }
        entry->nameValue = value;
    }
    return entry->nameValue;
}

/*
 * The entry of the object's filter order that comes next after the filter
 * recorded in the top chain entry.  Filters already running for the object
 * are passed over, advancing the recorded position past them.
 */
CmdList *FilterSearch(Tcl_Interp *interp, EkvarObject *obj)
{
    FilterStackEntry *chain = FilterStackOf(obj);
    Tcl_Command current = chain ? chain->currentCmd : nullptr;
    CmdList *e = FilterOrderOf(obj);
    if (current != nullptr) {
        e = CmdListFind(e, current);
        e = e ? e->next : nullptr;
    }
    for (; e != nullptr; e = e->next) {
        if (tcl::CommandEpoch(e->cmdPtr) != 0) {
            continue;
        }
        if (FilterIsActive(interp, obj, e->cmdPtr)) {
            if (chain != nullptr) {
                chain->currentCmd = e->cmdPtr;
            }
            continue;
        }
        return e;
    }
    return nullptr;
}

} // namespace ekvar
