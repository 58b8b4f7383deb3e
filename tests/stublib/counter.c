/*
 * counter.c --
 *
 *	A small extension built the way C extensions of the object system are
 *	built outside this project: against the installed headers, linked with
 *	the stub libraries of Tcl and of the core only.  It defines classes
 *	whose instances count with a method written in C, and the command
 *	`counter` through which scripts create them and reach their variables.
 *
 *	Its initialisation binds with the version and exactness held in the
 *	variable `counter_require` ({1.1 0} when unset) and records what
 *	Ekvar_InitStubs answered in `counter_bound`.
 */

#include <ekvar.h>

/* Lengths are int in Tcl 8.6, Tcl_Size from Tcl 9.0 on. */
#ifndef TCL_SIZE_MAX
typedef int Tcl_Size;
#endif

/* Adds its argument (default 1) to the instance variable `count`, which
 * starts at 0; answers the new count. */
static int BumpMethod(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    EkvarObject *self = (EkvarObject *) cd;
    int by = 1;
    if (objc > 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "?by?");
        return TCL_ERROR;
    }
    if (objc == 2 && Tcl_GetIntFromObj(interp, objv[1], &by) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *name = Tcl_NewStringObj("count", -1);
    Tcl_IncrRefCount(name);
    Tcl_Obj *count = EkvarOGetInstVar(self, interp, name, 0);
    int value = 0;
    int code = count == NULL ? TCL_OK : Tcl_GetIntFromObj(interp, count, &value);
    Tcl_Obj *stored = NULL;
    if (code == TCL_OK) {
        stored = EkvarOSetInstVar(self, interp, name, Tcl_NewIntObj(value + by), TCL_LEAVE_ERR_MSG);
    }
    Tcl_DecrRefCount(name);
    if (stored == NULL) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, stored);
    return TCL_OK;
}

static EkvarClass *ClassNamed(Tcl_Interp *interp, const char *name)
{
    EkvarClass *cl = EkvarGetClass(interp, name);
    if (cl == NULL) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("no class %s", name));
    }
    return cl;
}

static EkvarObject *ObjectNamed(Tcl_Interp *interp, Tcl_Obj *name)
{
    EkvarObject *obj = EkvarGetObject(interp, Tcl_GetString(name));
    if (obj == NULL) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("no object %s", Tcl_GetString(name)));
    }
    return obj;
}

/* counter class NAME: a class whose instances have the method bump. */
static int NewCounterClass(Tcl_Interp *interp, Tcl_Obj *name)
{
    EkvarClass *meta = ClassNamed(interp, "::ekvar::Class");
    if (meta == NULL || EkvarCreateClass(interp, name, meta) != TCL_OK) {
        return TCL_ERROR;
    }
    EkvarClass *cl = ClassNamed(interp, Tcl_GetStringResult(interp));
    if (cl == NULL) {
        return TCL_ERROR;
    }
    EkvarAddIMethod(interp, cl, "bump", BumpMethod, NULL, NULL);
    return TCL_OK;
}

static int CounterCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const subcommands[] = {"class", "object", "call", "set", "get", NULL};
    enum { SUB_CLASS, SUB_OBJECT, SUB_CALL, SUB_SET, SUB_GET };
    static const int wordsNeeded[] = {3, 4, 4, 5, 4};
    static const char *const usage[] = {"name", "class name", "object method ?arg ...?", "object var value",
                                        "object var"};
    int sub;
    (void) cd;
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
        return TCL_ERROR;
    }
    if (Tcl_GetIndexFromObj(interp, objv[1], subcommands, "subcommand", 0, &sub) != TCL_OK) {
        return TCL_ERROR;
    }
    if (sub == SUB_CALL ? objc < wordsNeeded[sub] : objc != wordsNeeded[sub]) {
        Tcl_WrongNumArgs(interp, 2, objv, usage[sub]);
        return TCL_ERROR;
    }
    if (sub == SUB_CLASS) {
        return NewCounterClass(interp, objv[2]);
    }
    if (sub == SUB_OBJECT) {
        EkvarClass *cl = ClassNamed(interp, Tcl_GetString(objv[2]));
        return cl == NULL ? TCL_ERROR : EkvarCreateObject(interp, objv[3], cl);
    }
    EkvarObject *obj = ObjectNamed(interp, objv[2]);
    if (obj == NULL) {
        return TCL_ERROR;
    }
    if (sub == SUB_CALL) {
        int count = objc - 4;
        return EkvarCallMethodWithArgs((ClientData) obj, interp, objv[3], count > 0 ? objv[4] : NULL, count,
                                       objv + 5, 0);
    }
    Tcl_Obj *value = sub == SUB_SET ? EkvarOSetInstVar(obj, interp, objv[3], objv[4], TCL_LEAVE_ERR_MSG)
                                    : EkvarOGetInstVar(obj, interp, objv[3], TCL_LEAVE_ERR_MSG);
    if (value == NULL) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, value);
    return TCL_OK;
}

/* The version and exactness to bind with, from `counter_require`. */
static int RequestedVersion(Tcl_Interp *interp, const char **version, int *exact)
{
    Tcl_Obj *request = Tcl_GetVar2Ex(interp, "counter_require", NULL, TCL_GLOBAL_ONLY);
    Tcl_Obj **words;
    Tcl_Size count;
    *version = "1.1";
    *exact = 0;
    if (request == NULL) {
        return TCL_OK;
    }
    if (Tcl_ListObjGetElements(interp, request, &count, &words) != TCL_OK ||
        (count == 2 && Tcl_GetBooleanFromObj(interp, words[1], exact) != TCL_OK)) {
        return TCL_ERROR;
    }
    if (count != 2) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("counter_require must be {version exact}", -1));
        return TCL_ERROR;
    }
    *version = Tcl_GetString(words[0]);
    return TCL_OK;
}

int Counter_Init(Tcl_Interp *interp)
{
    const char *version;
    int exact;
    if (Tcl_InitStubs(interp, TCL_VERSION, 0) == NULL || RequestedVersion(interp, &version, &exact) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *bound = Ekvar_InitStubs(interp, version, exact);
    if (bound == NULL) {
        return TCL_ERROR;
    }
    Tcl_SetVar2(interp, "counter_bound", NULL, bound, TCL_GLOBAL_ONLY);
    Tcl_CreateObjCommand(interp, "counter", CounterCmd, NULL, NULL);
    return Tcl_PkgProvide(interp, "counter", "1.0");
}
