/*
 * mixins.cpp --
 *
 *	Mixin classes: registering mixin classes with their guards,
 *	computing and caching an object's mixin order from its own and its
 *	classes' registrations, invalidating orders when registrations change,
 *	the mixin chain stack and the search for a method among the mixins.
 */

#include <algorithm>
#include <vector>

#include "mixins.h"
#include "cmdlist.h"
#include "lookup.h"
#include "filters.h"
#include "hierarchy.h"
#include "state.h"
#include "objref.h"
#include "pool.h"
#include "values.h"
#include "records.h"
#include "tclinternals.h"

namespace ekvar {

namespace {
bool IsCommandOfClass(Tcl_Command cmd, EkvarClass *cl)
{
    return IsObjectCommand(cmd) && tcl::CommandObjClientData(cmd) == cl;
}
} // namespace

/*
 * Registering a mixin is split in two: resolving the class may run the
 * class-name hook, which may destroy the owner of the registered list, so
 * the caller asks for the list only after the class was resolved.
 */
int MixinResolve(Tcl_Interp *interp, Tcl_Obj *registration, EkvarClass **mixin, ObjRef *guard)
{
    ObjRef held(registration);
    Tcl_Obj *guardValue;
    Tcl_Obj *name = SplitGuardedRegistration(registration, &guardValue);
    ObjRef nameRef(name);
    guard->reset(guardValue);
    if (LookupClass(interp, name, mixin, true) != 0 || (*mixin)->command == nullptr) {
        return EkvarErrBadVal(interp, "mixin", "a class as mixin", Tcl_GetString(name));
    }
    return TCL_OK;
}

/* Registering a class already in the list updates its guard in place. */
void MixinAppend(CmdList **list, EkvarClass *mixin, Tcl_Obj *guard)
{
    SetGuard(CmdListAppend(list, mixin->command, true), guard);
}

void MixinCollect(Tcl_Interp *interp, CmdList **registered, ClassList **collected, ClassList **checked, int depth)
{
    EkvarRuntimeState *rs = State(interp);
    CmdListPurgeDeleted(registered, true);
    for (CmdList *e = *registered; e != nullptr; e = e->next) {
        EkvarClass *m = ClassOfCommand(e->cmdPtr);
        if (m == nullptr) {
            continue;
        }
        for (ClassList *c = ComputePrecedence(m); c != nullptr; c = c->next) {
            if (c->cls == rs->theObject) {
                continue;
            }
            ClassExtras *extras = c->cls->classExtras;
            if (extras != nullptr && extras->instmixins != nullptr && !ClassListContains(*checked, c->cls)) {
                ClassListAdd(checked, c->cls, nullptr);
                MixinCollect(interp, &extras->instmixins, collected, checked, depth + 1);
            }
            ClassListAdd(collected, c->cls, e->clientData);
        }
    }
    if (depth == 0) {
        ClassListFree(*checked);
        *checked = nullptr;
    }
}

void MixinResetOrder(EkvarObject *obj)
{
    if (obj->extras != nullptr) {
        CmdListFree(&obj->extras->mixinOrder, true);
    }
}

void BuildMixinOrder(Tcl_Interp *interp, EkvarObject *obj)
{
    if (MixinOrderOf(obj) != nullptr) {
        MixinResetOrder(obj);
    }
    ClassList *collected = nullptr;
    ClassList *checked = nullptr;
    if (obj->extras != nullptr) {
        MixinCollect(interp, &obj->extras->mixins, &collected, &checked, 0);
    }
    ClassList *precedence = obj->cls ? ComputePrecedence(obj->cls) : nullptr;
    for (ClassList *c = precedence; c != nullptr; c = c->next) {
        if (c->cls->classExtras != nullptr && c->cls->classExtras->instmixins != nullptr) {
            MixinCollect(interp, &c->cls->classExtras->instmixins, &collected, &checked, 0);
        }
    }
    for (ClassList *n = collected; n != nullptr; n = n->next) {
        if (ClassListContains(n->next, n->cls) || ClassListContains(precedence, n->cls) ||
            n->cls->command == nullptr) {
            continue;
        }
        CmdList *entry = CmdListAppend(&EnsureObjectExtras(obj)->mixinOrder, n->cls->command, false);
        for (ClassList *first = collected; first != nullptr; first = first->next) {
            if (first->cls == n->cls) {
                /* The order holds the guard itself: a registration changed
                 * by a script while the order is in use frees its own. */
                AttachGuard(entry, static_cast<Tcl_Obj *>(first->clientData));
                break;
            }
        }
    }
    ClassListFree(collected);
    obj->flags |= OBJ_MIXIN_ORDER_CURRENT;
    if (MixinOrderOf(obj) != nullptr) {
        obj->flags |= OBJ_HAS_MIXIN_ORDER;
    } else {
        obj->flags &= ~OBJ_HAS_MIXIN_ORDER;
    }
}

namespace {
/* Drops the cached mixin order of every plain object, reachable from the
 * class through "instance of", whose order has the class `mixin` in it.
 * Each object is in the instances of its one class, so a class can only be
 * met again through a cycle of metaclasses, that is while it is still on
 * the path of classes being walked (`path`, as deep as the metaclasses go):
 * the check looks at that path, not at every class seen. */
void ResetOrdersHolding(EkvarClass *cl, EkvarClass *mixin, std::vector<EkvarObject *> &path)
{
    for (EkvarObject *obj = cl->instances.first; obj != nullptr; obj = obj->nextInstance) {
        if (IsClass(obj)) {
            if (std::find(path.begin(), path.end(), obj) == path.end()) {
                path.push_back(obj);
                ResetOrdersHolding(static_cast<EkvarClass *>(obj), mixin, path);
                path.pop_back();
            }
            continue;
        }
        if ((obj->flags & OBJ_DESTROY_STARTED) || !(obj->flags & (OBJ_MIXIN_ORDER_CURRENT | OBJ_HAS_MIXIN_ORDER))) {
            continue;
        }
        for (CmdList *e = MixinOrderOf(obj); e != nullptr; e = e->next) {
            if (IsCommandOfClass(e->cmdPtr, mixin)) {
                MixinResetOrder(obj);
                obj->flags &= ~OBJ_MIXIN_ORDER_CURRENT;
                break;
            }
        }
    }
}
} // namespace

void ResetMixinOrders(Tcl_Interp *interp, EkvarClass *cl)
{
    ClassList *closure = ComputeSubclassClosure(cl);
    for (ClassList *c = closure; c != nullptr; c = c->next) {
        for (EkvarObject *obj = c->cls->instances.first; obj != nullptr; obj = obj->nextInstance) {
            MixinResetOrder(obj);
            obj->flags &= ~OBJ_MIXIN_ORDER_CURRENT;
        }
    }
    ClassListFree(closure);

    EkvarRuntimeState *rs = State(interp);
    if (rs->theClass == nullptr) {
        return;
    }
    std::vector<EkvarObject *> path{rs->theClass};
    ResetOrdersHolding(rs->theClass, cl, path);
}

bool IsMixin(Tcl_Interp *interp, EkvarObject *obj, EkvarClass *cl)
{
    EnsureMixinOrder(interp, obj);
    for (CmdList *e = MixinOrderOf(obj); e != nullptr; e = e->next) {
        if (ClassOfCommand(e->cmdPtr) == cl) {
            return true;
        }
    }
    return false;
}

/*
 * Finds the next mixin class after `startAfter` (from the head when NULL)
 * that implements the method and whose guard lets it take part.  A guard
 * may run any script, so the position is found again by command after it.
 */
Tcl_Command MixinSearch(Tcl_Interp *interp, EkvarObject *obj, const char *methodName,
                        Tcl_Command startAfter, EkvarClass **cls, Tcl_Command *position)
{
    EkvarRuntimeState *rs = State(interp);
    CmdList *e = MixinOrderOf(obj);
    if (startAfter != nullptr) {
        e = CmdListFind(e, startAfter);
        e = e ? e->next : nullptr;
    }
    while (e != nullptr) {
        Tcl_Command mixinCmd = e->cmdPtr;
        EkvarClass *m = tcl::CommandEpoch(mixinCmd) == 0 ? ClassOfCommand(mixinCmd) : nullptr;
        Tcl_Command cmd = m ? LookupMethodInNamespace(methodName, m->methodNs) : nullptr;
        if (cmd != nullptr && e->clientData != nullptr && rs->guardCount == 0) {
            ObjRef guard(static_cast<Tcl_Obj *>(e->clientData));
            tcl::CommandPreserve(mixinCmd);
            int code = EvaluateGuard(interp, obj, m, cmd, guard, true);
            e = CmdListFind(MixinOrderOf(obj), mixinCmd);
            m = tcl::CommandEpoch(mixinCmd) == 0 ? ClassOfCommand(mixinCmd) : nullptr;
            tcl::CommandRelease(mixinCmd);
            if (e == nullptr) {
                return nullptr;
            }
            cmd = (code == TCL_OK && m != nullptr) ? LookupMethodInNamespace(methodName, m->methodNs) : nullptr;
        }
        if (cmd != nullptr) {
            *cls = m;
            *position = mixinCmd;
            return cmd;
        }
        e = e->next;
    }
    return nullptr;
}

void PushMixinChain(EkvarObject *obj)
{
    MixinStackEntry *entry = static_cast<MixinStackEntry *>(TakeChainEntry());
    ObjectExtras *extras = EnsureStatePart(obj);
    entry->next = extras->mixinStack;
    extras->mixinStack = entry;
}

void PopMixinChain(EkvarObject *obj)
{
    MixinStackEntry *entry = MixinStackOf(obj);
    if (entry != nullptr) {
        obj->extras->mixinStack = entry->next;
        GiveChainEntry(entry);
    }
}

} // namespace ekvar
