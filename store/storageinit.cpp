/*
 * storageinit.cpp --
 *
 *	Entry point of the package ekvar::store::sdbm: binds to Tcl and to the
 *	object system through their stub tables, loads the script package
 *	ekvar::store for the superclass Storage, creates the class
 *	Storage=Sdbm and installs its methods; its safe entry does so only
 *	when the parent granted the storage.
 */

#include "storage.h"

namespace {

constexpr char PACKAGE_NAME[] = "ekvar::store::sdbm";
constexpr char PACKAGE_VERSION[] = "1.5";

/* Binds to the core; a core that cannot be loaded is named in the error
 * together with the reason Tcl gave. */
int BindToCore(Tcl_Interp *interp)
{
    if (Ekvar_InitStubs(interp, "1.1", 0) != nullptr) {
        return TCL_OK;
    }
    Tcl_Obj *reason = Tcl_DuplicateObj(Tcl_GetObjResult(interp));
    Tcl_IncrRefCount(reason);
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s needs the object system (package Ekvar 1.1 or later): %s",
                                           PACKAGE_NAME, Tcl_GetString(reason)));
    Tcl_DecrRefCount(reason);
    Tcl_SetErrorCode(interp, "EKVAR", "STORAGE", "CORE", nullptr);
    return TCL_ERROR;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int Ekvarsdbm_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, TCL_VERSION, 0) == nullptr || BindToCore(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    if (Tcl_PkgRequire(interp, "ekvar::store", nullptr, 0) == nullptr) {
        return TCL_ERROR;
    }
    if (Tcl_EvalEx(interp, "::ekvar::Class create Storage=Sdbm -superclass Storage", -1, TCL_EVAL_GLOBAL) != TCL_OK) {
        return TCL_ERROR;
    }
    EkvarClass *cl = EkvarGetClass(interp, "Storage=Sdbm");
    if (cl == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("class Storage=Sdbm could not be created", -1));
        return TCL_ERROR;
    }
    storage::InstallMethods(interp, cl);
    /* Provided last, so that a failed load leaves no package behind that
     * claims to be present. */
    if (Tcl_PkgProvide(interp, PACKAGE_NAME, PACKAGE_VERSION) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(1));
    return TCL_OK;
}

/* A safe interpreter gets the class only with its parent's grant (see
 * policy.cpp); refused, it is left as it was. */
extern "C" __attribute__((visibility("default"))) int Ekvarsdbm_SafeInit(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, TCL_VERSION, 0) == nullptr || BindToCore(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!storage::StorageGranted(interp)) {
        return storage::RefuseUngranted(interp, PACKAGE_NAME);
    }
    return Ekvarsdbm_Init(interp);
}
