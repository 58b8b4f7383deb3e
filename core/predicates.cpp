/*
 * predicates.cpp --
 *
 *	Questions objects answer about values and about themselves: whether a
 *	value names an object, a class or a metaclass, whether the receiver is
 *	of a type or has a mixin, and `requireNamespace`.  The predicates never
 *	fail because a value names nothing; they answer 0.
 */

#include "predicates.h"
#include "hierarchy.h"
#include "methods.h"
#include "mixins.h"
#include "objref.h"
#include "pool.h"
#include "records.h"

namespace ekvar {

namespace {
// Clears the result before setting the answer, because a failed lookup may have left an error
// message there, and the predicates answer 0 instead of passing it on.
void SetBoolean(Tcl_Interp *interp, bool value)
{
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, Tcl_NewIntObj(value ? 1 : 0));
}

// Gives null in each case that counts as "not a class": the value names nothing, its record is no
// longer alive, or AsClass rejects the object. Callers turn null straight into the answer 0.
EkvarClass *ClassOfValue(Tcl_Interp *interp, Tcl_Obj *value)
{
    EkvarObject *obj = nullptr;
    if (ObjectFromValue(interp, value, &obj) != TCL_OK || obj == nullptr || !IsAlive(obj)) {
        return nullptr;
    }
    return AsClass(obj);
}
} // namespace

int IsClassMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    if (objc > 2) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, "isclass ?className?");
    }
    // Without an argument the receiver asks about itself: its own name takes the same path as a
    // given value, so both forms share one set of checks.
    SetBoolean(interp, ClassOfValue(interp, objc == 2 ? objv[1] : obj->nameObj) != nullptr);
    return TCL_OK;
}

int IsObjectMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    if (objc != 2) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, "isobject <objName>");
    }
    EkvarObject *named = nullptr;
    // The lookup's status goes no further than this test, so an unknown name gives 0 with TCL_OK.
    // IsAlive also rules out a record whose memory outlasts its object.
    SetBoolean(interp, ObjectFromValue(interp, objv[1], &named) == TCL_OK && named != nullptr && IsAlive(named));
    return TCL_OK;
}

int IsMetaclassMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    if (objc > 2) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, "ismetaclass ?metaClassName?");
    }
    EkvarClass *cl = ClassOfValue(interp, objc == 2 ? objv[1] : obj->nameObj);
    // The null test must come first, since ClassOfValue gives null for a value that names no
    // class.
    SetBoolean(interp, cl != nullptr && ClassIsMetaclass(interp, cl));
    return TCL_OK;
}

int IsTypeMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    if (objc != 2) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, "istype <className>");
    }
    // Keeps the record's memory until the return, in case the lookup below runs a script that
    // destroys the receiver.
    RecordRef hold(obj);
    EkvarClass *cl = nullptr;
    // obj->cls is tested again after the lookup, since the receiver may have lost its class
    // meanwhile. LookupClass reports success with 0, and cl is read only then.
    bool answer = obj->cls != nullptr && LookupClass(interp, objv[1], &cl, true) == 0 && obj->cls != nullptr &&
                  ClassInheritsFrom(obj->cls, cl);
    SetBoolean(interp, answer);
    return TCL_OK;
}

int IsMixinMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    if (objc != 2) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, "ismixin <className>");
    }
    RecordRef hold(obj);
    EkvarClass *cl = nullptr;
    // The name is tested after the lookup, so a receiver that lost its name during it answers 0
    // and never reaches IsMixin.
    bool answer = LookupClass(interp, objv[1], &cl, true) == 0 && obj->nameObj != nullptr && IsMixin(interp, obj, cl);
    SetBoolean(interp, answer);
    return TCL_OK;
}

int RequireNamespaceMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *obj = ObjectReceiver(cd, interp, objv[0]);
    if (obj == nullptr) {
        return TCL_ERROR;
    }
    if (objc != 1) {
        return EkvarObjErrArgCnt(interp, obj->nameObj, "requireNamespace");
    }
    if (EnsureObjectNamespace(interp, obj) == nullptr) {
        return TCL_ERROR;
    }
    // On success the method returns an empty result, whatever making the namespace left behind.
    Tcl_ResetResult(interp);
    return TCL_OK;
}

} // namespace ekvar
