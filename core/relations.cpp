/*
 * relations.cpp --
 *
 *	The commands that change or query class relations: ::ekvar::setrelation
 *	for the relation types mixin, instmixin, filter, instfilter, class and
 *	superclass, the guard methods of mixin and filter registrations, and
 *	the searches filtersearch and procsearch.
 */

#include <vector>

#include "relations.h"
#include "cmdlist.h"
#include "lookup.h"
#include "errors.h"
#include "filters.h"
#include "hierarchy.h"
#include "state.h"
#include "methods.h"
#include "mixins.h"
#include "nextself.h"
#include "objref.h"
#include "pool.h"
#include "values.h"
#include "records.h"
#include "tclinternals.h"

namespace ekvar {

namespace {

// The values double as indices into kRelations in SetRelationObjCmd, because Tcl_GetIndexFromObj
// stores the position of the matching word: "filter" stands at 2, which is FILTER. A new relation
// has to go to the same place in both.
enum Relation { MIXIN, INSTMIXIN, FILTER, INSTFILTER, CLASS, SUPERCLASS };

// Succeeds only for a live object; a record that has lost its name or is torn down is reported
// like a value that names no object. On failure *obj may still point to such a record, so callers
// must go by the return code, not the pointer.
int ObjectArgument(Tcl_Interp *interp, Tcl_Obj *value, EkvarObject **obj)
{
    if (ObjectFromValue(interp, value, obj) != TCL_OK || (*obj)->nameObj == nullptr || !IsAlive(*obj)) {
        return EkvarObjErrType(interp, value, "Object");
    }
    return TCL_OK;
}

int ClassArgument(Tcl_Interp *interp, Tcl_Obj *value, EkvarClass **cl)
{
    // Unlike the Tcl calls around it, LookupClass is tested against 0, not TCL_OK by name. The
    // lookup can run a script, so records fetched before it need a hold and a new check.
    if (LookupClass(interp, value, cl, true) != 0) {
        return EkvarObjErrType(interp, value, "Class");
    }
    return TCL_OK;
}

/* The elements of a list, each held while registrations run scripts. */
int HeldElements(Tcl_Interp *interp, Tcl_Obj *list, std::vector<ObjRef> *elements)
{
    Tcl_Size count;
    // The array belongs to the list value and goes when a script makes Tcl convert that value to
    // another type. Copying the elements out, each with its own reference, keeps them usable
    // whatever the registrations run.
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, list, &count, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    elements->clear();
    for (int i = 0; i < count; i++) {
        elements->emplace_back(items[i]);
    }
    return TCL_OK;
}

// Replaces the whole list of the object's mixins. The old list goes first and the new one grows
// entry by entry, so an error midway keeps what was added before it: with {A B x}, where x does
// not resolve, A and B stay registered and the old mixins are gone.
int AssignMixins(Tcl_Interp *interp, Tcl_Obj *objValue, EkvarObject *obj, const std::vector<ObjRef> &registrations)
{
    // Resolving a mixin can run scripts that destroy the object; the hold keeps the record
    // readable for the IsAlive test after each one.
    RecordRef hold(obj);
    ObjectExtras *extras = EnsureObjectExtras(obj);
    CmdListFree(&extras->mixins, true);
    // Both orders are marked stale before the first registration is resolved, so that a script
    // running meanwhile does not find an order made from the freed list marked as current.
    obj->flags &= ~(OBJ_MIXIN_ORDER_CURRENT | OBJ_FILTER_ORDER_CURRENT);
    for (const ObjRef &registration : registrations) {
        EkvarClass *mixin;
        ObjRef guard;
        if (MixinResolve(interp, registration, &mixin, &guard) != TCL_OK) {
            return TCL_ERROR;
        }
        if (!IsAlive(obj)) {
            return EkvarObjErrType(interp, objValue, "Object");
        }
        // The optional part is asked for again in each round instead of reusing the pointer from
        // above, since a script run by MixinResolve may have caused it to be freed or replaced.
        MixinAppend(&EnsureObjectExtras(obj)->mixins, mixin, guard);
    }
    BuildMixinOrder(interp, obj);
    BuildFilterOrder(interp, obj);
    return TCL_OK;
}

// The class counterpart of AssignMixins, with the same partial result after an error. The orders
// concerned are those of other objects too, so they are reset through the hierarchy functions
// rather than by one object's flags, and none is rebuilt here.
int AssignInstMixins(Tcl_Interp *interp, Tcl_Obj *classValue, EkvarClass *cl,
                     const std::vector<ObjRef> &registrations)
{
    RecordRef hold(cl);
    CmdListFree(&EnsureClassExtras(cl)->instmixins, true);
    ResetMixinOrders(interp, cl);
    ResetFilterOrders(interp, cl);
    for (const ObjRef &registration : registrations) {
        EkvarClass *mixin;
        ObjRef guard;
        if (MixinResolve(interp, registration, &mixin, &guard) != TCL_OK) {
            return TCL_ERROR;
        }
        if (!IsAlive(cl)) {
            return EkvarObjErrType(interp, classValue, "Class");
        }
        MixinAppend(&EnsureClassExtras(cl)->instmixins, mixin, guard);
    }
    return TCL_OK;
}

// Replaces the object's own filters; an error midway keeps the filters registered so far. The
// order is only marked stale, and EnsureFilterOrder brings it up to date when it is next needed.
int AssignFilters(Tcl_Interp *interp, EkvarObject *obj, const std::vector<ObjRef> &registrations)
{
    RecordRef hold(obj);
    CmdListFree(&EnsureObjectExtras(obj)->filters, true);
    obj->flags &= ~OBJ_FILTER_ORDER_CURRENT;
    for (const ObjRef &registration : registrations) {
        // The last two arguments say whom the filter is for: the object here, with no class;
        // AssignInstFilters passes no object and the class.
        if (FilterRegister(interp, &EnsureObjectExtras(obj)->filters, registration, obj, nullptr) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

int AssignInstFilters(Tcl_Interp *interp, EkvarClass *cl, const std::vector<ObjRef> &registrations)
{
    RecordRef hold(cl);
    CmdListFree(&EnsureClassExtras(cl)->instfilters, true);
    ResetFilterOrders(interp, cl);
    for (const ObjRef &registration : registrations) {
        if (FilterRegister(interp, &EnsureClassExtras(cl)->instfilters, registration, nullptr, cl) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

} // namespace

// Takes the object, the relation type and the new value, and hands them to the function for that
// relation; words after the third argument are ignored. The new value replaces the old setting, so
// an empty list removes all mixins or filters of the kind named.
int SetRelationObjCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const kRelations[] = {"mixin", "instmixin", "filter", "instfilter", "class", "superclass",
                                             nullptr};
    if (objc < 4) {
        return EkvarObjErrArgCnt(interp, objv[0], "obj reltype classes");
    }
    if (TearingDown(State(interp))) {
        return RefuseDuringTeardown(interp);
    }
    int relation;
    // With flags 0, Tcl accepts unique abbreviations: "instf" selects instfilter, while "inst"
    // fails because instmixin matches as well.
    if (Tcl_GetIndexFromObj(interp, objv[2], kRelations, "relation type", 0, &relation) != TCL_OK) {
        return TCL_ERROR;
    }
    // The value itself is held besides its elements, as it is still needed for messages and for
    // SetSuperclasses after scripts may have run.
    ObjRef classes(objv[3]);
    std::vector<ObjRef> elements;
    EkvarObject *obj = nullptr;
    EkvarClass *cl = nullptr;
    int result = TCL_OK;
    switch (relation) {
    case MIXIN:
    case FILTER:
        // The list is taken apart before the old registrations are freed, so a malformed list
        // leaves them untouched.
        if (ObjectArgument(interp, objv[1], &obj) != TCL_OK || HeldElements(interp, classes, &elements) != TCL_OK) {
            return TCL_ERROR;
        }
        result = relation == MIXIN ? AssignMixins(interp, objv[1], obj, elements)
                                   : AssignFilters(interp, obj, elements);
        break;
    case INSTMIXIN:
    case INSTFILTER:
        if (ClassArgument(interp, objv[1], &cl) != TCL_OK || HeldElements(interp, classes, &elements) != TCL_OK) {
            return TCL_ERROR;
        }
        result = relation == INSTMIXIN ? AssignInstMixins(interp, objv[1], cl, elements)
                                       : AssignInstFilters(interp, cl, elements);
        break;
    case CLASS: {
        if (ObjectArgument(interp, objv[1], &obj) != TCL_OK) {
            return TCL_ERROR;
        }
        // Taken before the lookup, because the IsAlive test below reads the record after a script
        // may have destroyed the object.
        RecordRef hold(obj);
        // The whole value is looked up as one class name; it is not split as a list, as an object
        // has exactly one class.
        if (LookupClass(interp, classes, &cl, true) != 0) {
            return EkvarErrBadVal(interp, "class", "a class", Tcl_GetString(classes));
        }
        /* The class-name hook may have destroyed the object. */
        result = IsAlive(obj) ? ChangeClass(interp, obj, cl) : EkvarObjErrType(interp, objv[1], "Object");
        break;
    }
    case SUPERCLASS: {
        if (ClassArgument(interp, objv[1], &cl) != TCL_OK || HeldElements(interp, classes, &elements) != TCL_OK) {
            return TCL_ERROR;
        }
        RecordRef hold(cl);
        std::vector<Tcl_Obj *> words;
        for (const ObjRef &e : elements) {
            // These are borrowed pointers: elements owns the references and has to outlive the
            // call below. For an empty list the count is 0 and data() may be null.
            words.push_back(e.get());
        }
        result = SetSuperclasses(interp, cl, static_cast<int>(words.size()), words.data(), classes);
        break;
    }
    }
    // Scripts and lookups on the way may have left a result, so success clears it; after an error
    // the message has to stay.
    if (result == TCL_OK) {
        Tcl_ResetResult(interp);
    }
    return result;
}

/* ---- guard methods ---- */

namespace {
/* The registration in `list` that a guard method's first argument names:
 * a mixin by its class, a filter by its name. */
CmdList *NamedRegistration(Tcl_Interp *interp, CmdList *list, Tcl_Obj *name, bool isMixin)
{
    if (list == nullptr) {
        return nullptr;
    }
    if (!isMixin) {
        return CmdListFindByName(list, Tcl_GetString(name));
    }
    EkvarClass *mixin = FindClassByName(interp, Tcl_GetString(name));
    // Mixin registrations are found by the command of the class, so a class that has no command
    // any more matches none.
    return (mixin && mixin->command) ? CmdListFind(list, mixin->command) : nullptr;
}

/* What mixinguard, filterguard, instmixinguard and instfilterguard share:
 * the registration of `owner`'s `list` gets the guard of the second
 * argument.  False with the error set when the words are wrong or the
 * registration is missing; the caller then brings the orders up to date. */
bool SetRegistrationGuard(Tcl_Interp *interp, EkvarObject *owner, CmdList *list, bool isMixin, int objc,
                          Tcl_Obj *const objv[], const char *usage, const char *label)
{
    if (objc != 3) {
        EkvarObjErrArgCnt(interp, owner->nameObj, usage);
        return false;
    }
    // A null entry stands both for an empty list and for a name that is not registered, and both
    // get the same error.
    CmdList *entry = NamedRegistration(interp, list, objv[1], isMixin);
    if (entry == nullptr) {
        KindError(interp, "RELATION", label, ": can't find ", isMixin ? "mixin " : "filter ", Tcl_GetString(objv[1]),
                  " on ", ObjectName(owner), nullptr);
        return false;
    }
    SetGuard(entry, objv[2]);
    return true;
}
} // namespace

int MixinGuardMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    // The test for a null receiver comes first, since the arguments after it read obj. An object
    // without the optional part passes an empty list and so gets the error for a missing
    // registration.
    if (obj == nullptr || !SetRegistrationGuard(interp, obj, obj->extras ? obj->extras->mixins : nullptr, true, objc,
                                                objv, "mixinguard mixin guards", "Mixinguard")) {
        return TCL_ERROR;
    }
    obj->flags &= ~OBJ_MIXIN_ORDER_CURRENT;
    return TCL_OK;
}

int FilterGuardMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr || !SetRegistrationGuard(interp, obj, obj->extras ? obj->extras->filters : nullptr, false, objc,
                                                objv, "filterguard filtername filterGuards", "Filterguard")) {
        return TCL_ERROR;
    }
    // OBJ_FILTER_GUARDS describes the entries of the cached order, and without it a filter starts
    // without looking for a guard. Leaving the old order current could therefore let a first guard
    // go unnoticed.
    obj->flags &= ~OBJ_FILTER_ORDER_CURRENT;
    return TCL_OK;
}

int InstMixinGuardMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarClass *cl = ClassReceiver(cd, interp, objv[0]);
    if (cl == nullptr ||
        !SetRegistrationGuard(interp, cl, cl->classExtras ? cl->classExtras->instmixins : nullptr, true, objc, objv,
                              "instmixinguard mixin guard", "Instmixinguard")) {
        return TCL_ERROR;
    }
    // A guard on a class registration concerns the orders of other objects, so clearing a flag on
    // the class's own record would not do.
    ResetMixinOrders(interp, cl);
    return TCL_OK;
}

int InstFilterGuardMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarClass *cl = ClassReceiver(cd, interp, objv[0]);
    if (cl == nullptr ||
        !SetRegistrationGuard(interp, cl, cl->classExtras ? cl->classExtras->instfilters : nullptr, false, objc, objv,
                              "instfilterguard filtername filterGuard", "Instfilterguard")) {
        return TCL_ERROR;
    }
    ResetFilterOrders(interp, cl);
    return TCL_OK;
}

/* ---- searches ---- */

int FilterSearchMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    if (objc < 2) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, "filtersearch name");
    }
    Tcl_ResetResult(interp);
    // This has to precede the flag test, as OBJ_HAS_FILTER_ORDER may still describe an outdated
    // order.
    EnsureFilterOrder(interp, obj);
    if (!(obj->flags & OBJ_HAS_FILTER_ORDER)) {
        return TCL_OK;
    }
    const char *name = Tcl_GetString(objv[1]);
    for (CmdList *e = FilterOrderOf(obj); e != nullptr; e = e->next) {
        // The first entry with the name wins, so of two filters with one name the earlier in the
        // order is reported. Without a match the result stays empty and the call still succeeds.
        if (std::strcmp(Tcl_GetCommandName(interp, e->cmdPtr), name) == 0) {
            Tcl_SetObjResult(interp, MethodHandle(interp, name, e->cmdPtr));
            break;
        }
    }
    return TCL_OK;
}

// Looks in the object's own namespace first, then through the mixins in their order, then along
// the precedence order of its class, and stops at the first hit. A method foo defined on the
// object thus hides one of its class. Filters play no part, and an unknown name gives an empty
// result, not an error.
int ProcSearchMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    if (objc < 2) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, "procsearch name");
    }
    Tcl_ResetResult(interp);
    const char *name = Tcl_GetString(objv[1]);
    Tcl_Command cmd = LookupMethodInNamespace(name, NamespaceOf(obj));
    if (cmd == nullptr) {
        EnsureMixinOrder(interp, obj);
        for (CmdList *m = MixinOrderOf(obj); m != nullptr && cmd == nullptr; m = m->next) {
            // Each mixin is searched along its own precedence order, so methods it inherits count
            // too; an entry whose command yields no class is passed over.
            if (EkvarClass *mixin = ClassOfCommand(m->cmdPtr)) {
                SearchMethodInPrecedence(mixin, name, &cmd);
            }
        }
    }
    if (cmd == nullptr && obj->cls != nullptr) {
        SearchMethodInPrecedence(obj->cls, name, &cmd);
    }
    if (cmd != nullptr) {
        Tcl_SetObjResult(interp, MethodHandle(interp, Tcl_GetCommandName(interp, cmd), cmd));
    }
    return TCL_OK;
}

} // namespace ekvar
